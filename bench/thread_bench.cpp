// Cost of starting and joining a thread through the wrapper, which adds a
// promise and a future for the result, as a ratio against starting and
// joining a std::thread in the same run.
#include <benchmark/benchmark.h>

#include <thread>

#include <vesk/details/thread.hpp>

#include "support/ratio.hpp"

namespace
{
  void*
  identity (void* arg)
  {
    return arg;
  }

  void
  std_thread_start_join (benchmark::State& s)
  {
    int x (0);
    for (auto _: s)
    {
      void* r (nullptr);
      std::thread t ([&r, &x] { r = identity (&x); });
      t.join ();
      benchmark::DoNotOptimize (r);
    }
  }

  void
  wrapper_start_join (benchmark::State& s)
  {
    int x (0);
    for (auto _: s)
    {
      vesk::details::thread t (&identity, &x);
      benchmark::DoNotOptimize (t.join ());
    }
  }
}

BENCHMARK (std_thread_start_join);
BENCHMARK (wrapper_start_join);

int
main (int argc, char** argv)
{
  return vesk_bench::run (argc, argv,
                          {{"wrapper_start_join", "std_thread_start_join", 0}});
}
