// Transactions: the handle's state machine against a backend that can fail,
// the thread's current transaction, and the callback slots.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <vesk/connection.hpp>
#include <vesk/database.hpp>
#include <vesk/exceptions.hpp>
#include <vesk/tracer.hpp>
#include <vesk/transaction.hpp>

#include "skeleton.hpp"
#include "support/counting-allocator.hpp"
#include "support/noop-backend.hpp"
#include "support/test-backend.hpp"

namespace
{
  using vesk::transaction;
  using vesk_test::backend_error;
  using vesk_test::test_database;
  using vesk_test::test_transaction_impl;

  // Tests compare whole logs with ==, so a missing entry, an extra one or a wrong order all fail
  // the comparison.
  typedef std::vector<std::string> calls;

  // Exposes the callback machinery.
  struct probe: transaction
  {
    using transaction::transaction;
    using transaction::callback_find;
    using transaction::callback_call;
    using transaction::stack_callbacks_;
    using transaction::overflow_callbacks_;
    using transaction::free_callback_;
    using transaction::callback_count_;
  };

  // All bits set, the same value as transaction::max_callback_count. It can never be a slot index,
  // so it marks the end of the free list and an empty one.
  const std::size_t none (~static_cast<std::size_t> (0));

  // A registrant: its callback appends "<name>:<event>:<data>" to a log.
  struct registrant
  {
    // Not owned: the log must outlive every call of the callback. The registrant's own address
    // serves as its key, so a registered object must not move either.
    calls* log;
    std::string name;
    transaction* registered = nullptr; // cleared through the state pointer
  };

  // The key is cast back without a check, so only register this with the address of a registrant.
  // The event logged is the one being delivered, not the mask that was registered: "cb:2:7" is a
  // rollback (2) with data 7, even when the mask was event_all (3).
  void
  record (unsigned short event, void* key, std::size_t data)
  {
    registrant& r (*static_cast<registrant*> (key));
    r.log->push_back (r.name + ':' + std::to_string (event) + ':' +
                      std::to_string (data));
  }

  // The type differs from backend_error, so a test can tell which of the two exceptions came out
  // of commit ().
  void
  throw_from_callback (unsigned short, void*, std::size_t)
  {
    throw std::runtime_error ("callback failed");
  }

  // Never looks at its key, so the address of any object will do, such as the plain ints used by
  // some slot tests.
  void
  ignore (unsigned short, void*, std::size_t)
  {
  }

  struct transaction_test: ::testing::Test
  {
    // A new implementation on the test database, not yet handed over.
    test_transaction_impl*
    impl ()
    {
      // The raw pointer is handed straight to a transaction, which deletes it, also when its
      // constructor throws. Tests keep a copy only to set failure flags or to compare addresses.
      return new test_transaction_impl (db, db.conn (), db.log);
    }

    calls&
    log () {return db.log.calls;}

    registrant
    named (const std::string& n) {return registrant {&db.log.calls, n};}

    void
    TearDown () override
    {
      // A test that fails half-way must not leave the thread in a
      // transaction for the next one.
      transaction::reset_current ();
    }

    test_database db;
  };
}

TEST_F (transaction_test, empty_handle_is_finalized)
{
  // A default-constructed handle has no implementation and counts as finalized, so both ways of
  // finishing are refused with an exception.
  transaction t;
  EXPECT_TRUE (t.finalized ());
  EXPECT_THROW (t.commit (), vesk::transaction_already_finalized);
  EXPECT_THROW (t.rollback (), vesk::transaction_already_finalized);
  EXPECT_FALSE (transaction::has_current ());
}

