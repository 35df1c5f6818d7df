// Transactions on real data: commit, rollback, failure states, callbacks.
#include <vector>

#include <vesk/exceptions.hpp>

#include "conformance/fixture.hpp"

namespace vesk_conformance
{
  namespace
  {
    // What the transaction's callbacks were told, in call order.
    struct callback_log
    {
      std::vector<unsigned short> events;
      // Set by a test that hands its address to callback_register, which is then expected to null
      // it when the transaction ends. Other tests leave it null.
      vesk::transaction* state = nullptr;

      // Static, so that it fits a plain function pointer; the log comes back through key. The log
      // must therefore outlive the transaction it is registered with.
      static void
      record (unsigned short event, void* key, std::size_t)
      {
        static_cast<callback_log*> (key)->events.push_back (event);
      }
    };

    typedef conformance transaction_conformance;

    TEST_F (transaction_conformance, committed_rows_survive_reopening)
    {
      person ada (make_person (1));
      {
        // The inner scope closes this database before the next one opens, so the row read below
        // comes from storage and not from a connection still open.
        std::unique_ptr<vesk::database> db (open_with_tables ());
        vesk::transaction t (db->begin ());
        ASSERT_TRUE (b.insert (ada, col_person));
        t.commit ();
      }

      std::unique_ptr<vesk::database> db (b.open (name));
      person p;
      ASSERT_TRUE (load (*db, 1, p));
      EXPECT_EQ (p, ada);
    }

    TEST_F (transaction_conformance, rollback_and_destruction_discard_changes)
    {
      std::unique_ptr<vesk::database> db (open_with_tables ());
      {
        vesk::transaction t (db->begin ());
        ASSERT_TRUE (b.insert (make_person (1), col_person));
        t.rollback ();
        // Finalized at once, not on leaving the scope: the thread has no current transaction from
        // here on, and the next begin is accepted.
        EXPECT_TRUE (t.finalized ());
        EXPECT_FALSE (vesk::transaction::has_current ());
      }
      {
        vesk::transaction t (db->begin ());
        ASSERT_TRUE (b.insert (make_person (2), col_person));
        // Destroyed while active: rolled back.
      }

      person p;
      EXPECT_FALSE (load (*db, 1, p));
      EXPECT_FALSE (load (*db, 2, p));
    }

    TEST_F (transaction_conformance, finished_and_second_ones_are_refused)
    {
      std::unique_ptr<vesk::database> db (open_with_tables ());

      EXPECT_THROW (db->execute ("DELETE FROM person"),
                    vesk::not_in_transaction);

      vesk::transaction t (db->begin ());
      // The refusal must not disturb the transaction already running, so the next line checks that
      // t is still the current one.
      EXPECT_THROW (vesk::transaction (db->begin ()),
                    vesk::already_in_transaction);
      EXPECT_EQ (&vesk::transaction::current (), &t);

      t.commit ();
      EXPECT_THROW (t.commit (), vesk::transaction_already_finalized);
      EXPECT_THROW (t.rollback (), vesk::transaction_already_finalized);
      EXPECT_FALSE (vesk::transaction::has_current ());

      // The connection is free for the next transaction.
      vesk::transaction u (db->begin ());
      // No row is expected because none was inserted; what counts is that the statement runs at
      // all after the refusals above.
      EXPECT_EQ (db->execute ("DELETE FROM person"), 0u);
      u.commit ();
    }

    TEST_F (transaction_conformance, callbacks_learn_the_outcome)
    {
      std::unique_ptr<vesk::database> db (open_with_tables ());

      struct row
      {
        bool commit;
        unsigned short mask;
        std::vector<unsigned short> expected;
      };

      // The mask selects the events a callback hears of. The last two rows mask for the outcome
      // that does not happen, so a commit with event_rollback leaves the log empty.
      const row rows[] = {
        {true, vesk::transaction::event_all, {vesk::transaction::event_commit}},
        {false, vesk::transaction::event_all,
         {vesk::transaction::event_rollback}},
        {true, vesk::transaction::event_rollback, {}},
        {false, vesk::transaction::event_commit, {}}};

      for (const row& r: rows)
      {
        SCOPED_TRACE (std::string (r.commit ? "commit" : "rollback") +
                      " with mask " + std::to_string (r.mask));

        callback_log log;
        vesk::transaction t (db->begin ());
        // Made non-null first, so that finding it null afterwards proves the transaction cleared
        // it. That is expected in the last two rows too, where no event is delivered.
        log.state = &t;
        t.callback_register (&callback_log::record, &log, r.mask, 0,
                             &log.state);
        ASSERT_TRUE (b.insert (make_person (1), col_person));

        if (r.commit)
          t.commit ();
        else
          t.rollback ();

        EXPECT_EQ (log.events, r.expected);
        EXPECT_EQ (log.state, nullptr);

        // Allowed while t is in scope because t is finalized. Deleting the committed row lets the
        // next round insert id 1 again.
        vesk::transaction c (db->begin ());
        db->execute ("DELETE FROM person");
        c.commit ();
      }
    }

    TEST_F (transaction_conformance, failed_commit_rolls_back_and_reports)
    {
      std::unique_ptr<vesk::database> db (open_with_tables ());

      // Declared outside the block, so it is still there when the transaction is destroyed.
      callback_log log;
      {
        vesk::transaction t (db->begin ());
        t.callback_register (&callback_log::record, &log);

        // Team 99 does not exist: the check is deferred to the commit.
        ASSERT_TRUE (b.insert (make_person (1, "Ada", "Lovelace", 36, 9.5, 99),
                               col_person));
        // The insert itself succeeded, so the broken reference shows up here, as an exception from
        // commit.
        EXPECT_THROW (t.commit (), vesk::database_exception);

        EXPECT_TRUE (t.finalized ());
        EXPECT_FALSE (vesk::transaction::has_current ());
        // One event, and it is the rollback: a callback learns what happened to the data, not
        // which method the caller used.
        EXPECT_EQ (log.events,
                   std::vector<unsigned short> {
                     vesk::transaction::event_rollback});
      }

      // Nothing of the failed transaction stayed, and the connection works.
      person p;
      EXPECT_FALSE (load (*db, 1, p));

      vesk::transaction t (db->begin ());
      // Id 1 again: the insert would return false if the failed transaction had left its row
      // behind.
      EXPECT_TRUE (b.insert (make_person (1), col_person));
      t.commit ();
      EXPECT_TRUE (load (*db, 1, p));
    }
  }
}
