# The backend conformance suite (tests/conformance/), built once per backend.
#
#   include(vesk-conformance)
#   vesk_add_conformance_suite(vesk::sqlite sqlite-backend.cpp)
#
# called from a backend's tests/CMakeLists.txt builds the program
# <name>_conformance_test from the suite's sources and the adapter sources
# given (relative to the calling directory), links it with the backend
# target, and registers its tests as "<name>.<suite>.<test>" with the label
# <name>, so that `ctest -L <name>` runs them. <name> is the target's name
# without its "vesk::" or "vesk-" prefix (vesk::sqlite: sqlite). The adapter
# implements tests/conformance/backend.hpp; the calling directory is on the
# include path, for the adapter's own headers. Test properties that a
# backend's tests need (a server fixture, its environment) follow the
# keyword PROPERTIES:
#
#   vesk_add_conformance_suite(vesk::pgsql pgsql-backend.cpp
#     PROPERTIES FIXTURES_REQUIRED pgsql_server ENVIRONMENT "X=y")
function(vesk_add_conformance_suite backend_target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES")
  set(adapter_sources ${arg_UNPARSED_ARGUMENTS})
  if(NOT adapter_sources)
    message(FATAL_ERROR
            "vesk_add_conformance_suite: no adapter for ${backend_target}")
  endif()

  get_filename_component(suite_dir
    "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tests/conformance" ABSOLUTE)
  string(REGEX REPLACE "^vesk(::|-)" "" name "${backend_target}")
  set(target ${name}_conformance_test)

  find_package(GTest REQUIRED)
  include(GoogleTest)

  file(GLOB suite_sources CONFIGURE_DEPENDS "${suite_dir}/*_test.cpp")

  add_executable(${target} ${suite_sources} ${adapter_sources})
  # "conformance/backend.hpp" from the suite's parent directory; the
  # adapter's own headers from the calling directory.
  target_include_directories(${target} PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR} "${suite_dir}/..")
  target_link_libraries(${target} PRIVATE
    ${backend_target} GTest::gtest GTest::gtest_main)
  vesk_set_warnings(${target})

  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
                       TEST_PREFIX "${name}."
                       PROPERTIES LABELS ${name} ${arg_PROPERTIES})
endfunction()
