// Cost of filling a growable buffer one byte at a time, as a ratio against
// push_back into a std::vector of bytes in the same run. The baseline runs
// first and leaves its time per iteration for the others, which report it
// as the counter x_vector_push_back (their time divided by the baseline's).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include <vesk/details/buffer.hpp>

namespace
{
  using vesk::details::basic_buffer_base;
  typedef std::chrono::steady_clock clock_type;

  const std::size_t bytes = 64 * 1024;

  double baseline_ns (0);

  double
  per_iteration_ns (clock_type::time_point start, const benchmark::State& s)
  {
    std::chrono::duration<double, std::nano> d (clock_type::now () - start);
    return s.iterations () != 0 ? d.count () / double (s.iterations ()) : 0;
  }

  void
  vector_push_back (benchmark::State& s)
  {
    clock_type::time_point start (clock_type::now ());
    for (auto _: s)
    {
      std::vector<unsigned char> v;
      for (std::size_t i (0); i != bytes; ++i)
        v.push_back (static_cast<unsigned char> (i));
      benchmark::DoNotOptimize (v.data ());
      benchmark::ClobberMemory ();
    }
    baseline_ns = per_iteration_ns (start, s);
  }

  void
  fill (benchmark::State& s, std::size_t initial)
  {
    clock_type::time_point start (clock_type::now ());
    for (auto _: s)
    {
      basic_buffer_base b (initial);
      for (std::size_t i (0); i != bytes; ++i)
      {
        b.capacity (i + 1, i);
        static_cast<unsigned char*> (b.data ())[i] =
          static_cast<unsigned char> (i);
      }
      benchmark::DoNotOptimize (b.data ());
      benchmark::ClobberMemory ();
    }

    double ns (per_iteration_ns (start, s));
    if (baseline_ns != 0)
      s.counters["x_vector_push_back"] = ns / baseline_ns;
  }

  void
  buffer_grow_from_0 (benchmark::State& s)
  {
    fill (s, 0);
  }

  void
  buffer_grow_from_256 (benchmark::State& s)
  {
    fill (s, 256);
  }
}

BENCHMARK (vector_push_back);
BENCHMARK (buffer_grow_from_0);
BENCHMARK (buffer_grow_from_256);
