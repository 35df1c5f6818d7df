// The hot operations of the change-tracking state against their baselines,
// measured in the same run: appending single elements against
// std::vector<std::uint8_t>, and start and clear against a memset of the
// n / 4 bytes that hold n states, reported by the shared ratio reporter.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <vesk/vector-impl.hpp>

#include "support/ratio.hpp"

namespace
{
  const std::size_t count = 1000000;

  // Makes the work just done on v observable, so that the compiler neither
  // drops it nor moves it out of the timed region.
  inline void
  keep (vesk::vector_impl& v)
  {
    benchmark::DoNotOptimize (&v);
    benchmark::ClobberMemory ();
  }

  // A memset of all of b, made observable in the same way.
  inline void
  set_bytes (std::vector<unsigned char>& b, int value)
  {
    std::memset (b.data (), value, b.size ());
    benchmark::DoNotOptimize (b.data ());
    benchmark::ClobberMemory ();
  }

  void
  std_vector_push_back (benchmark::State& state)
  {
    for (auto _: state)
    {
      std::vector<std::uint8_t> v;
      for (std::size_t i (0); i != count; ++i)
        v.push_back (static_cast<std::uint8_t> (i));
      benchmark::DoNotOptimize (v.data ());
      benchmark::ClobberMemory ();
    }
  }

  void
  vector_impl_push_back (benchmark::State& state)
  {
    for (auto _: state)
    {
      vesk::vector_impl v;
      v.start (0);
      for (std::size_t i (0); i != count; ++i)
        v.push_back (1);
      keep (v);
    }
  }

  void
  memset_quarter (benchmark::State& state)
  {
    std::vector<unsigned char> b (count / 4);
    for (auto _: state)
    {
      set_bytes (b, 0);
    }
  }

  void
  memset_quarter_twice (benchmark::State& state)
  {
    std::vector<unsigned char> b (count / 4);
    for (auto _: state)
    {
      set_bytes (b, 0);
      set_bytes (b, 0xFF);
    }
  }

  // The baseline of clear: a memset of 0xFF over bytes that the untimed
  // setup has just cleared, as start does for clear.
  void
  memset_quarter_paused (benchmark::State& state)
  {
    std::vector<unsigned char> b (count / 4);
    for (auto _: state)
    {
      state.PauseTiming ();
      std::memset (b.data (), 0, b.size ());
      benchmark::ClobberMemory ();
      state.ResumeTiming ();
      set_bytes (b, 0xFF);
    }
  }

  void
  vector_impl_clear (benchmark::State& state)
  {
    vesk::vector_impl v;
    v.start (count);
    for (auto _: state)
    {
      state.PauseTiming ();
      v.start (count);
      benchmark::ClobberMemory ();
      state.ResumeTiming ();
      v.clear ();
      keep (v);
    }
  }

  void
  vector_impl_start (benchmark::State& state)
  {
    vesk::vector_impl v;
    v.start (count);
    for (auto _: state)
    {
      v.start (count);
      keep (v);
    }
  }

  void
  vector_impl_start_clear (benchmark::State& state)
  {
    vesk::vector_impl v;
    v.start (count);
    for (auto _: state)
    {
      v.start (count);
      keep (v);
      v.clear ();
      keep (v);
    }
  }

  // clear () of a container that holds only appended elements: the
  // inserted positions are forgotten rather than erased.
  void
  vector_impl_clear_inserted (benchmark::State& state)
  {
    vesk::vector_impl v;
    v.start (0);
    for (auto _: state)
    {
      state.PauseTiming ();
      v.push_back (count);
      state.ResumeTiming ();
      v.clear ();
      keep (v);
    }
  }

  void
  add (const char* name, void (*f) (benchmark::State&))
  {
    benchmark::RegisterBenchmark (name, f);
  }
}

int
main (int argc, char** argv)
{
  add ("std_vector_push_back", &std_vector_push_back);
  add ("vector_impl_push_back", &vector_impl_push_back);
  add ("memset_quarter", &memset_quarter);
  add ("vector_impl_start", &vector_impl_start);
  add ("memset_quarter_twice", &memset_quarter_twice);
  add ("vector_impl_start_clear", &vector_impl_start_clear);
  add ("memset_quarter_paused", &memset_quarter_paused);
  add ("vector_impl_clear", &vector_impl_clear);
  add ("vector_impl_clear_inserted", &vector_impl_clear_inserted);

  return vesk_bench::run (
    argc, argv,
    {{"vector_impl_push_back", "std_vector_push_back", 2.0},
     {"vector_impl_start", "memset_quarter", 1.5},
     {"vector_impl_start_clear", "memset_quarter_twice", 1.5},
     {"vector_impl_clear", "memset_quarter_paused", 1.5},
     {"vector_impl_clear_inserted", "memset_quarter_paused", 0}});
}
