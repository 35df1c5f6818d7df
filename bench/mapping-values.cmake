# The value types through the mapping layer against SQLite's C API: needs
# the SQLite backend.
find_package(SQLite3 REQUIRED)
target_link_libraries(${bench_target} PRIVATE vesk::sqlite SQLite::SQLite3)
