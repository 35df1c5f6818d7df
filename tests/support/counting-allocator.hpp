// Replaces the program's global operator new and operator delete with ones
// that count the blocks allocated, in every thread, and can be told to make
// one allocation fail:
//
//   std::size_t before (vesk_test::allocations);
//   ...
//   EXPECT_EQ (vesk_test::allocations - before, 1u);
//
//   vesk_test::fail_next_allocation ();
//   EXPECT_THROW (..., std::bad_alloc);
//
// The header defines the replacements, so exactly one source file of a test
// program includes it. They are kept out of line: inlined, the compiler
// would pair the malloc and the free with the new and the delete
// expressions and warn of a mismatch.
#ifndef VESK_TESTS_SUPPORT_COUNTING_ALLOCATOR_HPP
#define VESK_TESTS_SUPPORT_COUNTING_ALLOCATOR_HPP

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace vesk_test
{
  // The blocks allocated so far; a failed allocation is not counted.
  inline std::atomic<std::size_t> allocations (0);

  // When not zero, the allocation that would be the fail_at-th one throws
  // std::bad_alloc instead, and fail_at goes back to zero.
  inline std::atomic<std::size_t> fail_at (0);

  inline void
  fail_next_allocation ()
  {
    fail_at = allocations + 1;
  }
}

[[gnu::noinline]] void*
operator new (std::size_t n)
{
  std::size_t f (vesk_test::fail_at);
  if (f != 0 && vesk_test::allocations + 1 == f)
  {
    vesk_test::fail_at = 0;
    throw std::bad_alloc ();
  }

  ++vesk_test::allocations;
  if (void* p = std::malloc (n != 0 ? n : 1))
    return p;

  throw std::bad_alloc ();
}

[[gnu::noinline]] void
operator delete (void* p) noexcept
{
  std::free (p);
}

[[gnu::noinline]] void
operator delete (void* p, std::size_t) noexcept
{
  std::free (p);
}

#endif // VESK_TESTS_SUPPORT_COUNTING_ALLOCATOR_HPP
