// Reference counting: counts inside shared_base objects, the 16-byte prefix of
// shared-form allocations, and shared_ptr over both forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <vesk/details/shared-ptr.hpp>
#include <vesk/exceptions.hpp>

// The program's allocations, so that the tests can see which block an
// operator really allocates and frees. The replacements are kept out of line
// so that the compiler pairs new with delete, not malloc with delete.
namespace
{
  // Plain globals without synchronization: they are written while a tracking_scope is open, and
  // the threaded test opens none, so its workers merely read the flag.
  bool tracking = false;
  std::size_t last_size = 0;
  void* last_allocated = nullptr;
  void* last_freed = nullptr;
}

__attribute__ ((noinline)) void*
operator new (std::size_t n)
{
  // malloc may return null for a size of zero, which would look like exhaustion here, so one byte
  // is requested instead.
  void* p (std::malloc (n == 0 ? 1 : n));
  if (p == nullptr)
    throw std::bad_alloc ();
  if (tracking)
  {
    // Records the size as requested, so a prefix added by the calling operator shows up in it.
    last_size = n;
    last_allocated = p;
  }
  return p;
}

namespace
{
  void
  free_block (void* p) noexcept
  {
    if (tracking)
      last_freed = p;
    std::free (p);
  }
}

__attribute__ ((noinline)) void
operator delete (void* p) noexcept
{
  free_block (p);
}

// The compiler may pick this sized form for a delete expression; it has to record the block just
// like the unsized one.
__attribute__ ((noinline)) void
operator delete (void* p, std::size_t) noexcept
{
  free_block (p);
}

namespace
{
  using vesk::details::shared_base;
  using vesk::details::shared_ptr;
  using vesk::details::bits::locator_common;

  // Exposes the count and the callback member.
  struct counted: shared_base
  {
    counted () = default;
    explicit counted (int* destroyed): destroyed_ (destroyed) {}
    // Virtual, because a derived_counted object is also destroyed through shared_ptr<counted>.
    virtual ~counted ()
    {
      if (destroyed_ != nullptr)
        ++*destroyed_;
    }

    // The record by the name that a class derived from shared_base sees;
    // the tests pass vesk::details::release_callback, the same type.
    void
    set_callback (release_callback* c) {callback_ = c;}

    release_callback*
    callback () const {return callback_;}

    // Not owned, may be null, and must outlive the object, since the destructor increments through
    // it.
    int* destroyed_ = nullptr;
  };

  struct derived_counted: counted
  {
    using counted::counted;
  };

  // A class that carries no count of its own.
  struct plain
  {
    explicit plain (int* destroyed = nullptr): destroyed_ (destroyed) {}
    ~plain ()
    {
      if (destroyed_ != nullptr)
        ++*destroyed_;
    }

    int* destroyed_;
    std::uint64_t payload = 42;
  };

  // Clears the records and turns recording on for its lifetime. The destructor leaves the recorded
  // values in place, but a later tracked allocation or free overwrites them, so checks follow the
  // operation directly.
  struct tracking_scope
  {
    tracking_scope ()
    {
      last_size = 0;
      last_allocated = last_freed = nullptr;
      tracking = true;
    }
    ~tracking_scope () {tracking = false;}
  };

  // Block addresses are turned into integers before the block is freed, because a pointer value
  // must not be relied on after its storage is gone.
  std::uintptr_t
  address (const void* p)
  {
    return reinterpret_cast<std::uintptr_t> (p);
  }

  struct callback_record
  {
    int calls = 0;
    void* arg = nullptr;
    bool result = false;
  };

  // The argument is the record itself. The returned value becomes the answer of _dec_ref: true
  // lets the caller delete the object, false keeps it.
  bool
  record_release (void* arg)
  {
    callback_record& r (*static_cast<callback_record*> (arg));
    ++r.calls;
    r.arg = arg;
    return r.result;
  }
}

