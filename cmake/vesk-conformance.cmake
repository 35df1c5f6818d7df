# The backend conformance suites, built once per backend: the core's
# (tests/conformance/) and the mapping layer's behaviour suite.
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

# The mapping layer's behaviour suite (tests/mapping/behaviour_test.cpp),
# built once per backend in the same way:
#
#   vesk_add_mapping_suite(vesk::sqlite sqlite-mapping-backend.cpp
#     DATABASE vesk::sqlite::database TRAITS vesk/sqlite/mapping.hpp)
#
# builds the program mapping_<name>_test from the suite (behaviour_test.cpp,
# values_test.cpp, suite/*.cpp) and the adapter
# sources given (they implement tests/mapping/backend.hpp; other sources of
# the backend's mapping tests may follow them), compiled for the backend's
# database type DATABASE with its traits header TRAITS (the layer's
# operations are templates on the database type), and registers its tests
# as "mapping.<name>.<suite>.<test>" with the label <name> (one label: the
# discovered tests take no list; `ctest -R "^mapping[.]"` runs the suite on
# every backend). PROPERTIES as for vesk_add_conformance_suite.
function(vesk_add_mapping_suite backend_target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DATABASE;TRAITS" "PROPERTIES")
  set(adapter_sources ${arg_UNPARSED_ARGUMENTS})
  if(NOT adapter_sources OR NOT arg_DATABASE OR NOT arg_TRAITS)
    message(FATAL_ERROR "vesk_add_mapping_suite: ${backend_target} needs "
                        "an adapter, DATABASE and TRAITS")
  endif()

  get_filename_component(tests_dir
    "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tests" ABSOLUTE)
  string(REGEX REPLACE "^vesk(::|-)" "" name "${backend_target}")
  set(target mapping_${name}_test)

  find_package(GTest REQUIRED)
  include(GoogleTest)

  # Further parts of the suite, one source per feature, in suite/.
  file(GLOB suite_sources CONFIGURE_DEPENDS "${tests_dir}/mapping/suite/*.cpp")
  add_executable(${target} "${tests_dir}/mapping/behaviour_test.cpp"
                           "${tests_dir}/mapping/values_test.cpp"
                           ${suite_sources} ${adapter_sources})
  # "mapping/backend.hpp" and "mapping/model.hpp" from tests/; the
  # adapter's own headers from the calling directory.
  target_include_directories(${target} PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR} "${tests_dir}")
  target_compile_definitions(${target} PRIVATE
    "VESK_MAPPING_SUITE_DATABASE=${arg_DATABASE}"
    "VESK_MAPPING_SUITE_TRAITS=\"${arg_TRAITS}\"")
  target_link_libraries(${target} PRIVATE
    ${backend_target} GTest::gtest GTest::gtest_main)
  vesk_set_warnings(${target})

  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
                       TEST_PREFIX "mapping.${name}."
                       PROPERTIES LABELS ${name} ${arg_PROPERTIES})
endfunction()