TEST_F (transaction_test, commit_and_rollback_end_the_transaction)
{
  for (bool commit: {true, false})
  {
    SCOPED_TRACE (commit ? "commit" : "rollback");
    log ().clear ();
    {
      transaction t (impl ());
      EXPECT_FALSE (t.finalized ());
      ASSERT_TRUE (transaction::has_current ());
      EXPECT_EQ (&transaction::current (), &t);
      EXPECT_EQ (&t.database (), &db);
      EXPECT_EQ (&t.connection (), &db.conn ());
      EXPECT_EQ (&t.connection (db), &db.conn ());

      if (commit)
        t.commit ();
      else
        t.rollback ();

      EXPECT_TRUE (t.finalized ());
      EXPECT_FALSE (transaction::has_current ());
      EXPECT_THROW (t.commit (), vesk::transaction_already_finalized);
      EXPECT_THROW (t.rollback (), vesk::transaction_already_finalized);
    }
    // Read after the block, so that the destructor has run: it adds "delete" but no second
    // "rollback", because the handle was already finalized.
    EXPECT_EQ (log (), (calls {"start", commit ? "commit" : "rollback",
                               "delete"}));
  }
}

TEST_F (transaction_test, destructor_rolls_back_and_drops_the_backend_error)
{
  registrant r (named ("cb"));
  {
    // The flag is set through the raw pointer before the handle takes over, since the rollback
    // only happens in the destructor, where the test has no chance to step in.
    test_transaction_impl* i (impl ());
    i->fail_rollback = true;
    transaction t (i);
    t.callback_register (&record, &r, transaction::event_all, 7,
                         &r.registered);
    // Set by hand, because registering does not write through the state pointer. Without it the
    // field would still hold its initial null, and the check after the block would prove nothing.
    r.registered = &t;
  }
  // The rollback is logged and then fails; the callback still gets event 2 with data 7, and the
  // implementation is deleted last. The error does not leave the destructor, or the test would end
  // here with an exception.
  EXPECT_EQ (log (), (calls {"start", "rollback", "cb:2:7", "delete"}));
  EXPECT_EQ (r.registered, nullptr);
  EXPECT_FALSE (transaction::has_current ());
}

TEST_F (transaction_test, second_current_transaction_is_refused)
{
  transaction first (impl ());
  // The counter is shared by all implementations, so the tests compare against a starting value
  // rather than an absolute number.
  std::size_t deleted (test_transaction_impl::deleted_count ());

  // No destructor runs for a handle whose constructor throws, so the constructor itself has to
  // delete the implementation; the count going up by one shows that it does.
  EXPECT_THROW (transaction second (impl ()), vesk::already_in_transaction);
  EXPECT_EQ (test_transaction_impl::deleted_count (), deleted + 1);
  EXPECT_EQ (&transaction::current (), &first);
  EXPECT_EQ (log (), (calls {"start", "delete"})); // never started

  // reset () leaves the implementation installed but not started.
  transaction other;
  test_transaction_impl* i (impl ());
  EXPECT_THROW (other.reset (i), vesk::already_in_transaction);
  EXPECT_TRUE (other.finalized ());
  EXPECT_EQ (&other.implementation (), i);
  EXPECT_EQ (&transaction::current (), &first);
  // Still only the one deletion from the refused constructor: the handle given to reset () exists,
  // so it keeps the implementation instead of deleting it.
  EXPECT_EQ (test_transaction_impl::deleted_count (), deleted + 1);
}

TEST_F (transaction_test, handle_that_is_not_made_current)
{
  transaction t (impl (), false);
  EXPECT_FALSE (t.finalized ());
  EXPECT_FALSE (transaction::has_current ());
  EXPECT_THROW (db.execute ("SELECT 1"), vesk::not_in_transaction);
  // The missing transaction is noticed before the statement gets to the connection, so nothing was
  // executed.
  EXPECT_TRUE (db.conn ().executed.empty ());

  // Another handle may be current meanwhile, and stays so.
  transaction u (impl ());
  EXPECT_EQ (db.execute ("SELECT 1"), 8u);
  // Finishing a handle that is not the current one must leave the thread's pointer alone; here u
  // stays current.
  t.commit ();
  EXPECT_EQ (&transaction::current (), &u);

  // current (t) makes any handle current, even a finalized one.
  transaction::current (t);
  EXPECT_EQ (&transaction::current (), &t);
  transaction::reset_current ();
  EXPECT_FALSE (transaction::has_current ());
  EXPECT_THROW (transaction::current (), vesk::not_in_transaction);
}