TEST (shared_base, copies_are_new_unshared_objects)
{
  counted a;
  EXPECT_EQ (a._ref_count (), 1u);
  EXPECT_EQ (a.callback (), nullptr);

  callback_record r;
  vesk::details::release_callback cb {&r, &record_release};
  // Raises the count to 3, so that a count or callback carried over by copying would differ from
  // the expected 1 and null.
  a._inc_ref ();
  a._inc_ref ();
  a.set_callback (&cb);

  counted b (a);
  EXPECT_EQ (b._ref_count (), 1u);
  EXPECT_EQ (b.callback (), nullptr);

  counted c;
  c = a;
  EXPECT_EQ (c._ref_count (), 1u);
  EXPECT_EQ (c.callback (), nullptr);
  // Assignment leaves the target's own count and callback alone: a still has its 3 references
  // although c has 1.
  a = c;
  EXPECT_EQ (a._ref_count (), 3u);
  EXPECT_EQ (a.callback (), &cb);
}

TEST (shared_base, dec_ref_tells_when_to_delete)
{
  counted a;
  a._inc_ref ();
  // The count goes 2 to 1 (false), then 1 to 0 (true). _dec_ref itself deletes nothing, which is
  // why an object on the stack can be used.
  EXPECT_FALSE (a._dec_ref ());
  EXPECT_EQ (a._ref_count (), 1u);
  EXPECT_TRUE (a._dec_ref ());
  EXPECT_EQ (a._ref_count (), 0u);
}

TEST (shared_base, release_callback_decides_on_the_last_reference)
{
  for (bool result: {false, true})
  {
    SCOPED_TRACE (result);
    counted a;
    callback_record r;
    r.result = result;
    vesk::details::release_callback cb {&r, &record_release};
    a.set_callback (&cb);

    a._inc_ref ();
    EXPECT_FALSE (a._dec_ref ());
    EXPECT_EQ (r.calls, 0);

    // The last reference consults the callback and passes on its answer; the count reaches 0 in
    // both cases.
    EXPECT_EQ (a._dec_ref (), result);
    EXPECT_EQ (a._ref_count (), 0u);
    EXPECT_EQ (r.calls, 1);
    EXPECT_EQ (r.arg, &r);
  }
}

TEST (shared_form, prefix_holds_count_and_marker)
{
  void* p;
  {
    tracking_scope t;
    // 24 bytes asked for become a block of 40, and the returned pointer lies 16 bytes past its
    // start.
    p = operator new (24, vesk::details::shared);
    EXPECT_EQ (last_size, 24u + 16u);
    EXPECT_EQ (static_cast<char*> (p) - 16, last_allocated);
  }

  // The counter is the first word of the prefix and the marker the second, so a new block reads 1
  // and then the marker.
  std::size_t* c (locator_common::counter (p));
  EXPECT_EQ (reinterpret_cast<char*> (c), static_cast<char*> (p) - 16);
  EXPECT_EQ (c[0], 1u);
  EXPECT_EQ (c[1], std::uint64_t (0xdeadbeef));

  std::uintptr_t block (address (p) - 16);
  tracking_scope t;
  operator delete (p, vesk::details::shared);
  EXPECT_EQ (address (last_freed), block);
}

TEST (shared_form, exclusive_form_is_an_ordinary_allocation)
{
  void* p;
  {
    tracking_scope t;
    p = operator new (24, vesk::details::exclusive);
    EXPECT_EQ (last_size, 24u);
    EXPECT_EQ (p, last_allocated);
  }

  std::uintptr_t block (address (p));
  tracking_scope t;
  operator delete (p, vesk::details::exclusive);
  EXPECT_EQ (address (last_freed), block);
}

// Under AddressSanitizer this also shows that the read in front of an
// unprefixed object is not reported.
TEST (shared_form, counter_refuses_unprefixed_objects)
{
  void* exclusive (operator new (32, vesk::details::exclusive));
  plain* ordinary (new plain);
  // Zeroed, and tested from its third element, so the 16 bytes in front of that address belong to
  // the buffer and hold no marker.
  std::uint64_t* buffer (new std::uint64_t[4] ());

  for (void* p: {exclusive, static_cast<void*> (ordinary),
                 static_cast<void*> (buffer + 2)})
  {
    try
    {
      locator_common::counter (p);
      ADD_FAILURE () << "not_shared expected";
    }
    catch (const vesk::details::not_shared& e)
    {
      EXPECT_STREQ (e.what (), "object is not shared");
    }
  }

  // The marker alone is what the check looks at.
  buffer[1] = 0xdeadbeef;
  // buffer[1] lies 8 bytes before buffer + 2, where the marker is expected; the count is then
  // taken to be at buffer[0].
  EXPECT_EQ (locator_common::counter (buffer + 2), buffer);

  delete[] buffer;
  delete ordinary;
  operator delete (exclusive, vesk::details::exclusive);
}

