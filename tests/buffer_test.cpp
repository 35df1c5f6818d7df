/*
 * Checks how basic_buffer_base allocates, grows, copies and assigns its block of bytes. The tests
 * write a counting pattern with fill, run one operation, then use filled to see which prefix
 * survived, comparing data() pointers to tell a kept block from a new one. Allocation counts come
 * from a running total in the counting allocator, so tests subtract a reading taken beforehand.
 * The same allocator can be told to fail its next request, which shows that a failed operation
 * leaves the target as it was.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>

#include <vesk/details/buffer.hpp>

#include "support/counting-allocator.hpp"

namespace
{
  using vesk::details::basic_buffer_base;

  unsigned char*
  bytes (basic_buffer_base& b)
  {
    return static_cast<unsigned char*> (b.data ());
  }

  // Writes first, first + 1 and so on over the whole capacity, wrapping modulo 256: with first =
  // 9, byte 247 is 0. An empty buffer is left alone, so its null pointer is never dereferenced.
  void
  fill (basic_buffer_base& b, unsigned char first)
  {
    for (std::size_t i (0); i != b.capacity (); ++i)
      bytes (b)[i] = static_cast<unsigned char> (first + i);
  }

  // Compares just the first n bytes, with the same wrap as fill; n must not exceed the capacity,
  // and n = 0 is true.
  bool
  filled (basic_buffer_base& b, std::size_t n, unsigned char first)
  {
    for (std::size_t i (0); i != n; ++i)
      if (bytes (b)[i] != static_cast<unsigned char> (first + i))
        return false;
    return true;
  }

  TEST (buffer, construction)
  {
    basic_buffer_base empty (0);
    EXPECT_EQ (empty.capacity (), 0u);
    EXPECT_EQ (empty.data (), nullptr);

    std::size_t before (vesk_test::allocations);
    basic_buffer_base b (16);
    EXPECT_EQ (vesk_test::allocations - before, 1u);
    EXPECT_EQ (b.capacity (), 16u);
    EXPECT_NE (b.data (), nullptr);
  }

  TEST (buffer, growth)
  {
    struct row
    {
      std::size_t initial, n, used, capacity;
      bool same_block;
    };

    // A request above the capacity yields the larger of the request and twice the old capacity:
    // 100 asked for 150 gives 200, but asked for 201 gives 201. A request that already fits
    // changes nothing, and the buffer never shrinks.
    const row rows[] = {
      {0, 0, 0, 0, true},
      {0, 10, 0, 10, false},
      {100, 150, 100, 200, false},
      {100, 300, 50, 300, false},
      {100, 201, 0, 201, false},
      {100, 100, 100, 100, true},
      {100, 50, 10, 100, true},
      {100, 0, 0, 100, true},
    };

    for (const row& r: rows)
    {
      SCOPED_TRACE (testing::Message () << r.initial << " asked for " << r.n
                    << " keeping " << r.used);

      basic_buffer_base b (r.initial);
      fill (b, 7);
      const void* old (b.data ());

      std::size_t before (vesk_test::allocations);
      b.capacity (r.n, r.used);
      // Read before the expectations, so that only the capacity() call lies between the two
      // counts.
      std::size_t made (vesk_test::allocations - before);

      EXPECT_EQ (b.capacity (), r.capacity);
      EXPECT_EQ (b.data () == old, r.same_block);
      EXPECT_EQ (made, r.same_block ? 0u : 1u);
      // A kept block must hold all its initial bytes; a new one promises no more than the used
      // prefix.
      EXPECT_TRUE (filled (b, r.same_block ? r.initial : r.used, 7));
      EXPECT_EQ (b.data () == nullptr, r.capacity == 0);
    }
  }

  TEST (buffer, growth_keeps_exactly_the_used_prefix)
  {
    basic_buffer_base b (8);
    std::memset (b.data (), 'a', 8);
    std::memcpy (b.data (), "hello", 5);

    // Twice 8 beats the 9 asked for, hence 16. Only the five used bytes are compared, as the rest
    // are unspecified after growth.
    b.capacity (9, 5);
    ASSERT_EQ (b.capacity (), 16u);
    EXPECT_EQ (std::memcmp (b.data (), "hello", 5), 0);

    // Nothing is carried over with used = 0.
    std::memset (b.data (), 'x', 16);
    b.capacity (17, 0);
    EXPECT_EQ (b.capacity (), 32u);
  }

  TEST (buffer, growing_one_request_at_a_time_reallocates_logarithmically)
  {
    basic_buffer_base b (1);

    std::size_t before (vesk_test::allocations);
    // Reallocation happens only when n passes a power of two: n = 2 gives 2, n = 3 gives 4, n = 5
    // gives 8. Reaching 65536, or 2 to the 16th, takes 16 allocations.
    for (std::size_t n (2); n <= 65536; ++n)
      b.capacity (n, n - 1);

    // 2, 4, 8, ..., 65536.
    EXPECT_EQ (vesk_test::allocations - before, 16u);
    EXPECT_EQ (b.capacity (), 65536u);
  }

  TEST (buffer, a_failed_growth_keeps_the_buffer)
  {
    basic_buffer_base b (10);
    fill (b, 1);
    void* old (b.data ());

    vesk_test::fail_next_allocation ();
    EXPECT_THROW (b.capacity (100, 10), std::bad_alloc);
    EXPECT_EQ (b.capacity (), 10u);
    EXPECT_EQ (b.data (), old);
    EXPECT_TRUE (filled (b, 10, 1));

    // Built before the failure is armed, or its own allocation would use it up. Its 50 bytes
    // exceed the target's 10, which forces the assignment to allocate.
    basic_buffer_base source (50);
    fill (source, 3);
    vesk_test::fail_next_allocation ();
    EXPECT_THROW (b = source, std::bad_alloc);
    EXPECT_EQ (b.capacity (), 10u);
    EXPECT_EQ (b.data (), old);
    EXPECT_TRUE (filled (b, 10, 1));
  }

  TEST (buffer, assignment_gives_the_target_its_own_block)
  {
    basic_buffer_base source (100);
    fill (source, 5);

    {
      // A smaller target grows as capacity() grows it.
      basic_buffer_base t (60);
      t = source;
      // Twice 60 is 120, which exceeds the 100 needed.
      EXPECT_EQ (t.capacity (), 120u);
      EXPECT_NE (t.data (), source.data ());
      EXPECT_TRUE (filled (t, 100, 5));

      // A write to the source must not show in the target; the byte is then restored because the
      // later blocks compare against the same pattern.
      bytes (source)[0] = 0;
      EXPECT_EQ (bytes (t)[0], 5u);
      bytes (source)[0] = 5;
    }

    {
      // A large enough target keeps its block and the bytes beyond the
      // source's capacity.
      basic_buffer_base t (300);
      fill (t, 9);
      void* old (t.data ());
      t = source;
      EXPECT_EQ (t.capacity (), 300u);
      EXPECT_EQ (t.data (), old);
      EXPECT_TRUE (filled (t, 100, 5));
      // Byte 100 is the first one past the copied range, so it still has the 109 written by fill.
      EXPECT_EQ (bytes (t)[100], static_cast<unsigned char> (9 + 100));
    }

    {
      basic_buffer_base t (0);
      t = source;
      EXPECT_EQ (t.capacity (), 100u);
      EXPECT_TRUE (filled (t, 100, 5));

      basic_buffer_base empty (0);
      // Assigning an empty buffer releases nothing: the capacity stays at 100.
      t = empty;
      EXPECT_EQ (t.capacity (), 100u);
      empty = basic_buffer_base (0);
      EXPECT_EQ (empty.data (), nullptr);
    }

    // Self-assignment must leave the block, the capacity and the bytes alone.
    basic_buffer_base& self (source);
    void* old (source.data ());
    source = self;
    EXPECT_EQ (source.data (), old);
    EXPECT_EQ (source.capacity (), 100u);
    EXPECT_TRUE (filled (source, 100, 5));
  }

  // Unlike assignment to a smaller target, a copy gets exactly the source's capacity, and copying
  // an empty buffer leaves a null pointer.
  TEST (buffer, copy_construction_gives_the_copy_its_own_block)
  {
    basic_buffer_base source (40);
    fill (source, 11);

    basic_buffer_base copy (source);
    EXPECT_EQ (copy.capacity (), 40u);
    EXPECT_NE (copy.data (), source.data ());
    EXPECT_TRUE (filled (copy, 40, 11));

    basic_buffer_base empty (0);
    basic_buffer_base empty_copy (empty);
    EXPECT_EQ (empty_copy.capacity (), 0u);
    EXPECT_EQ (empty_copy.data (), nullptr);
  }

  TEST (buffer_death, used_beyond_the_capacity)
  {
    // The request for 20 is fine in itself; used = 11 trips the assertion because only 10 bytes
    // exist to be kept. The test needs a build with that assertion enabled.
    basic_buffer_base b (10);
    EXPECT_DEATH (b.capacity (20, 11), "assertion failed: used <= capacity_");
  }
}