TEST_F (transaction_test, failed_start)
{
  std::size_t deleted (test_transaction_impl::deleted_count ());
  test_transaction_impl* i (impl ());
  i->fail_start = true;
  EXPECT_THROW (transaction t (i), backend_error);
  EXPECT_EQ (test_transaction_impl::deleted_count (), deleted + 1);
  EXPECT_FALSE (transaction::has_current ());

  // With true, a failed start must not leave the handle behind as current; with false it was never
  // to become current. In both cases the handle keeps the implementation but reports itself as
  // finalized.
  for (bool make_current: {true, false})
  {
    SCOPED_TRACE (make_current);
    transaction t;
    i = impl ();
    i->fail_start = true;
    EXPECT_THROW (t.reset (i, make_current), backend_error);
    EXPECT_TRUE (t.finalized ());
    EXPECT_EQ (&t.implementation (), i);
    EXPECT_FALSE (transaction::has_current ());
  }
}

TEST_F (transaction_test, failed_commit_or_rollback_runs_the_rollback_callbacks)
{
  vesk::tracer& tr (vesk::stderr_tracer);

  for (bool commit: {true, false})
  {
    SCOPED_TRACE (commit ? "commit" : "rollback");
    // The handle of the previous round logs its "delete" at the end of that round, after the log
    // was compared, so the log has to be emptied here.
    log ().clear ();
    registrant on_commit (named ("c")), on_rollback (named ("r"));

    test_transaction_impl* i (impl ());
    // Both flags are set so that the same setup serves both rounds; only the call made in a round
    // meets its failure.
    i->fail_commit = i->fail_rollback = true;
    transaction t (i);
    t.tracer (tr);
    t.callback_register (&record, &on_commit, transaction::event_commit, 1,
                         &on_commit.registered);
    t.callback_register (&record, &on_rollback, transaction::event_rollback,
                         2, &on_rollback.registered);
    on_commit.registered = on_rollback.registered = &t;

    // A try block rather than EXPECT_THROW, because the message is checked too: it shows that the
    // error of the operation asked for gets through.
    try
    {
      if (commit)
        t.commit ();
      else
        t.rollback ();
      ADD_FAILURE () << "backend_error expected";
    }
    catch (const backend_error& e)
    {
      EXPECT_STREQ (e.what (), commit ? "commit failed" : "rollback failed");
    }

    EXPECT_TRUE (t.finalized ());
    EXPECT_FALSE (transaction::has_current ());
    EXPECT_EQ (db.conn ().transaction_tracer (), nullptr);
    // The commit callback is not called, yet its state is cleared: clearing covers every slot in
    // use, whichever event is delivered.
    EXPECT_EQ (on_commit.registered, nullptr);
    EXPECT_EQ (on_rollback.registered, nullptr);
    // A failed commit is delivered as event 2, so "r:2:2" appears in both rounds and "c" in
    // neither. There is no "delete" yet, as t is still in scope.
    EXPECT_EQ (log (), (calls {"start", commit ? "commit" : "rollback",
                               "r:2:2"}));
  }
}

TEST_F (transaction_test, throwing_callback_cannot_replace_the_backend_error)
{
  registrant before (named ("before")), after (named ("after"));
  test_transaction_impl* i (impl ());
  i->fail_commit = true;
  probe t (i);
  t.callback_register (&record, &before);
  // The key is never used by this callback; the address of t merely differs from the other keys.
  t.callback_register (&throw_from_callback, &t);
  t.callback_register (&record, &after);

  EXPECT_THROW (t.commit (), backend_error);
  // The backend error is already on its way out, so the callback's exception is dropped and the
  // calls go on: "after" still runs. The defaults when registering are event_all and data 0, hence
  // the ":0".
  EXPECT_EQ (log (), (calls {"start", "commit", "before:2:0", "after:2:0"}));
  EXPECT_EQ (t.callback_count_, 0u);
}