TEST (shared_form, shared_base_classes_get_no_prefix)
{
  counted* p;
  {
    tracking_scope t;
    // The class brings its own count, so the shared form allocates just sizeof (counted), and an
    // ordinary delete matches it below.
    p = new (vesk::details::shared) counted;
    EXPECT_EQ (last_size, sizeof (counted));
    EXPECT_EQ (static_cast<void*> (p), last_allocated);
  }
  EXPECT_EQ (p->_ref_count (), 1u);

  std::uintptr_t block (address (p));
  tracking_scope t;
  delete p;
  EXPECT_EQ (address (last_freed), block);
}

TEST (shared_ptr, intrusive_counting)
{
  int destroyed (0);
  counted* raw (new counted (&destroyed));

  shared_ptr<counted> a (raw); // adopts
  EXPECT_EQ (raw->_ref_count (), 1u);
  EXPECT_EQ (a.get (), raw);
  EXPECT_EQ (&*a, raw);
  EXPECT_EQ (a->destroyed_, &destroyed);
  EXPECT_TRUE (a);

  {
    shared_ptr<counted> b (a);
    EXPECT_EQ (raw->_ref_count (), 2u);
    EXPECT_TRUE (a == b);
    EXPECT_FALSE (a != b);

    // Moving hands over the reference of b: the count stays 2, for a and c.
    shared_ptr<counted> c (std::move (b));
    EXPECT_EQ (raw->_ref_count (), 2u);
    EXPECT_FALSE (b);
    EXPECT_TRUE (b == nullptr);

    shared_ptr<counted> d;
    d = c;
    EXPECT_EQ (raw->_ref_count (), 3u);
    // d already refers to the same object; it drops one reference and takes over that of c, so 3
    // becomes 2.
    d = std::move (c);
    EXPECT_EQ (raw->_ref_count (), 2u);
  }
  EXPECT_EQ (raw->_ref_count (), 1u);
  EXPECT_EQ (destroyed, 0);

  a.reset ();
  EXPECT_EQ (destroyed, 1);
  EXPECT_FALSE (a);
}

TEST (shared_ptr, assignment_releases_the_old_object)
{
  int first (0), second (0);
  shared_ptr<counted> a (new counted (&first));
  shared_ptr<counted> b (new counted (&second));

  a = b;
  EXPECT_EQ (first, 1);
  EXPECT_EQ (b->_ref_count (), 2u);

  // The new object reports to the same counter, so first remains 1 while this object lives.
  a.reset (new counted (&first)); // adopts: count stays 1
  EXPECT_EQ (a->_ref_count (), 1u);
  EXPECT_EQ (b->_ref_count (), 1u);

  a.swap (b);
  EXPECT_EQ (a->destroyed_, &second);
  EXPECT_EQ (b->destroyed_, &first);

  shared_ptr<counted>& same (a);
  // With a count of 1, releasing the old object before taking the new reference would destroy it
  // here.
  a = same; // self-assignment keeps the object
  EXPECT_EQ (a->_ref_count (), 1u);
  EXPECT_EQ (second, 0);
}

TEST (shared_ptr, converts_to_a_base_pointer)
{
  int destroyed (0);
  shared_ptr<derived_counted> d (new derived_counted (&destroyed));

  shared_ptr<counted> b (d);
  EXPECT_EQ (d->_ref_count (), 2u);
  EXPECT_TRUE (b == d);

  shared_ptr<counted> m (std::move (d));
  EXPECT_EQ (m->_ref_count (), 2u);
  EXPECT_FALSE (d);

  // b gives up its reference to the first object, which leaves m as the sole owner.
  b = shared_ptr<derived_counted> (new derived_counted (&destroyed));
  EXPECT_EQ (m->_ref_count (), 1u);
  EXPECT_NE (b, m);

  b.reset ();
  m.reset ();
  EXPECT_EQ (destroyed, 2);
}

