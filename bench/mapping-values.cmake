# The value types through the mapping layer against SQLite's C API: needs
# the SQLite backend.
find_package(SQLite3 REQUIRED)
target_link_libraries(${bench_target} PRIVATE vesk::sqlite SQLite::SQLite3)
# The tests' temporary directory.
target_include_directories(${bench_target} PRIVATE
  ${PROJECT_SOURCE_DIR}/backends/sqlite/tests)