TEST_F (transaction_test, throwing_callback_after_a_successful_commit)
{
  registrant before (named ("before")), after (named ("after"));
  probe t (impl ());
  t.callback_register (&record, &before);
  t.callback_register (&throw_from_callback, &t);
  t.callback_register (&record, &after);

  // With no backend error to protect, the callback's exception reaches the caller and ends the
  // calls, so "after" is not run. The commit itself has taken place: a throw from commit () does
  // not by itself mean that the work was undone.
  EXPECT_THROW (t.commit (), std::runtime_error);
  EXPECT_TRUE (t.finalized ());
  EXPECT_FALSE (transaction::has_current ());
  EXPECT_EQ (log (), (calls {"start", "commit", "before:1:0"}));
  EXPECT_EQ (t.callback_count_, 3u); // the slots were not emptied
}

TEST_F (transaction_test, reset_rolls_back_before_starting_the_next)
{
  registrant r (named ("cb"));
  transaction t (impl ());
  t.callback_register (&record, &r, transaction::event_rollback, 3);

  test_transaction_impl* next (impl ());
  t.reset (next);
  // The old transaction is finished completely, callbacks and deletion included, before the next
  // one starts. The second "start" must come last, since both use the same connection.
  EXPECT_EQ (log (), (calls {"start", "rollback", "cb:2:3", "delete",
                             "start"}));
  EXPECT_FALSE (t.finalized ());
  EXPECT_EQ (&t.implementation (), next);
  EXPECT_EQ (&transaction::current (), &t);

  // A failed rollback of the old implementation: reset throws, and the new
  // implementation is not kept.
  static_cast<test_transaction_impl&> (t.implementation ()).fail_rollback =
    true;
  std::size_t deleted (test_transaction_impl::deleted_count ());
  EXPECT_THROW (t.reset (impl ()), backend_error);
  EXPECT_EQ (test_transaction_impl::deleted_count (), deleted + 1);
  // The handle still holds the old implementation, now finalized, and the one that was passed in
  // has been deleted. The caller must not touch its pointer after such a throw.
  EXPECT_EQ (&t.implementation (), next);
  EXPECT_TRUE (t.finalized ());
  EXPECT_FALSE (transaction::has_current ());
}

namespace
{
  // Records the transaction tracer that the backend sees when it finishes.
  struct observing_impl: test_transaction_impl
  {
    using test_transaction_impl::test_transaction_impl;

    void
    commit () override
    {
      // Read before the base class finishes, so it captures what the backend finds on entry.
      seen = connection_->transaction_tracer ();
      test_transaction_impl::commit ();
    }

    void
    rollback () override
    {
      seen = connection_->transaction_tracer ();
      test_transaction_impl::rollback ();
    }

    // Starts as a tracer that the test never installs, so a null found later proves that the
    // override ran and saw no tracer.
    vesk::tracer* seen = &vesk::stderr_full_tracer;
  };
}

TEST_F (transaction_test, tracer_ends_before_the_backend_finishes)
{
  for (bool commit: {true, false})
  {
    SCOPED_TRACE (commit ? "commit" : "rollback");
    observing_impl* i (new observing_impl (db, db.conn (), db.log));
    transaction t (i);

    t.tracer (vesk::stderr_tracer);
    EXPECT_EQ (t.tracer (), &vesk::stderr_tracer);
    EXPECT_EQ (db.conn ().transaction_tracer (), &vesk::stderr_tracer);
    t.tracer (nullptr);
    EXPECT_EQ (t.tracer (), nullptr);
    // Put back after the null check, so that there is a tracer for commit or rollback to remove.
    t.tracer (&vesk::stderr_tracer);

    if (commit)
      t.commit ();
    else
      t.rollback ();
    // The implementation lives until t is destroyed, so i may still be read after the transaction
    // has finished.
    EXPECT_EQ (i->seen, nullptr);
    EXPECT_EQ (db.conn ().transaction_tracer (), nullptr);
  }
}

TEST_F (transaction_test, contract_assertions)
{
  // EXPECT_DEATH runs its statement in a child process, so the failed assertions leave the handles
  // in this process as they were. The expected text is a regular expression, which is why the bars
  // of || are escaped below.
  transaction t;
  EXPECT_DEATH (t.reset (nullptr), "assertion failed: impl != 0");
  EXPECT_DEATH (transaction u (nullptr), "assertion failed: impl != 0");

  test_database other;
  transaction u (impl ());
  EXPECT_DEATH (u.connection (other),
                "assertion failed: db == 0 \\|\\| db == &database_");
  // The statement goes through the current transaction, u, which belongs to db and not to other.
  EXPECT_DEATH (other.execute ("SELECT 1"),
                "assertion failed: db == 0 \\|\\| db == &database_");
}

