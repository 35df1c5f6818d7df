# The mapping layer's relations to many objects against the same statements
# by hand: needs the SQLite backend.
target_link_libraries(${bench_target} PRIVATE vesk::sqlite)
