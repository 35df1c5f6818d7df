// Cost of starting and joining a thread through the wrapper, which adds a
// promise and a future for the result, as a ratio against starting and
// joining a std::thread in the same run. The baseline runs first and leaves
// its time per iteration for the other, which reports it as the counter
// x_std_thread (its time divided by the baseline's).
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <vesk/details/thread.hpp>

namespace
{
  typedef std::chrono::steady_clock clock_type;

  double baseline_ns (0);

  double
  per_iteration_ns (clock_type::time_point start, const benchmark::State& s)
  {
    std::chrono::duration<double, std::nano> d (clock_type::now () - start);
    return s.iterations () != 0 ? d.count () / double (s.iterations ()) : 0;
  }

  void*
  identity (void* arg)
  {
    return arg;
  }

  void
  std_thread_start_join (benchmark::State& s)
  {
    int x (0);
    clock_type::time_point start (clock_type::now ());
    for (auto _: s)
    {
      void* r (nullptr);
      std::thread t ([&r, &x] { r = identity (&x); });
      t.join ();
      benchmark::DoNotOptimize (r);
    }
    baseline_ns = per_iteration_ns (start, s);
  }

  void
  wrapper_start_join (benchmark::State& s)
  {
    int x (0);
    clock_type::time_point start (clock_type::now ());
    for (auto _: s)
    {
      vesk::details::thread t (&identity, &x);
      benchmark::DoNotOptimize (t.join ());
    }

    double ns (per_iteration_ns (start, s));
    if (baseline_ns != 0)
      s.counters["x_std_thread"] = ns / baseline_ns;
  }
}

BENCHMARK (std_thread_start_join);
BENCHMARK (wrapper_start_join);