// Each thread has its own current transaction.
TEST (transaction_threads, current_transaction_is_per_thread)
{
  // The skeleton backend: a connection per transaction, safe on any
  // thread.
  vesk::skeleton::database main_db;
  // Stays open on the main thread for the whole test; the workers must neither see it nor clear
  // it.
  transaction main_t (main_db.begin ());

  // Two meeting points for the workers: started holds them until both have a transaction open,
  // checked until both have compared the current one. Neither commits while the other is still
  // comparing.
  std::atomic<int> started (0), checked (0);
  std::atomic<bool> ok[2] = {{false}, {false}};

  auto run = [&] (int n) {
    vesk::skeleton::database db;
    bool good (!transaction::has_current ());
    {
      transaction t (db.begin ());
      ++started;
      while (started != 2)
        std::this_thread::yield ();

      good = good && &transaction::current () == &t;
      ++checked;
      while (checked != 2)
        std::this_thread::yield ();

      // Committing here clears this thread's pointer only.
      t.commit ();
      good = good && !transaction::has_current ();
    }
    // Results go into one slot per thread and are tested after the joins, which also keeps the
    // locals captured by reference alive long enough.
    ok[n] = good;
  };

  std::thread a (run, 0), b (run, 1);
  a.join ();
  b.join ();

  EXPECT_TRUE (ok[0]);
  EXPECT_TRUE (ok[1]);
  EXPECT_EQ (&transaction::current (), &main_t);
}

// Callback slots.

TEST (transaction_callbacks, calls_in_slot_order_with_the_event)
{
  for (unsigned short event: {transaction::event_commit,
                              transaction::event_rollback})
  {
    SCOPED_TRACE (event);
    calls log;
    registrant c {&log, "c"}, r {&log, "r"}, a {&log, "a"}, z {&log, "z"};
    // The callback slots work without an implementation, so these tests drive callback_call
    // directly on an empty handle.
    probe t;
    t.callback_register (&record, &c, transaction::event_commit, 1,
                         &c.registered);
    t.callback_register (&record, &r, transaction::event_rollback, 2,
                         &r.registered);
    t.callback_register (&record, &a, transaction::event_all, 3,
                         &a.registered);
    t.callback_register (&record, &z, 0x4, 4, &z.registered); // no match
    c.registered = r.registered = a.registered = z.registered = &t;

    t.callback_call (event);
    // The last number is the data, not the mask: "a:1:3" is event 1 with data 3. The mask 0x4
    // shares no bit with 1 or 2, so z is called for neither event.
    EXPECT_EQ (log, event == transaction::event_commit
               ? (calls {"c:1:1", "a:1:3"})
               : (calls {"r:2:2", "a:2:3"}));

    // Every slot in use had its state cleared, called or not.
    EXPECT_EQ (c.registered, nullptr);
    EXPECT_EQ (r.registered, nullptr);
    EXPECT_EQ (a.registered, nullptr);
    EXPECT_EQ (z.registered, nullptr);

    EXPECT_EQ (t.callback_count_, 0u);
    EXPECT_EQ (t.free_callback_, none);
  }
}

namespace
{
  // Checks, when called, that the state of every registrant in use was
  // cleared before the first call.
  struct state_checker
  {
    std::vector<registrant*> all;
    bool all_cleared = true;
  };

  void
  check_states (unsigned short, void* key, std::size_t)
  {
    state_checker& c (*static_cast<state_checker*> (key));
    for (registrant* r: c.all)
      c.all_cleared = c.all_cleared && r->registered == nullptr;
  }
}

