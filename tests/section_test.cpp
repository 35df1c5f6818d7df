#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <type_traits>

#include <vesk/section.hpp>
#include <vesk/transaction.hpp>

#include "support/test-backend.hpp"

namespace
{
  using vesk::section;

  static_assert (sizeof (section) == 1, "");

  // The flag bits of a section's byte: loaded 0, changed 1, armed 2,
  // restore 3.
  struct flags
  {
    bool loaded, changed, armed, restore;
  };

  unsigned char
  byte_of (const section& s)
  {
    unsigned char b;
    std::memcpy (&b, &s, 1);
    return b;
  }

  flags
  flags_of (const section& s)
  {
    unsigned char b (byte_of (s));
    return flags {(b & 1) != 0, (b & 2) != 0, (b & 4) != 0, (b & 8) != 0};
  }

  void
  expect_flags (const section& s, flags f)
  {
    flags a (flags_of (s));
    EXPECT_EQ (a.loaded, f.loaded) << "loaded";
    EXPECT_EQ (a.changed, f.changed) << "changed";
    EXPECT_EQ (a.armed, f.armed) << "armed";
    EXPECT_EQ (a.restore, f.restore) << "restore";
    EXPECT_EQ (s.loaded (), f.loaded);
    EXPECT_EQ (s.changed (), f.changed);
  }

  // A transaction handle that shows its live registrations.
  struct counted_transaction: vesk::transaction
  {
    using vesk::transaction::transaction;

    std::size_t
    registrations () const
    {
      std::size_t n (0);
      for (std::size_t i (0); i != callback_count_; ++i)
        if (stack_callbacks_[i].event != 0)
          ++n;
      return n;
    }

    vesk_test::test_transaction_impl&
    backend ()
    {
      return static_cast<vesk_test::test_transaction_impl&> (implementation ());
    }
  };

  enum outcome {none, commit, rollback};

  struct transition_row
  {
    const char* name;
    std::function<void (section&, vesk::transaction&)> ops;
    flags before; // after ops, transaction still open
    std::size_t registrations;
    outcome end;
    flags after;
  };

  struct section_test: testing::Test
  {
    void
    TearDown () override
    {
      vesk::transaction::reset_current ();
    }

    vesk_test::test_database db;
  };

  TEST_F (section_test, transitions)
  {
    typedef section& s_;
    typedef vesk::transaction& t_;

    const transition_row rows[] = {
      {"new", [] (s_, t_) {},
       {0, 0, 0, 0}, 0, commit, {0, 0, 0, 0}},
      {"load", [] (s_ s, t_) { s.load (); },
       {1, 0, 0, 0}, 0, rollback, {1, 0, 0, 0}},
      {"load unload", [] (s_ s, t_) { s.load (); s.unload (); },
       {0, 0, 0, 0}, 0, none, {0, 0, 0, 0}},
      {"change while not loaded", [] (s_ s, t_) { s.change (); },
       {0, 1, 0, 0}, 0, rollback, {0, 1, 0, 0}},
      {"load keeps changed", [] (s_ s, t_) { s.change (); s.load (); },
       {1, 1, 0, 0}, 0, none, {1, 1, 0, 0}},
      {"unload clears changed",
       [] (s_ s, t_) { s.load (); s.change (); s.unload (); },
       {0, 0, 0, 0}, 0, none, {0, 0, 0, 0}},
      {"reset on t, rollback",
       [] (s_ s, t_ t) { s.reset (true, false, &t); },
       {1, 0, 1, 1}, 1, rollback, {1, 1, 0, 0}},
      {"reset on t, commit",
       [] (s_ s, t_ t) { s.reset (true, false, &t); },
       {1, 0, 1, 1}, 1, commit, {1, 0, 0, 0}},
      {"reset on t, change, commit",
       [] (s_ s, t_ t) { s.reset (true, false, &t); s.change (); },
       {1, 1, 1, 0}, 1, commit, {1, 1, 0, 0}},
      {"reset on t, change, rollback",
       [] (s_ s, t_ t) { s.reset (true, false, &t); s.change (); },
       {1, 1, 1, 0}, 1, rollback, {1, 1, 0, 0}},
      {"reset on t, unload, rollback",
       [] (s_ s, t_ t) { s.reset (true, false, &t); s.unload (); },
       {0, 0, 1, 0}, 1, rollback, {0, 0, 0, 0}},
      {"reset on t, load, commit",
       [] (s_ s, t_ t) { s.reset (false, true, &t); s.load (); },
       {1, 1, 1, 1}, 1, commit, {1, 1, 0, 0}},
      {"reset without t registers nothing",
       [] (s_ s, t_) { s.reset (true, true, nullptr); },
       {1, 1, 0, 0}, 0, rollback, {1, 1, 0, 0}},
      {"reset without t keeps armed, clears restore",
       [] (s_ s, t_ t)
       {
         s.reset (true, false, &t);
         s.reset (true, true, nullptr);
       },
       {1, 1, 1, 0}, 1, rollback, {1, 1, 0, 0}},
      {"rollback leaves changed as reset without t set it",
       [] (s_ s, t_ t)
       {
         s.reset (true, false, &t);
         s.reset (false, false, nullptr);
       },
       {0, 0, 1, 0}, 1, rollback, {0, 0, 0, 0}},
      {"two resets on t register once",
       [] (s_ s, t_ t)
       {
         s.reset (false, true, &t);
         s.reset (true, false, &t);
       },
       {1, 0, 1, 1}, 1, rollback, {1, 1, 0, 0}},
      {"defaults of reset",
       [] (s_ s, t_) { s.load (); s.change (); s.reset (); },
       {0, 0, 0, 0}, 0, none, {0, 0, 0, 0}},
    };

    for (const transition_row& r: rows)
    {
      SCOPED_TRACE (r.name);

      counted_transaction t (db.begin ());
      section s;
      expect_flags (s, {0, 0, 0, 0});

      r.ops (s, t);
      {
        SCOPED_TRACE ("before the end");
        expect_flags (s, r.before);
        EXPECT_EQ (t.registrations (), r.registrations);
      }

      if (r.end == commit)
        t.commit ();
      else if (r.end == rollback)
        t.rollback ();

      {
        SCOPED_TRACE ("after the end");
        expect_flags (s, r.after);
      }
    }
  }

