#!/bin/sh
# Builds the fuzz targets (the statement processors, and vesk-sqlite's
# translation of dynamic queries) with clang and runs each for
# the given number of seconds (default 60), starting from a copy of its seed
# corpus in fuzz/corpus/<target>/. Exits non-zero on any crash, hang, leak or
# sanitizer report; the failing inputs are kept in <build>/artifacts/.
#
#   fuzz/run.sh [seconds]
#
# The build directory is build/fuzz, or $VESK_FUZZ_BUILD_DIR; the build
# runs $VESK_FUZZ_BUILD_JOBS jobs (4).
set -eu

seconds=${1:-60}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VESK_FUZZ_BUILD_DIR:-$source_dir/build/fuzz}
jobs=${VESK_FUZZ_BUILD_JOBS:-4}
targets="process_insert_fuzz process_select_fuzz process_update_fuzz translate_fuzz"

cmake -S "$source_dir" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DVESK_BUILD_FUZZERS=ON \
  -DVESK_ASSERT_THROW=ON \
  -DBUILD_SHARED_LIBS=OFF \
  -DVESK_BUILD_TESTS=OFF \
  -DVESK_BUILD_BENCHMARKS=OFF \
  -DVESK_BUILD_BACKENDS=ON \
  -DVESK_BUILD_EXAMPLES=OFF \
  -DVESK_INSTALL=OFF
cmake --build "$build_dir" -j "$jobs" --target $targets

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

artifacts="$build_dir/artifacts"
mkdir -p "$artifacts"

status=0
for target in $targets; do
  corpus="$work/$target"
  mkdir -p "$corpus"
  cp "$source_dir/fuzz/corpus/$target"/* "$corpus"/

  echo "== $target: $seconds s"
  if ! ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
       "$build_dir/fuzz/$target" \
         -max_total_time="$seconds" \
         -timeout=10 \
         -max_len=1024 \
         -print_final_stats=1 \
         -artifact_prefix="$artifacts/$target-" \
         "$corpus"; then
    echo "== $target FAILED (inputs in $artifacts)" >&2
    status=1
  fi
done

exit $status
