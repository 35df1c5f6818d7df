# The no-op backend comes from the tests' support.
target_include_directories(${bench_target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