TEST (transaction_callbacks, states_are_cleared_before_any_call)
{
  calls log;
  registrant later {&log, "later"}, freed {&log, "freed"},
    middle {&log, "middle"};
  state_checker checker;
  // Only later is watched. It is registered for rollback, so a commit never calls it, but its slot
  // is in use and must be cleared before the checker, in slot 0, runs.
  checker.all = {&later};

  probe t;
  t.callback_register (&check_states, &checker);
  t.callback_register (&record, &freed, transaction::event_all, 0,
                       &freed.registered);
  t.callback_register (&record, &middle);
  t.callback_register (&record, &later, transaction::event_rollback, 0,
                       &later.registered);
  later.registered = freed.registered = &t;

  t.callback_unregister (&freed); // a free slot's state is left alone
  EXPECT_EQ (freed.registered, &t); // unregister does not write either

  t.callback_call (transaction::event_commit);
  EXPECT_TRUE (checker.all_cleared);
  EXPECT_EQ (later.registered, nullptr);
  EXPECT_EQ (freed.registered, &t);
  // The checker logs nothing, freed was withdrawn, and later does not match the commit event.
  EXPECT_EQ (log, (calls {"middle:1:0"}));
}

// States come into the slots by every path: a reused free slot, an update,
// and a handle whose slots were emptied by an earlier call.
TEST (transaction_callbacks, states_are_cleared_whichever_way_they_came)
{
  calls log;
  registrant a {&log, "a"}, b {&log, "b"}, c {&log, "c"};
  probe t;
  t.callback_register (&record, &a);
  t.callback_register (&record, &b);
  t.callback_unregister (&a);
  t.callback_register (&record, &c, transaction::event_all, 0, &c.registered);
  c.registered = &t;
  EXPECT_EQ (t.callback_find (&c), 0u); // the freed slot
  t.callback_call (transaction::event_commit);
  EXPECT_EQ (c.registered, nullptr);

  t.callback_register (&record, &a);
  t.callback_call (transaction::event_commit);
  t.callback_register (&record, &b);
  // Registered without a state, so the pointer comes from the update alone.
  t.callback_update (&b, transaction::event_all, 0, &b.registered);
  b.registered = &t;
  t.callback_call (transaction::event_rollback);
  EXPECT_EQ (b.registered, nullptr);
  // c precedes b because it took over slot 0, which a had freed. After a call the slots start
  // again from 0.
  EXPECT_EQ (log, (calls {"c:1:0", "b:1:0", "a:1:0", "b:2:0"}));
}

TEST (transaction_callbacks, stack_and_overflow_slots)
{
  calls log;
  // Filled completely before any address is taken, since push_back may move the elements that keys
  // and states point to.
  std::vector<registrant> rs;
  for (int i (0); i != 21; ++i)
    rs.push_back (registrant {&log, std::to_string (i)});

  probe t;
  for (int i (0); i != 20; ++i)
    t.callback_register (&record, &rs[i]);
  EXPECT_EQ (t.callback_count_, 20u);
  EXPECT_TRUE (t.overflow_callbacks_.empty ());

  t.callback_register (&record, &rs[20], transaction::event_all, 20);
  EXPECT_EQ (t.callback_count_, 21u);
  ASSERT_EQ (t.overflow_callbacks_.size (), 1u);
  EXPECT_EQ (t.overflow_callbacks_[0].key, &rs[20]);
  EXPECT_EQ (t.callback_find (&rs[20]), 20u);

  // Withdrawing the highest slot lowers the count instead of putting the slot on the free list, so
  // the overflow sequence shrinks with it.
  t.callback_unregister (&rs[20]);
  EXPECT_EQ (t.callback_count_, 20u);
  EXPECT_TRUE (t.overflow_callbacks_.empty ());

  // Found in the overflow sequence by the linear scan too.
  t.callback_register (&record, &rs[20], transaction::event_all, 0,
                       &rs[20].registered);
  rs[20].registered = &t;
  // Takes slot 21, so that rs[20] is no longer the highest slot. That one is tried first, and a
  // search would otherwise end there without scanning.
  t.callback_register (&ignore, &t);
  EXPECT_EQ (t.callback_find (&rs[20]), 20u);
  EXPECT_EQ (t.callback_find (&rs[3]), 3u);

  // The calls run over both, in index order.
  t.callback_call (transaction::event_commit);
  // 21 entries from 22 slots: the last one holds ignore, which logs nothing.
  ASSERT_EQ (log.size (), 21u);
  EXPECT_EQ (log.front (), "0:1:0");
  EXPECT_EQ (log.back (), "20:1:0");
  EXPECT_EQ (rs[20].registered, nullptr);

  // The overflow storage stays allocated for the next registrations.
  EXPECT_TRUE (t.overflow_callbacks_.empty ());
  EXPECT_GE (t.overflow_callbacks_.capacity (), 2u);
  t.callback_register (&ignore, &t);
  EXPECT_EQ (t.callback_find (&t), 0u);
  EXPECT_EQ (t.callback_count_, 1u);
}

