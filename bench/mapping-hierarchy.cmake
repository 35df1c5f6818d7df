# A polymorphic query of the mapping layer against the same statement by
# hand: needs the SQLite backend.
target_link_libraries(${bench_target} PRIVATE vesk::sqlite)