TEST (shared_ptr, release_callback_can_keep_the_object)
{
  int destroyed (0);
  counted* raw (new counted (&destroyed));
  callback_record r; // result false: the owner keeps the object
  vesk::details::release_callback cb {&r, &record_release};
  raw->set_callback (&cb);

  {
    shared_ptr<counted> a (raw);
    shared_ptr<counted> b (a);
  }
  EXPECT_EQ (r.calls, 1);
  EXPECT_EQ (destroyed, 0);
  // The count is 0 but the object is still alive, so the test has to delete it itself.
  EXPECT_EQ (raw->_ref_count (), 0u);

  delete raw;
}

TEST (shared_ptr, prefix_counting)
{
  int destroyed (0);
  plain* raw (new (vesk::details::shared) plain (&destroyed));
  std::size_t* count (locator_common::counter (raw));

  shared_ptr<plain> a (raw);
  EXPECT_EQ (*count, 1u);
  {
    shared_ptr<plain> b (a);
    shared_ptr<plain> c (b);
    EXPECT_EQ (*count, 3u);
    EXPECT_EQ (c->payload, 42u);
  }
  EXPECT_EQ (*count, 1u);
  EXPECT_EQ (destroyed, 0);

  // The count sits at the start of the block, so its address is what the final release must free.
  std::uintptr_t block (address (count));
  tracking_scope t;
  a.reset ();
  EXPECT_EQ (destroyed, 1);
  EXPECT_EQ (address (last_freed), block);
}

TEST (shared_ptr, refuses_an_unprefixed_object_of_a_plain_class)
{
  plain* raw (new plain);
  // The constructor throws without taking ownership, so raw stays with the test; the failed reset
  // below behaves the same and leaves q empty.
  EXPECT_THROW (shared_ptr<plain> p (raw), vesk::details::not_shared);

  shared_ptr<plain> q;
  EXPECT_THROW (q.reset (raw), vesk::details::not_shared);
  EXPECT_FALSE (q);
  delete raw;
}

namespace
{
  struct first_base
  {
    std::uint64_t a = 0;
  };

  struct second_base
  {
    std::uint64_t b = 0;
  };

  struct both: first_base, second_base
  {
  };
}

// A plain class's counter is found from the address held: a base that does
// not start the object has no prefix in front of it.
TEST (shared_ptr, refuses_a_conversion_that_moves_the_address)
{
  shared_ptr<both> p (new (vesk::details::shared) both);
  // first_base starts the object, so the address is unchanged and the prefix is found.
  shared_ptr<first_base> first (p);
  EXPECT_EQ (*locator_common::counter (p.get ()), 2u);

  // With second_base 8 bytes into the object, the marker would be read from the object's first
  // word, which is first_base::a and holds 0.
  EXPECT_THROW (shared_ptr<second_base> second (p),
                vesk::details::not_shared);
  EXPECT_THROW (shared_ptr<second_base> second (std::move (p)),
                vesk::details::not_shared);
  // A failed move must not empty its source, or that reference would be lost; the count of 2 is
  // for p and first.
  EXPECT_TRUE (p); // left as it was
  EXPECT_EQ (*locator_common::counter (p.get ()), 2u);
}

TEST (shared_ptr, counts_stay_exact_across_threads)
{
  shared_ptr<counted> a (new counted);
  plain* raw (new (vesk::details::shared) plain);
  shared_ptr<plain> b (raw);

  std::vector<std::thread> threads;
  // Four threads make 10000 copies of both pointers and drop them again. A lost update among these
  // 40000 pairs of steps per counter would leave a count other than 1 or destroy the object early.
  for (int i (0); i != 4; ++i)
    threads.emplace_back ([&a, &b] {
      for (int j (0); j != 10000; ++j)
      {
        shared_ptr<counted> x (a);
        shared_ptr<plain> y (b);
      }
    });
  // The threads use a and b by reference, so they must end before the counts are read and the
  // pointers go away.
  for (std::thread& t: threads)
    t.join ();

  EXPECT_EQ (a->_ref_count (), 1u);
  EXPECT_EQ (*locator_common::counter (raw), 1u);
}