TEST (transaction_callbacks, free_slots_are_reused_most_recent_first)
{
  calls log;
  registrant r[6] = {{&log, "0"}, {&log, "1"}, {&log, "2"}, {&log, "3"},
                     {&log, "4"}, {&log, "5"}};
  probe t;
  for (int i (0); i != 4; ++i)
    t.callback_register (&record, &r[i]);

  // Free slots form a list inside the slots themselves: event 0 marks a slot as free and its key
  // holds the index of the next free one. After freeing 1 and then 2, free_callback_ is 2, slot 2
  // points to 1, and slot 1 holds the end mark.
  t.callback_unregister (&r[1]);
  t.callback_unregister (&r[2]);
  EXPECT_EQ (t.stack_callbacks_[1].event, 0);
  EXPECT_EQ (t.free_callback_, 2u);
  EXPECT_EQ (t.stack_callbacks_[2].key, reinterpret_cast<void*> (1));
  EXPECT_EQ (t.stack_callbacks_[1].key, reinterpret_cast<void*> (none));
  EXPECT_EQ (t.callback_find (&r[1]), 4u); // not found: the count

  t.callback_register (&record, &r[4]);
  t.callback_register (&record, &r[5]);
  EXPECT_EQ (t.callback_find (&r[4]), 2u);
  EXPECT_EQ (t.callback_find (&r[5]), 1u);
  EXPECT_EQ (t.callback_count_, 4u);
  EXPECT_EQ (t.free_callback_, none);

  t.callback_call (transaction::event_rollback);
  // Calls follow the slots, not the order of registration: r[4] took slot 2 and r[5] slot 1, so
  // the order is 0, 5, 4, 3.
  EXPECT_EQ (log, (calls {"0:2:0", "5:2:0", "4:2:0", "3:2:0"}));
}

TEST (transaction_callbacks, withdrawing_the_highest_keeps_the_free_list)
{
  int k[4];
  probe t;
  for (int& x: k)
    t.callback_register (&ignore, &x);

  t.callback_unregister (&k[2]);
  // Slot 3 is the highest, so the count drops from 4 to 3 and the list is left alone. The count
  // must not drop further to 2, or the list would lead to a slot outside the counted range.
  t.callback_unregister (&k[3]);
  EXPECT_EQ (t.callback_count_, 3u); // slot 2 is free but stays counted
  EXPECT_EQ (t.free_callback_, 2u);

  t.callback_register (&ignore, &k[3]);
  EXPECT_EQ (t.callback_find (&k[3]), 2u);
  EXPECT_EQ (t.callback_count_, 3u);

  t.callback_unregister (&k[0]); // an unknown key changes nothing after
  // The key in slot 0 was overwritten by the list link, so the second call finds nothing. Freeing
  // the slot twice would link it to itself.
  t.callback_unregister (&k[0]);
  EXPECT_EQ (t.free_callback_, 0u);
  EXPECT_EQ (t.callback_count_, 3u);
}

