# The test program replaces the global allocation functions with counting
# ones over malloc and free; g++ sees the inlined pair and takes it for a
# mismatch.
target_compile_options(${test_target} PRIVATE
  $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
