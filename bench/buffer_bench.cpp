// Cost of filling a growable buffer one byte at a time, as a ratio against
// push_back into a std::vector of bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include <vesk/details/buffer.hpp>

#include "support/ratio.hpp"

namespace
{
  using vesk::details::basic_buffer_base;

  // Both loops write this many bytes, 65,536 per iteration, so their times can be divided
  // directly.
  const std::size_t bytes = 64 * 1024;

  void
  vector_push_back (benchmark::State& s)
  {
    for (auto _: s)
    {
      std::vector<unsigned char> v;
      for (std::size_t i (0); i != bytes; ++i)
        v.push_back (static_cast<unsigned char> (i));
      benchmark::DoNotOptimize (v.data ());
      benchmark::ClobberMemory ();
    }
  }

  void
  fill (benchmark::State& s, std::size_t initial)
  {
    for (auto _: s)
    {
      // Built anew in each iteration, so the growth from the initial size is paid and measured
      // every time.
      basic_buffer_base b (initial);
      for (std::size_t i (0); i != bytes; ++i)
      {
        // Asks for room for i + 1 bytes while i are already written: at i = 256 that is 257, one
        // more than the larger initial size. The data pointer is read again after the call,
        // because growing can move the storage.
        b.capacity (i + 1, i);
        static_cast<unsigned char*> (b.data ())[i] =
          static_cast<unsigned char> (i);
      }
      benchmark::DoNotOptimize (b.data ());
      benchmark::ClobberMemory ();
    }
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

int
main (int argc, char** argv)
{
  return vesk_bench::run (argc, argv,
                          {{"buffer_grow_from_0", "vector_push_back", 0},
                           {"buffer_grow_from_256", "vector_push_back", 0}});
}
