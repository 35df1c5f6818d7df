/*
 * Checks the change tracking of vector_impl, which packs a two-bit state per element position, and
 * how vector_base ties those states to a transaction. Global new and delete are replaced first, so
 * that tests can read sizes and order of allocations from one shared log, or make a chosen
 * allocation fail. Table tests pin down single operations; a random test then runs the same
 * operations on vector_impl and on an unpacked model and compares the two after each step. The
 * last part derives a bare container from vector_base and reads the transaction's callback slots
 * to see where an object is registered after arming, commit, rollback, destruction, copy, move and
 * swap.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <vesk/transaction.hpp>
#include <vesk/vector-impl.hpp>

#include "support/test-backend.hpp"

// Every allocation of this program goes through malloc and free, so that the
// tests can see the sizes that vector_impl asks for, and the order of its
// allocations and releases, and can make an allocation fail.
namespace
{
  // One entry of the log. A release is entered with size 0, and its pointer is there to be
  // compared, not followed.
  struct allocation_event
  {
    bool allocate; // false: release
    std::size_t size;
    void* pointer;
  };

  struct allocation_log
  {
    bool recording = false;
    // Entries used so far. At 64 the log is full and further events are dropped.
    std::size_t count = 0;
    // A fixed array, because a growing container would allocate inside the allocation hook and
    // call it again.
    allocation_event events[64];

    // Counts down on every allocation; the one that brings it to 0 throws.
    std::size_t fail_after = 0;

    // Live allocations, counted whether recording or not.
    long live = 0;
  };

  allocation_log alloc_log;

  void*
  allocate (std::size_t n)
  {
    // 0 means that no failure is planned. With 1 the next allocation throws, with 2 the one after
    // it; having reached 0, the countdown is off again and later allocations succeed.
    if (alloc_log.fail_after != 0 && --alloc_log.fail_after == 0)
      throw std::bad_alloc ();

    // malloc (0) may return null, which would look like a failure, so at least one byte is
    // requested. The log still gets the n that was asked for.
    void* p (std::malloc (n != 0 ? n : 1));
    if (p == nullptr)
      throw std::bad_alloc ();

    ++alloc_log.live;
    if (alloc_log.recording && alloc_log.count != 64)
      alloc_log.events[alloc_log.count++] = {true, n, p};
    return p;
  }

  void
  release (void* p) noexcept
  {
    // Deleting null is legal and matches no allocation, so it must not lower live.
    if (p == nullptr)
      return;

    --alloc_log.live;
    // Logged before the free, while the pointer value is still valid to copy.
    if (alloc_log.recording && alloc_log.count != 64)
      alloc_log.events[alloc_log.count++] = {false, 0, p};
    std::free (p);
  }

  // Records the allocations made during its lifetime.
  struct recording
  {
    // Starting over discards the events of an earlier recording. There is one log, so recordings
    // do not nest: the end of an inner one would switch off the outer one too.
    recording ()
    {
      alloc_log.count = 0;
      alloc_log.recording = true;
    }

    ~recording () {alloc_log.recording = false;}

    std::vector<std::size_t>
    allocated_sizes () const
    {
      // Paused while r is filled, since its own growth would otherwise enter the log that the loop
      // is reading.
      alloc_log.recording = false;
      std::vector<std::size_t> r;
      for (std::size_t i (0); i != alloc_log.count; ++i)
        if (alloc_log.events[i].allocate)
          r.push_back (alloc_log.events[i].size);
      alloc_log.recording = true;
      return r;
    }
  };
}

void* operator new (std::size_t n) {return allocate (n);}
void* operator new[] (std::size_t n) {return allocate (n);}

// The nothrow forms report failure as null. They share allocate, so they also count towards
// fail_after; an exception leaving them would end the program because of noexcept.
void*
operator new (std::size_t n, const std::nothrow_t&) noexcept
{
  try {return allocate (n);} catch (...) {return nullptr;}
}

void*
operator new[] (std::size_t n, const std::nothrow_t&) noexcept
{
  try {return allocate (n);} catch (...) {return nullptr;}
}

// Memory from the operators above comes from malloc, so each form of delete has to end in free.
// The size some forms are given is not used.
void operator delete (void* p) noexcept {release (p);}
void operator delete[] (void* p) noexcept {release (p);}
void operator delete (void* p, std::size_t) noexcept {release (p);}
void operator delete[] (void* p, std::size_t) noexcept {release (p);}
void operator delete (void* p, const std::nothrow_t&) noexcept {release (p);}
void operator delete[] (void* p, const std::nothrow_t&) noexcept {release (p);}

namespace
{
  using vesk::vector_impl;

  // One-letter names for the expected states in the tests and the model below.
  const vector_impl::element_state_type U (vector_impl::element_unchanged);
  const vector_impl::element_state_type I (vector_impl::element_inserted);
  const vector_impl::element_state_type D (vector_impl::element_updated);
  const vector_impl::element_state_type E (vector_impl::element_erased);

  // The element states of v as a string: 'u'nchanged, 'i'nserted,
  // up'd'ated, 'e'rased.
  std::string
  states (const vector_impl& v)
  {
    // Indexed by the numeric value of the state, so the letters must stay in the order of the
    // enumeration: 0 is 'u', 3 is 'e'.
    static const char letters[] = "uide";
    std::string r;
    for (std::size_t i (0); i != v.size (); ++i)
      r += letters[v.state (i)];
    return r;
  }

  // The function states above relies on the four element values as indexes, so a change of them
  // would garble the strings of the other tests.
  TEST (vector_impl, enumerations_have_their_stored_values)
  {
    EXPECT_EQ (vector_impl::container_tracking, 0u);
    EXPECT_EQ (vector_impl::container_not_tracking, 1u);
    EXPECT_EQ (vector_impl::container_changed, 2u);
    EXPECT_EQ (U, 0u);
    EXPECT_EQ (I, 1u);
    EXPECT_EQ (D, 2u);
    EXPECT_EQ (E, 3u);
    EXPECT_EQ (sizeof (vector_impl::container_state_type), 4u);
  }

  TEST (vector_impl, container_states)
  {
    // A new object neither tracks nor owns a buffer.
    vector_impl v;
    EXPECT_EQ (v.state (), vector_impl::container_not_tracking);
    EXPECT_FALSE (v.tracking ());
    EXPECT_EQ (v.size (), 0u);
    EXPECT_EQ (v.capacity (), 0u);

    v.start (5);
    EXPECT_TRUE (v.tracking ());
    EXPECT_EQ (states (v), "uuuuu");

    // Both keep the buffer for the next start.
    v.change ();
    EXPECT_EQ (v.state (), vector_impl::container_changed);
    EXPECT_FALSE (v.tracking ());
    EXPECT_EQ (v.size (), 0u);
    // The capacity counts states, not bytes, and start (5) had already made it the minimum of
    // 1024.
    EXPECT_EQ (v.capacity (), 1024u);

    // The second start fits the buffer that change left behind, so the capacity is still 1024
    // after stop.
    v.start (2);
    v.stop ();
    EXPECT_EQ (v.state (), vector_impl::container_not_tracking);
    EXPECT_EQ (v.size (), 0u);
    EXPECT_EQ (v.capacity (), 1024u);
  }

  TEST (vector_impl, start_sizes_and_reuses_the_buffer)
  {
    struct row
    {
      std::size_t before; // start first with this, when not 0
      std::size_t n;
      std::size_t capacity;
    };

    const row rows[] = {
      {0, 1, 1024},
      {0, 10, 1024},
      {0, 1024, 1024},
      {0, 1025, 1028},
      {0, 5001, 5004},
      {5001, 10, 5004},   // a large enough buffer is kept
      {10, 1024, 1024},
      {10, 2000, 2000},   // a too small one is replaced by exactly n
    };

    for (const row& r: rows)
    {
      SCOPED_TRACE (std::to_string (r.before) + " then " +
                    std::to_string (r.n));
      vector_impl v;
      if (r.before != 0)
      {
        // Leaves inserted and updated states in the buffer, so that the next start must really
        // reset them to unchanged.
        v.start (r.before);
        v.push_back (1);
        v.modify (0, 1);
      }

      v.start (r.n);
      EXPECT_TRUE (v.tracking ());
      // A byte holds four states, so capacities are made up to a multiple of four: 1025 becomes
      // 1028.
      EXPECT_EQ (v.capacity (), r.capacity);
      EXPECT_EQ (states (v), std::string (r.n, 'u'));
    }
  }

  // The minimum of 1024 applies from one element on; with none there is nothing to store, and
  // tracking begins without a buffer.
  TEST (vector_impl, start_0_allocates_nothing)
  {
    vector_impl v;
    recording rec;
    v.start (0);
    EXPECT_TRUE (v.tracking ());
    EXPECT_EQ (v.size (), 0u);
    EXPECT_EQ (v.capacity (), 0u);
    EXPECT_TRUE (rec.allocated_sizes ().empty ());
  }

  TEST (vector_impl, states_take_two_bits_per_element)
  {
    vector_impl v;
    vector_impl s;
    vector_impl g;
    // Declared outside the block, so that the sizes can be compared after recording has ended.
    std::vector<std::size_t> sizes;
    {
      recording rec;
      v.start (5001);     // 5004 states
      v.start (10);       // kept
      v.push_back (5000); // fills up to 5004, then doubles to 10008
      vector_impl c (v);  // max (5010, 1024), made up to 5012
      s.reserve (10);     // 12
      s.push_back (13);   // fills 12, then doubles to 24
      s.shrink_to_fit (); // 13, made up to 16
      g.push_back (5001); // straight to 5004
      sizes = rec.allocated_sizes ();
      EXPECT_EQ (c.capacity (), 5012u);
    }
    // The sizes are the capacities noted above divided by four: 5004 states take 1251 bytes, 10008
    // take 2502. The call start (10) adds no entry because it keeps its buffer.
    EXPECT_EQ (sizes,
               (std::vector<std::size_t> {1251, 2502, 1253, 3, 6, 4, 1251}));
    EXPECT_EQ (v.capacity (), 10008u);
    EXPECT_EQ (s.capacity (), 16u);
    EXPECT_EQ (g.capacity (), 5004u);
  }

  // A push first turns erased positions into updated ones, then fills the buffer and grows at most
  // once. The new capacity is the larger of twice the old one and the size needed.
  TEST (vector_impl, push_back_growth)
  {
    struct row
    {
      const char* name;
      std::size_t start;   // positions tracked first
      std::size_t pop;     // then popped
      std::size_t reserve; // then reserved, when not 0
      std::size_t push;    // then appended in one call
      // For "beyond doubling", 3 and 4022 make 4025 positions. Twice 1024 is too little, so the
      // capacity becomes 4025 made up to 4028.
      std::size_t capacity;
      std::size_t size;
    };

    const row rows[] = {
      {"first growth", 0, 0, 0, 1, 1024, 1},
      {"first growth, large", 0, 0, 0, 5001, 5004, 5001},
      {"full at 1024", 1024, 0, 0, 1, 2048, 1025},
      {"doubling suffices", 1024, 0, 0, 1024, 2048, 2048},
      {"beyond doubling", 3, 0, 0, 4022, 4028, 4025},
      {"fills first, grows with what remains", 1020, 0, 0, 2000, 3020, 3020},
      // The erased positions reused first do not count in the growth.
      {"reuse, then growth", 1024, 4, 0, 2000, 3020, 3020},
      {"from a reserved buffer", 0, 0, 10, 13, 24, 13},
      {"reuse only", 1024, 10, 0, 10, 1024, 1024},
    };

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.name);
      vector_impl v;
      v.start (r.start);
      v.pop_back (r.pop);
      // 0 stands for no reserve, so such a row keeps the capacity that start gave it.
      if (r.reserve != 0)
        v.reserve (r.reserve);

      v.push_back (r.push);
      EXPECT_EQ (v.capacity (), r.capacity);
      EXPECT_EQ (v.size (), r.size);

      // The smaller of the two counts. Popping 4 of 1024 and pushing 2000 reuses 4, so 1020 'u', 4
      // 'd' and 1996 'i' are expected.
      std::size_t reused (r.pop < r.push ? r.pop : r.push);
      std::string expected (r.start - r.pop, 'u');
      expected += std::string (reused, 'd');
      expected += std::string (r.pop - reused, 'e');
      expected += std::string (r.push - reused, 'i');
      EXPECT_EQ (states (v), expected);
    }
  }

  // The new buffer must exist before the old one goes, otherwise a failed allocation would lose
  // the states.
  TEST (vector_impl, growth_allocates_before_releasing)
  {
    vector_impl v;
    v.start (1024);
    recording rec;
    v.push_back (1);
    // An assertion, because the next lines read both entries.
    ASSERT_EQ (alloc_log.count, 2u);
    EXPECT_TRUE (alloc_log.events[0].allocate);
    // 1024 states double to 2048, which take 512 bytes.
    EXPECT_EQ (alloc_log.events[0].size, 512u);
    EXPECT_FALSE (alloc_log.events[1].allocate);
    // Both buffers were alive at the same moment, so their addresses must differ.
    EXPECT_NE (alloc_log.events[1].pointer, alloc_log.events[0].pointer);
  }

  TEST (vector_impl, failed_growth_keeps_buffer_and_earlier_appends)
  {
    vector_impl v;
    v.start (1024);
    // Leaves two erased positions. The push of 5 below reuses them without allocating, then needs
    // room for three more, and that is where it fails.
    v.pop_back (2);
    v.modify (0, 1);

    alloc_log.fail_after = 1;
    EXPECT_THROW (v.push_back (5), std::bad_alloc);
    // The countdown has normally run out by now. Had the push not allocated, it would still be
    // waiting and would hit an unrelated allocation.
    alloc_log.fail_after = 0;

    EXPECT_EQ (v.capacity (), 1024u);
    // The size covers erased positions as well, so it was 1024 before the push and stays so; what
    // the push did change is the state of the last two.
    EXPECT_EQ (v.size (), 1024u);
    EXPECT_EQ (v.state (0), D);
    EXPECT_EQ (v.state (1), U);
    EXPECT_EQ (v.state (1022), D);
    EXPECT_EQ (v.state (1023), D);

    // The two reused positions are in the container: one more pop erases.
    v.pop_back (1);
    EXPECT_EQ (v.state (1023), E);

    // A failed start and a failed reserve change nothing either.
    alloc_log.fail_after = 1;
    EXPECT_THROW (v.start (5000), std::bad_alloc);
    // Set again because the failure in start used up the countdown.
    alloc_log.fail_after = 1;
    EXPECT_THROW (v.reserve (5000), std::bad_alloc);
    alloc_log.fail_after = 0;
    EXPECT_EQ (v.capacity (), 1024u);
    EXPECT_EQ (v.size (), 1024u);
    EXPECT_EQ (v.state (1023), E);
  }

  TEST (vector_impl, reserve_and_shrink_to_fit)
  {
    vector_impl v;
    v.reserve (10);
    EXPECT_EQ (v.capacity (), 12u);
    // A request that fits, whether equal or smaller, changes nothing; reserve does not shrink.
    v.reserve (12);
    v.reserve (3);
    EXPECT_EQ (v.capacity (), 12u);
    v.reserve (13);
    EXPECT_EQ (v.capacity (), 16u);

    // Without positions the buffer is given up altogether.
    v.shrink_to_fit ();
    EXPECT_EQ (v.capacity (), 0u);

    // 1021 positions need 1024 states after rounding, which is the present capacity, so shrinking
    // has no reason to allocate.
    v.start (1021);
    {
      recording rec;
      v.shrink_to_fit ();
      EXPECT_TRUE (rec.allocated_sizes ().empty ());
    }
    EXPECT_EQ (v.capacity (), 1024u);

    // Step by step: "uuuuuu", "uduuuu" after modify, "uduuue" after the pop, "uduuud" after the
    // first push and "uduuudii" after the second.
    v.start (6);
    v.modify (1, 1);
    v.pop_back (1);
    v.push_back (1);
    v.push_back (2);
    v.shrink_to_fit ();
    EXPECT_EQ (v.capacity (), 8u);
    EXPECT_EQ (states (v), "uduuudii");

    v.pop_back (8);
    v.shrink_to_fit ();
    EXPECT_EQ (v.capacity (), 8u); // the six erased positions stay
    EXPECT_EQ (states (v), "eeeeee");
  }

  // The element operations after start (3), as a table of operation
  // sequences and the resulting states.
  TEST (vector_impl, element_operations)
  {
    enum op {push, pop, ins, era, mod, clr, asg, rsz};

    struct step
    {
      op o;
      // For ins, era and mod, a is the position and b the count. The others take their count or
      // size from a, and clr uses neither.
      std::size_t a, b;
    };

    struct row
    {
      const char* name;
      std::vector<step> steps;
      std::string states;
    };

    // The states follow positions, not values. Inserting one element at 1 in "uuu" moves the
    // elements at 1 and 2, so these become updated and the new last position is inserted: "uddi".
    const row rows[] = {
      {"pop erases a stored position", {{pop, 1, 0}}, "uue"},
      {"push reuses it as updated", {{pop, 1, 0}, {push, 1, 0}}, "uud"},
      {"then appends an inserted one",
       {{pop, 1, 0}, {push, 1, 0}, {push, 1, 0}}, "uudi"},
      {"pop forgets an inserted one",
       {{pop, 1, 0}, {push, 1, 0}, {push, 1, 0}, {pop, 1, 0}}, "uud"},
      {"pop of inserted and stored ones", {{push, 2, 0}, {pop, 4, 0}}, "uee"},
      {"erase shifts what follows", {{era, 0, 1}}, "dde"},
      {"erase at the end", {{era, 1, 2}}, "uee"},
      {"insert shifts what follows", {{ins, 1, 1}}, "uddi"},
      {"insert at the end", {{ins, 3, 2}}, "uuuii"},
      {"insert over erased positions", {{pop, 2, 0}, {ins, 0, 1}}, "dde"},
      {"modify", {{mod, 1, 1}}, "udu"},
      {"modify leaves inserted ones", {{push, 2, 0}, {mod, 1, 4}}, "uddii"},
      {"erase leaves inserted ones", {{push, 3, 0}, {era, 1, 1}}, "uddii"},
      {"clear forgets inserted ones", {{push, 2, 0}, {clr, 0, 0}}, "eee"},
      {"clear with erased ones", {{pop, 2, 0}, {clr, 0, 0}}, "eee"},
      {"assign after clear",
       {{push, 2, 0}, {clr, 0, 0}, {asg, 2, 0}}, "dde"},
      {"assign", {{asg, 5, 0}}, "dddii"},
      {"resize down", {{rsz, 1, 0}}, "uee"},
      {"resize up", {{pop, 1, 0}, {rsz, 4, 0}}, "uudi"},
      {"resize to the same size", {{rsz, 3, 0}}, "uuu"},
    };

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.name);
      vector_impl v;
      // Three stored positions for each row, so the first three letters of a result are never 'i'.
      v.start (3);

      for (const step& s: r.steps)
      {
        switch (s.o)
        {
        case push: v.push_back (s.a); break;
        case pop: v.pop_back (s.a); break;
        case ins: v.insert (s.a, s.b); break;
        case era: v.erase (s.a, s.b); break;
        case mod: v.modify (s.a, s.b); break;
        case clr: v.clear (); break;
        case asg: v.assign (s.a); break;
        case rsz: v.resize (s.a); break;
        }
      }

      EXPECT_EQ (states (v), r.states);
      EXPECT_TRUE (v.tracking ());
    }
  }

  // Bulk operations over whole bytes, and their edges, agree with the
  // same changes made one position at a time.
  TEST (vector_impl, long_runs_match_single_steps)
  {
    vector_impl bulk;
    vector_impl single;
    // 1001 is not a multiple of four, so the run appended next begins in the middle of a byte.
    bulk.start (1001);
    single.start (1001);

    bulk.push_back (3003);
    for (int i (0); i != 3003; ++i)
      single.push_back (1);
    // The states are compared but not the capacities: one large push grows to 4004, while single
    // pushes double to 2048 and then 4096.
    EXPECT_EQ (states (bulk), states (single));

    // The run covers positions 3 to 2002. Those up to 1000 are stored and become updated; the rest
    // were inserted and stay so.
    bulk.modify (3, 2000);
    for (int i (0); i != 2000; ++i)
      single.modify (3 + i, 1);
    EXPECT_EQ (states (bulk), states (single));

    // Forgets the 3003 inserted positions, then erases 497 stored ones.
    bulk.pop_back (3500);
    for (int i (0); i != 3500; ++i)
      single.pop_back (1);
    EXPECT_EQ (states (bulk), states (single));
    EXPECT_EQ (bulk.size (), 1001u);

    // The 497 erased positions are reused as updated, and the remaining 1003 are appended as
    // inserted.
    bulk.push_back (1500);
    for (int i (0); i != 1500; ++i)
      single.push_back (1);
    EXPECT_EQ (states (bulk), states (single));

    // The inserted positions vanish, which leaves the 1001 stored ones, erased.
    bulk.clear ();
    single.clear ();
    EXPECT_EQ (states (bulk), std::string (1001, 'e'));
    EXPECT_EQ (states (single), std::string (1001, 'e'));
  }

  // A copy takes over a buffer's worth of states only if there are states to keep. The first two
  // sources still own a buffer of 1024, yet their copies have none.
  TEST (vector_impl, copy)
  {
    vector_impl changed;
    changed.start (3);
    changed.change ();

    vector_impl stopped;
    stopped.start (3);
    stopped.stop ();

    vector_impl empty;
    empty.start (0);

    for (const vector_impl* x: {&changed, &stopped, &empty})
    {
      recording rec;
      vector_impl c (*x);
      EXPECT_EQ (c.state (), x->state ());
      EXPECT_EQ (c.size (), 0u);
      EXPECT_EQ (c.capacity (), 0u);
      EXPECT_TRUE (rec.allocated_sizes ().empty ());
    }

    vector_impl t;
    t.start (3);
    t.pop_back (1);
    t.modify (0, 1);
    // Makes the source's capacity larger than its size needs. The copy is sized from the three
    // positions and the minimum of 1024, not from this.
    t.reserve (5000);

    vector_impl c (t);
    EXPECT_TRUE (c.tracking ());
    EXPECT_EQ (c.capacity (), 1024u);
    EXPECT_EQ (states (c), "due");

    // The element count came along: the next append reuses position 2.
    c.push_back (1);
    EXPECT_EQ (states (c), "dud");
    // The push on the copy must not show in the source: the two have separate buffers.
    EXPECT_EQ (states (t), "due");

    vector_impl large;
    large.start (1200);
    large.push_back (2);
    vector_impl l (large);
    // 1202 positions, made up to a multiple of four.
    EXPECT_EQ (l.capacity (), 1204u);
    EXPECT_EQ (states (l), states (large));
  }

  TEST (vector_impl, move_and_swap)
  {
    vector_impl x;
    x.start (3);
    x.modify (1, 1);

    {
      recording rec;
      vector_impl m (std::move (x));
      EXPECT_TRUE (rec.allocated_sizes ().empty ());
      EXPECT_TRUE (m.tracking ());
      EXPECT_EQ (m.capacity (), 1024u);
      EXPECT_EQ (states (m), "udu");
      // A moved-from object is like a new one: not tracking, empty and without a buffer.
      EXPECT_EQ (x.state (), vector_impl::container_not_tracking);
      EXPECT_EQ (x.size (), 0u);
      EXPECT_EQ (x.capacity (), 0u);

      vector_impl y;
      y.start (5001);
      y.pop_back (1);
      // y goes into the swap with a buffer but no states, so state, size and capacity can be seen
      // to change hands separately.
      y.change ();
      m.swap (y);
      EXPECT_EQ (m.state (), vector_impl::container_changed);
      EXPECT_EQ (m.size (), 0u);
      EXPECT_EQ (m.capacity (), 5004u);
      EXPECT_TRUE (y.tracking ());
      EXPECT_EQ (y.capacity (), 1024u);
      EXPECT_EQ (states (y), "udu");

      m.start (2);
      // m is now "ue" with one element left. After the swap y must know that count of one,
      // otherwise its push would not land on position 1.
      m.pop_back (1);
      m.swap (y);
      y.push_back (1); // reuses the erased position: the counts moved
      EXPECT_EQ (states (y), "ud");
    }
  }

  // A reference model of the tracking state: the operations one position at
  // a time, with the buffer rules, on an unpacked array.
  struct model
  {
    vector_impl::container_state_type state =
      vector_impl::container_not_tracking;
    std::vector<vector_impl::element_state_type> s; // size_ states
    // The number of elements in the container. Positions from tail to the end of s are erased
    // ones. Inserted positions stand at the end of s, and while there are some, tail equals the
    // size of s.
    std::size_t tail = 0;
    // In states, as vector_impl reports it. It is a plain number here: s manages its own memory.
    std::size_t capacity = 0;

    // Rounds up to the four states of a byte: 1025 gives 1028, and 0 stays 0.
    static std::size_t
    fit (std::size_t n) {return (n + 3) / 4 * 4;}

    void
    start (std::size_t n)
    {
      // A buffer that is large enough is kept; a new one has room for at least 1024 states.
      if (n != 0 && capacity < n)
        capacity = fit (n > 1024 ? n : 1024);
      s.assign (n, U);
      tail = n;
      state = vector_impl::container_tracking;
    }

    // Serves for both stop and change, which differ in the state they leave. The capacity stays.
    void
    drop (vector_impl::container_state_type st)
    {
      state = st;
      s.clear ();
      tail = 0;
    }

    void
    realloc (std::size_t n)
    {
      capacity = fit (n);
    }

    void
    reserve (std::size_t n)
    {
      if (n > capacity)
        realloc (n);
    }

    void
    shrink_to_fit ()
    {
      if (s.size () == capacity)
        return;
      capacity = s.empty () ? 0 : fit (s.size ());
    }

    // An inserted position stays inserted, since it has no stored value to update. Callers pass
    // positions below tail, so an erased one is not revived by this.
    void
    mark (std::size_t p)
    {
      if (s[p] != I)
        s[p] = D;
    }

    void
    push_back (std::size_t n)
    {
      // r counts the appends still to be made, the present one included, so that a growth makes
      // room for the whole rest at once. With 1020 positions and 2000 appends, four fill the
      // buffer; then 1024 and r = 1996 give 3020, more than the doubled 2048.
      for (std::size_t r (n); r != 0; --r)
      {
        if (tail < s.size ())
          s[tail] = D;
        else
        {
          if (s.size () == capacity)
          {
            std::size_t t (capacity == 0 ? 1024 : 2 * capacity);
            if (s.size () + r > t)
              t = s.size () + r;
            realloc (t);
          }
          s.push_back (I);
        }
        ++tail;
      }
    }

    // n must not exceed tail, otherwise tail - 1 would wrap around.
    void
    pop_back (std::size_t n)
    {
      for (; n != 0; --n)
      {
        std::size_t p (tail - 1);
        // An inserted position is simply forgotten, while a stored one must be remembered as
        // erased. The inserted one is the last of s, so removing it from the back removes the
        // right one.
        if (s[p] == I)
          s.pop_back ();
        else
          s[p] = E;
        --tail;
      }
    }

    // The elements from i on move up, so their old positions change value; the positions they gain
    // at the end come from push_back, which reuses erased ones first.
    void
    insert (std::size_t i, std::size_t n)
    {
      for (std::size_t p (i); p < tail; ++p)
        mark (p);
      push_back (n);
    }

    void
    erase (std::size_t i, std::size_t n)
    {
      // The pop lowers tail, so the marking ends at the last element left. Erasing position 0 of
      // "uuu" gives "uue" and then "dde".
      pop_back (n);
      for (std::size_t p (i); p < tail; ++p)
        mark (p);
    }

    void
    modify (std::size_t i, std::size_t n)
    {
      // The range must lie below tail, or erased positions would turn into updated ones.
      for (std::size_t p (i); p != i + n; ++p)
        mark (p);
    }

    void
    clear ()
    {
      std::size_t k;
      // If tail is at the end, inserted positions may stand there and are removed. If not, there
      // are none, and the positions from tail on are already erased, so marking those before it is
      // enough.
      if (tail == s.size ())
      {
        while (!s.empty () && s.back () == I)
          s.pop_back ();
        k = s.size ();
      }
      else
        k = tail;
      for (std::size_t p (0); p != k; ++p)
        s[p] = E;
      tail = 0;
    }

    void
    assign (std::size_t n)
    {
      // Clearing first makes push_back reuse the stored positions: "uuu" assigned 5 becomes "eee"
      // and then "dddii".
      if (tail > 0)
        clear ();
      push_back (n);
    }

    void
    resize (std::size_t n)
    {
      if (n < tail)
        pop_back (tail - n);
      else if (n > tail)
        push_back (n - tail);
    }

    // A copy of a tracking state keeps the states, in at least 1024.
    model
    copy () const
    {
      model c;
      c.state = state;
      // Otherwise the copy carries the container state alone, with capacity 0.
      if (state == vector_impl::container_tracking && !s.empty ())
      {
        c.s = s;
        c.tail = tail;
        c.capacity = fit (s.size () > 1024 ? s.size () : 1024);
      }
      return c;
    }
  };

  ::testing::AssertionResult
  same (const vector_impl& v, const model& m)
  {
    if (v.state () != m.state)
      return ::testing::AssertionFailure ()
        << "container state " << v.state () << ", expected " << m.state;

    // The sizes must agree before the loop below may index both sides with the same positions.
    if (v.size () != m.s.size () || v.capacity () != m.capacity)
      return ::testing::AssertionFailure ()
        << "size " << v.size () << " capacity " << v.capacity ()
        << ", expected " << m.s.size () << " and " << m.capacity;

    for (std::size_t i (0); i != m.s.size (); ++i)
      if (v.state (i) != m.s[i])
        return ::testing::AssertionFailure ()
          << "position " << i << ": " << v.state (i) << ", expected "
          << m.s[i];

    return ::testing::AssertionSuccess ();
  }

  TEST (vector_impl, random_operations_match_the_model)
  {
    // A fixed seed makes the sequence the same in each run, so the run and step in a failure
    // message can be reached again.
    std::mt19937_64 rng (20261230);

    // Mostly short counts, sometimes long runs over whole bytes and
    // buffer boundaries.
    auto count = [&rng] (std::size_t limit) -> std::size_t
    {
      // One time in eight the count goes up to 1499, two times up to 39, and otherwise up to 5.
      std::uint64_t k (rng () % 8);
      std::size_t n (k == 0 ? rng () % 1500 : k < 3 ? rng () % 40 : rng () % 6);
      // The limit itself is a permitted count. The largest size_t means no limit and is tested
      // first, because limit + 1 would wrap to 0 and the remainder would divide by zero.
      return limit == ~std::size_t (0) || n <= limit ? n : rng () % (limit + 1);
    };

    const std::size_t none (~std::size_t (0));

    for (int run (0); run != 20; ++run)
    {
      // Two objects, so that swaps have a partner and a step that disturbs the other object is
      // noticed.
      vector_impl v[2];
      model m[2];

      for (int step (0); step != 3000; ++step)
      {
        std::size_t k (rng () % 2);
        vector_impl& x (v[k]);
        model& y (m[k]);
        // Read before the operation. It bounds the positions and counts chosen below, so that pops
        // and ranges stay within the elements present.
        std::size_t tail (y.tail);
        // Appends and removals weigh most, so that long runs of inserted,
        // erased and updated positions build up between the resets.
        static const unsigned ops[] = {
          0, 0, 0, 3, 3, 3, 3, 4, 4, 4, 6, 6, 7, 7, 8, 9, 9, 10, 11, 11,
          12, 13, 14, 16, 17, 18, 19};
        unsigned op (ops[rng () % (sizeof (ops) / sizeof (ops[0]))]);

        // Keep the model small enough to compare after every step.
        if (y.s.size () > 6000)
          op = 12;

        std::string what;

        // Element operations and reserve are tried while tracking. Outside it the number is mapped
        // to one from 14 to 19: 3 becomes 17, a copy, and 12 becomes 14, a start.
        if (y.state != vector_impl::container_tracking && op < 14)
          op = 14 + op % 6;

        switch (op)
        {
        case 0:
        case 1:
        case 2:
          {
            std::size_t n (count (none));
            what = "push_back " + std::to_string (n);
            x.push_back (n);
            y.push_back (n);
            break;
          }
        case 3:
          {
            // The hot path: one element at a time.
            what = "push_back 1";
            x.push_back (1);
            y.push_back (1);
            break;
          }
        case 4:
        case 5:
          {
            std::size_t n (count (tail));
            what = "pop_back " + std::to_string (n);
            x.pop_back (n);
            y.pop_back (n);
            break;
          }
        case 6:
          {
            // i may equal tail, which inserts at the end.
            std::size_t i (rng () % (tail + 1));
            std::size_t n (count (none));
            what = "insert " + std::to_string (i) + " " + std::to_string (n);
            x.insert (i, n);
            y.insert (i, n);
            break;
          }
        case 7:
        case 8:
          {
            std::size_t i (rng () % (tail + 1));
            // Limited to what follows i, which may be nothing, so empty ranges are covered too.
            std::size_t n (count (tail - i));
            what = "erase " + std::to_string (i) + " " + std::to_string (n);
            x.erase (i, n);
            y.erase (i, n);
            break;
          }
        case 9:
          {
            std::size_t i (rng () % (tail + 1));
            std::size_t n (count (tail - i));
            what = "modify " + std::to_string (i) + " " + std::to_string (n);
            x.modify (i, n);
            y.modify (i, n);
            break;
          }
        case 10:
          {
            std::size_t n (count (none));
            what = "assign " + std::to_string (n);
            x.assign (n);
            y.assign (n);
            break;
          }
        case 11:
          {
            // Half of the sizes are limited by tail, so that shrinking comes up regularly and not
            // just growth.
            std::size_t n (rng () % 2 == 0 ? count (none) : count (tail));
            what = "resize " + std::to_string (n);
            x.resize (n);
            y.resize (n);
            break;
          }
        // This case is also forced above 6000 positions. start is given at most 1499 here, so the
        // others are inserted ones, which clear forgets.
        case 12:
          what = "clear";
          x.clear ();
          y.clear ();
          break;
        case 13:
          {
            std::size_t n (count (none));
            what = "reserve " + std::to_string (n);
            x.reserve (n);
            y.reserve (n);
            break;
          }
        case 14:
        case 15:
          {
            std::size_t n (count (none));
            what = "start " + std::to_string (n);
            x.start (n);
            y.start (n);
            break;
          }
        case 16:
          {
            // Three operations share one number, which keeps each of them rare.
            unsigned w (static_cast<unsigned> (rng () % 3));
            if (w == 0)
            {
              what = "stop";
              x.stop ();
              y.drop (vector_impl::container_not_tracking);
            }
            else if (w == 1)
            {
              what = "change";
              x.change ();
              y.drop (vector_impl::container_changed);
            }
            else
            {
              what = "shrink_to_fit";
              x.shrink_to_fit ();
              y.shrink_to_fit ();
            }
            break;
          }
        case 17:
          {
            what = "copy";
            vector_impl c (x);
            model mc (y.copy ());
            ASSERT_TRUE (same (c, mc)) << "copy of run " << run;
            // The run goes on with the copy in place of the original, so a fault in the copy's
            // hidden count would show in later steps. The model follows, because the copy may have
            // a smaller capacity.
            x.swap (c);
            y = mc;
            break;
          }
        case 18:
          {
            what = "move";
            vector_impl c (std::move (x));
            ASSERT_TRUE (same (c, y)) << "move of run " << run;
            // The moved-from object has to match a new model before the swap puts the states back
            // into x.
            ASSERT_TRUE (same (x, model ()));
            x.swap (c);
            break;
          }
        default:
          what = "swap";
          v[0].swap (v[1]);
          std::swap (m[0], m[1]);
          break;
        }

        // Both objects are checked although a step usually touches one.
        for (int j (0); j != 2; ++j)
          ASSERT_TRUE (same (v[j], m[j]))
            << "run " << run << ", step " << step << ": " << what
            << " on object " << k << ", checking object " << j;
      }
    }
  }
}

// vector_base
//
namespace
{
  // The least container: the states without the elements.
  struct tracked: vesk::vector_base
  {
    // The defaulted members do nothing of their own, so the copy and move tests below exercise the
    // constructors of vector_base.
    tracked () = default;
    tracked (const tracked&) = default;
    tracked (tracked&&) = default;

    using vesk::vector_base::rollback;
    using vesk::vector_base::swap;
    using vesk::vector_base::tran_;
  };

  // A transaction handle whose registrations the tests can read.
  struct probe_transaction: vesk::transaction
  {
    using vesk::transaction::transaction;
    using vesk::transaction::callback_slot;

    const callback_slot&
    slot_at (std::size_t i) const
    {
      // One index runs over two places: first the slots inside the handle, then the overflow,
      // whose own index starts again at 0.
      return i < stack_callback_count
        ? stack_callbacks_[i]
        : overflow_callbacks_[i - stack_callback_count];
    }

    std::vector<const callback_slot*>
    registrations (const void* key) const
    {
      std::vector<const callback_slot*> r;
      for (std::size_t i (0); i != callback_count_; ++i)
      {
        const callback_slot& s (slot_at (i));
        // A slot with event 0 counts as unused, whatever its key holds.
        if (s.event != 0 && s.key == key)
          r.push_back (&s);
      }
      return r;
    }

    // Counts the slots in use; callback_count_ also includes those whose event is 0.
    std::size_t
    registration_count () const
    {
      std::size_t n (0);
      for (std::size_t i (0); i != callback_count_; ++i)
        if (slot_at (i).event != 0)
          ++n;
      return n;
    }
  };

  // A callback without effect, used to fill slots.
  void
  ignore (unsigned short, void*, std::size_t)
  {
  }

  class vector_base_test: public ::testing::Test
  {
  protected:
    // u is begun with false and so does not become the current transaction. Arming has to work by
    // the transaction it is given, not by the current one.
    vector_base_test ()
        : t (db.begin ()), u (db.begin (), false)
    {
    }

    static vesk::transaction*
    tran_of (const tracked& v) {return v.tran_;}

    // v is armed on x: registered on x exactly once, in the one way, with
    // its transaction pointer naming x; and registered nowhere else.
    ::testing::AssertionResult
    armed_on (const tracked& v, probe_transaction& x)
    {
      // Registrations are looked up by the address of the vector_base part, so the conversion is
      // made before the pointer becomes a plain void pointer.
      const vesk::vector_base* b (&v);
      // x has to be t or u of this fixture for the other one to be found.
      probe_transaction& other (&x == &t ? u : t);

      if (!other.registrations (b).empty ())
        return ::testing::AssertionFailure () << "registered on the other";

      std::vector<const probe_transaction::callback_slot*> r (
        x.registrations (b));
      if (r.size () != 1)
        return ::testing::AssertionFailure ()
          << r.size () << " registrations";

      // The registration asks for rollback alone. Its state member points to the vector's own
      // transaction pointer, so it must name this object's pointer and not that of a copy or a
      // moved-from one.
      if (r[0]->func != &tracked::rollback ||
          r[0]->event != vesk::transaction::event_rollback ||
          r[0]->data != 0 ||
          r[0]->state != &v.tran_)
        return ::testing::AssertionFailure () << "registered differently";

      if (tran_of (v) != &x)
        return ::testing::AssertionFailure () << "pointer not set";

      return ::testing::AssertionSuccess ();
    }

    ::testing::AssertionResult
    unarmed (const tracked& v)
    {
      // Both halves must agree: no slot in either transaction, and a null transaction pointer.
      const vesk::vector_base* b (&v);
      if (!t.registrations (b).empty () || !u.registrations (b).empty ())
        return ::testing::AssertionFailure () << "registered";
      if (tran_of (v) != nullptr)
        return ::testing::AssertionFailure () << "pointer set";
      return ::testing::AssertionSuccess ();
    }

    // Declared before the transactions, which are begun from it and must be destroyed first.
    vesk_test::test_database db;
    probe_transaction t; // current
    probe_transaction u; // not current
  };

  TEST_F (vector_base_test, arming_and_accessors)
  {
    tracked v;
    EXPECT_TRUE (unarmed (v));
    EXPECT_FALSE (v._tracking ());

    // Tracking and arming work through a const reference too, as the calls on c show.
    const tracked& c (v);
    c._impl ().start (3);
    EXPECT_TRUE (c._tracking ());

    c._arm (t);
    EXPECT_TRUE (armed_on (v, t));

    // _stop leaves the arming alone.
    c._stop ();
    EXPECT_FALSE (v._tracking ());
    EXPECT_EQ (v._impl ().state (), vector_impl::container_not_tracking);
    EXPECT_TRUE (armed_on (v, t));
  }

  TEST_F (vector_base_test, commit_keeps_the_states)
  {
    tracked v;
    v._impl ().start (3);
    v._arm (t);
    v._impl ().modify (1, 1);

    // A commit does not touch the states, but it still clears the pointer, so v no longer refers
    // to the finished transaction.
    t.commit ();
    EXPECT_EQ (tran_of (v), nullptr);
    EXPECT_TRUE (v._tracking ());
    EXPECT_EQ (states (v._impl ()), "udu");
  }

  TEST_F (vector_base_test, rollback_drops_the_states)
  {
    tracked v;
    tracked w;
    v._impl ().start (3);
    v._impl ().push_back (1);
    w._impl ().start (2);
    v._arm (t);
    w._arm (u);

    t.rollback ();
    EXPECT_EQ (tran_of (v), nullptr);
    // Changed and not merely stopped: after a rollback the states no longer describe the
    // difference from what is stored. The buffer is kept for a later start.
    EXPECT_EQ (v._impl ().state (), vector_impl::container_changed);
    EXPECT_EQ (v._impl ().size (), 0u);
    EXPECT_EQ (v._impl ().capacity (), 1024u);

    // Only the transaction's own vectors.
    EXPECT_TRUE (armed_on (w, u));
    EXPECT_TRUE (w._tracking ());
    EXPECT_EQ (w._impl ().size (), 2u);

    // A later start tracks again, on a new arming.
    v._impl ().start (1);
    v._arm (u);
    u.rollback ();
    EXPECT_EQ (v._impl ().state (), vector_impl::container_changed);
    EXPECT_EQ (w._impl ().state (), vector_impl::container_changed);
  }

  TEST_F (vector_base_test, destruction_unregisters)
  {
    tracked keep;
    // A second, living vector on the same transaction. Its state at the end proves that the
    // rollback did run its callbacks.
    keep._arm (t);

    // Raw storage, so that the bytes can still be inspected after the destructor has been called
    // by hand.
    alignas (tracked) unsigned char storage[sizeof (tracked)];
    tracked* v (new (storage) tracked);
    v->_impl ().start (3);
    v->_arm (t);
    v->~tracked ();

    // Whatever the rollback would write lands in the pattern.
    std::memset (storage, 0xA5, sizeof (storage));
    EXPECT_EQ (t.registration_count (), 1u);
    // Had the destructor left its registration, the callback would write to the storage here and
    // break the pattern.
    t.rollback ();
    for (unsigned char c: storage)
      ASSERT_EQ (c, 0xA5);
    EXPECT_EQ (keep._impl ().state (), vector_impl::container_changed);
  }

  TEST_F (vector_base_test, copy_arms_on_the_same_transaction)
  {
    tracked v;
    v._impl ().start (3);
    v._impl ().modify (0, 1);

    // Copied before v is armed, so it gets the states but no registration, and the rollback of u
    // below passes it by.
    tracked plain (v);
    EXPECT_TRUE (unarmed (plain));
    EXPECT_EQ (states (plain._impl ()), "duu");

    v._arm (u);
    tracked c (v);
    EXPECT_TRUE (armed_on (c, u));
    EXPECT_TRUE (armed_on (v, u));
    EXPECT_EQ (states (c._impl ()), "duu");

    u.rollback ();
    EXPECT_EQ (c._impl ().state (), vector_impl::container_changed);
    EXPECT_EQ (v._impl ().state (), vector_impl::container_changed);
    EXPECT_TRUE (plain._tracking ());
  }

  TEST_F (vector_base_test, failed_registration_destroys_the_copy)
  {
    // Twenty registrations fill the slots inside the handle: the copy's
    // registration is the first that allocates.
    std::vector<int> keys (19);
    // The addresses of the elements serve as distinct keys; ignore does not read them.
    for (int& k: keys)
      t.callback_register (&ignore, &k);

    tracked v;
    v._impl ().start (3);
    v._arm (t);

    // Taken after the setup. An equal count after the failure shows that the states already copied
    // were released again.
    long live (alloc_log.live);
    alloc_log.fail_after = 2; // the copied states allocate first
    EXPECT_THROW (tracked c (v), std::bad_alloc);
    alloc_log.fail_after = 0;
    EXPECT_EQ (alloc_log.live, live);
    // The failed attempt must not leave a slot in use: 19 fillers and v make 20.
    EXPECT_EQ (t.registration_count (), 20u);
    EXPECT_TRUE (armed_on (v, t));
  }

  TEST_F (vector_base_test, move_carries_the_registration)
  {
    tracked v;
    v._impl ().start (3);
    v._arm (t);

    tracked m (std::move (v));
    EXPECT_TRUE (armed_on (m, t));
    EXPECT_TRUE (unarmed (v));
    EXPECT_FALSE (v._tracking ());
    EXPECT_EQ (v._impl ().capacity (), 0u);
    EXPECT_EQ (states (m._impl ()), "uuu");
    // Still one: the existing registration now names m, and none was added beside it.
    EXPECT_EQ (t.registration_count (), 1u);

    // The moved-from object is unregistered: the rollback leaves it alone.
    v._impl ().start (2);
    t.rollback ();
    EXPECT_EQ (m._impl ().state (), vector_impl::container_changed);
    EXPECT_TRUE (v._tracking ());

    // The rollback has ended the arming of m, so this move has no registration to carry and must
    // not make one.
    tracked n (std::move (m));
    EXPECT_TRUE (unarmed (n));
    EXPECT_TRUE (unarmed (m));
    EXPECT_EQ (n._impl ().state (), vector_impl::container_changed);
  }

  TEST_F (vector_base_test, swap_moves_the_registrations)
  {
    // 0: not armed, 1: armed on t, 2: armed on u.
    struct row
    {
      int x, y;
    };

    const row rows[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 1}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (std::to_string (r.x) + " with " + std::to_string (r.y));

      // Each row has its own database and transactions, because both transactions are finished by
      // the end of the row.
      vesk_test::test_database d;
      probe_transaction a (d.begin (), false);
      probe_transaction b (d.begin (), false);
      // Turns the numbers of a row into a transaction, with null for not armed.
      probe_transaction* on[] = {nullptr, &a, &b};

      tracked x;
      tracked y;
      // Different sizes tell the two sets of states apart after the swap.
      x._impl ().start (1);
      y._impl ().start (2);
      if (on[r.x] != nullptr)
        x._arm (*on[r.x]);
      if (on[r.y] != nullptr)
        y._arm (*on[r.y]);

      x.swap (y);
      EXPECT_EQ (x._impl ().size (), 2u);
      EXPECT_EQ (y._impl ().size (), 1u);

      // Each object is registered where its new states were tracked.
      for (int side (0); side != 2; ++side)
      {
        // The roles cross over: x now holds the states of y, so it is expected on the transaction
        // that y was armed on.
        const tracked& o (side == 0 ? x : y);
        probe_transaction* expected (on[side == 0 ? r.y : r.x]);
        const vesk::vector_base* key (&o);
        // Summed over both transactions, so that a registration left behind on the former one is
        // found as well.
        std::size_t n (a.registrations (key).size () +
                       b.registrations (key).size ());

        EXPECT_EQ (tran_of (o), expected) << "side " << side;
        EXPECT_EQ (n, expected != nullptr ? 1u : 0u) << "side " << side;
        if (expected != nullptr)
        {
          EXPECT_EQ (expected->registrations (key).size (), 1u);
        }
      }

      // A rollback of a resets the states that were tracked under it.
      a.rollback ();
      EXPECT_EQ (y._impl ().state (),
                 r.x == 1 ? vector_impl::container_changed
                          : vector_impl::container_tracking);
      EXPECT_EQ (x._impl ().state (),
                 r.y == 1 ? vector_impl::container_changed
                          : vector_impl::container_tracking);
      b.commit ();
      // After the rollback of a and the commit of b, neither object may still point to a
      // transaction.
      EXPECT_EQ (tran_of (x), nullptr);
      EXPECT_EQ (tran_of (y), nullptr);
    }
  }

  TEST_F (vector_base_test, swap_with_itself_keeps_the_registration)
  {
    tracked v;
    v._impl ().start (3);
    v._arm (t);
    // Both sides of the exchange are one object here; its single registration must be neither lost
    // nor doubled.
    v.swap (v);
    EXPECT_TRUE (armed_on (v, t));
    EXPECT_EQ (states (v._impl ()), "uuu");
  }
}