  TEST_F (section_test, a_failed_commit_restores_changed)
  {
    counted_transaction t (db.begin ());
    section s;
    s.reset (true, false, &t);

    t.backend ().fail_commit = true;
    EXPECT_THROW (t.commit (), vesk_test::backend_error);
    expect_flags (s, {1, 1, 0, 0});
  }

  TEST_F (section_test, callbacks_of_one_transaction_reach_each_section)
  {
    counted_transaction t (db.begin ());
    section a, b, c;
    a.reset (true, false, &t);
    b.reset (true, false, &t);
    c.reset (true, true, nullptr);
    EXPECT_EQ (t.registrations (), 2u);

    t.rollback ();
    expect_flags (a, {1, 1, 0, 0});
    expect_flags (b, {1, 1, 0, 0});
    expect_flags (c, {1, 1, 0, 0});

    // Disarmed by the rollback: a new transaction arms it again.
    counted_transaction u (db.begin ());
    a.reset (true, false, &u);
    EXPECT_EQ (u.registrations (), 1u);
    u.commit ();
    expect_flags (a, {1, 0, 0, 0});
  }

  TEST_F (section_test, user_data_survives_every_operation)
  {
    counted_transaction t (db.begin ());
    section s;
    s.user_data (0x1F);
    EXPECT_EQ (s.user_data (), 15u);
    EXPECT_EQ (byte_of (s) & 0xF0, 0xF0);
    expect_flags (s, {0, 0, 0, 0});

    s.load ();
    s.change ();
    s.unload ();
    s.reset (true, true, &t);
    EXPECT_EQ (s.user_data (), 15u);
    t.rollback ();
    EXPECT_EQ (s.user_data (), 15u);

    // The flags stay when the user data changes.
    s.user_data (6);
    EXPECT_EQ (s.user_data (), 6u);
    expect_flags (s, {1, 1, 0, 0});
  }

  TEST_F (section_test, assignment_copies_the_whole_byte)
  {
    counted_transaction t (db.begin ());
    section a;
    a.user_data (9);
    a.reset (true, false, &t);

    section b;
    b.user_data (2);
    b.change ();
    b = a;
    EXPECT_EQ (byte_of (b), byte_of (a));
    expect_flags (b, {1, 0, 1, 1});
    EXPECT_EQ (b.user_data (), 9u);

    section c (a);
    EXPECT_EQ (byte_of (c), byte_of (a));

    // Only the registered section hears of the commit.
    EXPECT_EQ (t.registrations (), 1u);
    t.commit ();
    expect_flags (a, {1, 0, 0, 0});
    expect_flags (b, {1, 0, 1, 1});
    expect_flags (c, {1, 0, 1, 1});

    // b and c are armed without a registration and are destroyed with no
    // current transaction: they just go.
    ASSERT_FALSE (vesk::transaction::has_current ());
  }

  TEST_F (section_test, destruction_unregisters_from_the_current_transaction)
  {
    counted_transaction t (db.begin ());
    section kept;
    kept.reset (true, false, &t);
    {
      section gone;
      gone.reset (true, false, &t);
      EXPECT_EQ (t.registrations (), 2u);
    }
    EXPECT_EQ (t.registrations (), 1u);

    // The rollback reaches only the section that is still alive.
    t.rollback ();
    expect_flags (kept, {1, 1, 0, 0});
  }

  TEST_F (section_test, destruction_with_another_transaction_current)
  {
    counted_transaction t (db.begin ());
    section s;
    s.reset (true, false, &t);
    vesk::transaction::reset_current ();

    {
      // Armed by assignment, then destroyed with a different transaction
      // current: the unregistration finds nothing there.
      counted_transaction u (db.begin ());
      u.callback_register ([] (unsigned short, void*, std::size_t) {}, &u);
      {
        section copy;
        copy = s;
      }
      EXPECT_EQ (u.registrations (), 1u);
      u.commit ();
    }

    vesk::transaction::current (t);
    EXPECT_EQ (t.registrations (), 1u);
    t.rollback ();
    expect_flags (s, {1, 1, 0, 0});
  }

  TEST_F (section_test, destruction_without_a_current_transaction)
  {
    counted_transaction t (db.begin ());
    section s;
    s.reset (true, false, &t);
    vesk::transaction::reset_current ();
    ASSERT_FALSE (vesk::transaction::has_current ());

    // A registered section destroyed while no transaction is current: the
    // destructor must not throw not_in_transaction (it would terminate
    // the program). The storage outlives the object so that the
    // transaction's later rollback, which still holds the registration,
    // touches live memory.
    alignas (section) unsigned char storage[sizeof (section)];
    section* p (new (storage) section (s));
    p->reset (true, false, nullptr);
    p->~section ();

    section* q (new (storage) section);
    q->reset (true, false, &t);
    q->~section ();

    vesk::transaction::current (t);
    t.rollback ();
    expect_flags (s, {1, 1, 0, 0});
  }
}
