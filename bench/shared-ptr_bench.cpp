// Copying and releasing a shared pointer, against the pair of atomic
// operations that it must come down to.
#include <atomic>
#include <cstddef>

#include <benchmark/benchmark.h>

#include <vesk/details/shared-ptr.hpp>

#include "support/ratio.hpp"

namespace
{
  struct counted: vesk::details::shared_base
  {
    virtual ~counted () {}
  };

  struct plain
  {
    int value = 0;
  };

  void
  BM_atomic_add_sub (benchmark::State& state)
  {
    std::atomic<std::size_t> count (1);
    for (auto _: state)
    {
      count.fetch_add (1);
      benchmark::DoNotOptimize (count);
      count.fetch_sub (1);
    }
  }
  BENCHMARK (BM_atomic_add_sub);

  void
  BM_shared_ptr_copy_release (benchmark::State& state)
  {
    vesk::details::shared_ptr<counted> p (new counted);
    for (auto _: state)
    {
      vesk::details::shared_ptr<counted> copy (p);
      benchmark::DoNotOptimize (copy);
    }
  }
  BENCHMARK (BM_shared_ptr_copy_release);

  // The prefix form finds its counter through the library each time.
  void
  BM_shared_ptr_copy_release_prefix (benchmark::State& state)
  {
    vesk::details::shared_ptr<plain> p (new (vesk::details::shared) plain);
    for (auto _: state)
    {
      vesk::details::shared_ptr<plain> copy (p);
      benchmark::DoNotOptimize (copy);
    }
  }
  BENCHMARK (BM_shared_ptr_copy_release_prefix);
}

int
main (int argc, char** argv)
{
  return vesk_bench::run (
    argc, argv,
    {{"BM_shared_ptr_copy_release", "BM_atomic_add_sub", 1.2},
     {"BM_shared_ptr_copy_release_prefix", "BM_atomic_add_sub", 1.2}});
}
