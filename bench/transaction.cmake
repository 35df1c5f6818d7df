# The baseline of the begin + commit cycle is SQLite's own BEGIN and COMMIT on
# an in-memory database; the no-op backend comes from the tests' support.
find_package(SQLite3 REQUIRED)
target_link_libraries(${bench_target} PRIVATE SQLite::SQLite3)
target_include_directories(${bench_target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
