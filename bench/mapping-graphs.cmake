# The mapping layer's containers and joined relations against the same
# statements by hand: needs the SQLite backend.
target_link_libraries(${bench_target} PRIVATE vesk::sqlite)
