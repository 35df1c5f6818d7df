# Registration from static objects of other shared libraries: one that the
# test program links, and a module that it loads and unloads with dlopen.
# With a static vesk each of them would carry a registry of its own.
if(BUILD_SHARED_LIBS)
  add_library(vesk-test-schema-library SHARED
              ${CMAKE_CURRENT_SOURCE_DIR}/support/schema-catalog-library.cpp)
  target_link_libraries(vesk-test-schema-library PRIVATE vesk::vesk)
  vesk_set_warnings(vesk-test-schema-library)

  add_library(vesk-test-schema-plugin MODULE
              ${CMAKE_CURRENT_SOURCE_DIR}/support/schema-catalog-plugin.cpp)
  target_link_libraries(vesk-test-schema-plugin PRIVATE vesk::vesk)
  vesk_set_warnings(vesk-test-schema-plugin)

  target_link_libraries(${test_target} PRIVATE vesk-test-schema-library
                        ${CMAKE_DL_LIBS})
  add_dependencies(${test_target} vesk-test-schema-plugin)
  target_compile_definitions(${test_target} PRIVATE
    VESK_TEST_SHARED_LIBRARIES
    VESK_TEST_SCHEMA_PLUGIN="$<TARGET_FILE:vesk-test-schema-plugin>")
endif()
