# The thread test runs on the skeleton backend (examples/skeleton-backend/).
target_include_directories(${test_target} PRIVATE
  ${PROJECT_SOURCE_DIR}/examples/skeleton-backend)
