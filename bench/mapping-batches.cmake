# The mapping layer's batched relations against the same rows read by
# hand: needs the SQLite backend.
target_link_libraries(${bench_target} PRIVATE vesk::sqlite)