TEST (transaction_callbacks, duplicate_keys)
{
  calls log;
  registrant a {&log, "a"}, b {&log, "b"}, c {&log, "c"};
  probe t;
  t.callback_register (&record, &a, transaction::event_all, 1);
  t.callback_register (&record, &b);
  t.callback_register (&record, &a, transaction::event_all, 2);
  EXPECT_EQ (t.callback_find (&a), 2u); // the highest slot first

  // c takes slot 3 and is now the highest, so the search for a falls through to the scan from
  // index 0.
  t.callback_register (&record, &c);
  EXPECT_EQ (t.callback_find (&a), 0u); // otherwise the lowest index

  // Withdraws one registration only, the one that a search finds; the other, in slot 2 with data
  // 2, stays and is called.
  t.callback_unregister (&a);
  EXPECT_EQ (t.callback_find (&a), 2u);
  t.callback_call (transaction::event_commit);
  EXPECT_EQ (log, (calls {"b:1:0", "a:1:2", "c:1:0"}));
}

TEST (transaction_callbacks, update)
{
  calls log;
  registrant a {&log, "a"}, b {&log, "b"}, unknown {&log, "x"};
  probe t;
  // The result for an unknown key is the count, here 0, so an index only means something when it
  // is below callback_count_.
  EXPECT_EQ (t.callback_find (&a), 0u); // no slots at all

  t.callback_register (&record, &a, transaction::event_commit, 1);
  t.callback_register (&record, &b, transaction::event_commit, 2);

  t.callback_update (&unknown, transaction::event_all, 9, &unknown.registered);
  EXPECT_EQ (t.callback_count_, 2u);
  for (std::size_t i (0); i != 2; ++i)
  {
    EXPECT_EQ (t.stack_callbacks_[i].event, transaction::event_commit);
    EXPECT_EQ (t.stack_callbacks_[i].state, nullptr);
  }

  a.registered = &t;
  t.callback_update (&a, transaction::event_rollback, 5, &a.registered);
  EXPECT_EQ (a.registered, &t); // update does not write through state
  t.callback_call (transaction::event_rollback);
  // b is still registered for commit only, so the rollback reaches just a, with the new data 5.
  EXPECT_EQ (log, (calls {"a:2:5"}));
  EXPECT_EQ (a.registered, nullptr);
}

TEST (transaction_callbacks, failed_growth_registers_nothing)
{
  int k[21];
  probe t;
  for (int i (0); i != 20; ++i)
    t.callback_register (&ignore, &k[i]);

  // The 20 slots inside the handle are full, so the next registration has to allocate overflow
  // storage, and that is the allocation that fails.
  vesk_test::fail_next_allocation ();
  EXPECT_THROW (t.callback_register (&ignore, &k[20]), std::bad_alloc);
  vesk_test::fail_at = 0;
  EXPECT_EQ (t.callback_count_, 20u);
  EXPECT_TRUE (t.overflow_callbacks_.empty ());
  // Equal to the count, which means not found.
  EXPECT_EQ (t.callback_find (&k[20]), 20u);
}

TEST (transaction_callbacks, constants)
{
  EXPECT_EQ (transaction::event_commit, 1);
  EXPECT_EQ (transaction::event_rollback, 2);
  // The events are bits, and event_all is 1 | 2, so a registered mask can be tested against the
  // event being delivered.
  EXPECT_EQ (transaction::event_all, 3);
  EXPECT_EQ (transaction::stack_callback_count, 20u);
  EXPECT_EQ (transaction::max_callback_count, none);
}

// A begin + commit cycle allocates nothing beyond what the backend allocates
// (the no-op backend recycles its implementation object).
TEST (transaction_allocations, begin_commit_cycle_allocates_nothing)
{
  vesk_test::noop_database db;
  int keys[20];

  // Without this the first begin () below would have nothing to reuse, and its allocation would be
  // counted.
  delete db.begin (); // leaves a recycled implementation behind

  // 20 callbacks exactly fill the slots inside the handle; one more would need overflow storage
  // and so allocate.
  for (std::size_t callbacks: {0, 20})
  {
    SCOPED_TRACE (callbacks);
    // Read after SCOPED_TRACE, so that building the trace message is not counted.
    std::size_t before (vesk_test::allocations);
    for (int round (0); round != 3; ++round)
    {
      transaction t (db.begin ());
      for (std::size_t i (0); i != callbacks; ++i)
        t.callback_register (&ignore, &keys[i]);
      t.commit ();
    }
    EXPECT_EQ (vesk_test::allocations - before, 0u);
  }
}
