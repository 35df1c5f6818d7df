// The skeleton backend keeps what a backend promises: commit keeps a
// transaction's statements and rollback drops them, each transaction holds
// its own connection, statements reach the tracer in effect.
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "skeleton.hpp"

namespace
{
  typedef std::vector<std::string> texts;

  struct recording_tracer: vesk::tracer
  {
    void
    execute (vesk::connection&, const char* text) override
    {
      lines.push_back (text);
    }

    texts lines;
  };

  TEST (skeleton, commit_keeps_and_rollback_drops)
  {
    vesk::skeleton::database db;
    {
      vesk::transaction t (db.begin ());
      db.execute ("INSERT 1");
      db.execute ("INSERT 2; trailing", 8);
      t.commit ();
    }
    {
      vesk::transaction t (db.begin ());
      db.execute ("INSERT 3");
      t.rollback ();
    }
    {
      vesk::transaction t (db.begin ());
      db.execute ("INSERT 4");
      // Destroyed while active: rolled back.
    }

    EXPECT_EQ (db.journal (), (texts {"INSERT 1", "INSERT 2"}));
    EXPECT_EQ (db.id (), vesk::skeleton::id_skeleton);
  }

  TEST (skeleton, transaction_holds_its_connection)
  {
    vesk::skeleton::database db;
    vesk::transaction t (db.begin ());
    vesk::connection& c (t.connection ());

    // The transaction's reference is the only one left.
    EXPECT_EQ (c._ref_count (), 1u);
    c.execute ("UPDATE");
    t.commit ();
    EXPECT_EQ (db.journal (), (texts {"UPDATE"}));
  }

  TEST (skeleton, statements_reach_the_tracer_in_effect)
  {
    vesk::skeleton::database db;
    recording_tracer for_db, for_conn, for_trans;
    db.tracer (for_db);

    vesk::transaction t (db.begin ());
    db.execute ("A");
    t.connection ().tracer (for_conn);
    db.execute ("B");
    t.tracer (for_trans);
    db.execute ("C");
    t.commit ();

    EXPECT_EQ (for_db.lines, (texts {"A"}));
    EXPECT_EQ (for_conn.lines, (texts {"B"}));
    EXPECT_EQ (for_trans.lines, (texts {"C"}));
  }

  // Each statement the tracer let go is counted, then reported as ended;
  // one that its execute stopped is neither run nor counted.
  TEST (skeleton, statements_end_in_executed_and_are_counted)
  {
    struct ending_tracer: recording_tracer
    {
      void
      execute (vesk::connection& c, const char* text) override
      {
        recording_tracer::execute (c, text);
        if (std::string (text) == "STOP")
          throw std::runtime_error ("stopped");
      }

      void
      executed (vesk::connection&, const vesk::execution& e) override
      {
        ended.push_back (e.text);
        EXPECT_EQ (e.rows, 0u);
        EXPECT_FALSE (e.error);
      }

      texts ended;
    };

    vesk::skeleton::database db;
    ending_tracer tr;
    vesk::transaction t (db.begin ());
    t.tracer (tr);
    db.execute ("A");
    EXPECT_THROW (db.execute ("STOP"), std::runtime_error);
    db.execute ("B");
    t.commit ();

    EXPECT_EQ (tr.lines, (texts {"A", "STOP", "B"}));
    EXPECT_EQ (tr.ended, (texts {"A", "B"}));
    EXPECT_EQ (db.statistics ().statements_executed (), 2u);
    EXPECT_EQ (db.journal (), (texts {"A", "B"}));
  }

  TEST (skeleton, threads_commit_on_connections_of_their_own)
  {
    vesk::skeleton::database db;
    const std::size_t threads (4), transactions (100);

    auto work = [&] (std::size_t k)
    {
      for (std::size_t i (0); i != transactions; ++i)
      {
        vesk::transaction t (db.begin ());
        db.execute (std::to_string (k));
        db.execute (std::to_string (k));
        t.commit ();
      }
    };

    std::vector<std::thread> ts;
    for (std::size_t k (0); k != threads; ++k)
      ts.emplace_back (work, k);
    for (std::thread& t: ts)
      t.join ();

    // A transaction's statements stay together in the journal.
    texts j (db.journal ());
    ASSERT_EQ (j.size (), 2 * threads * transactions);
    for (std::size_t i (0); i != j.size (); i += 2)
      EXPECT_EQ (j[i], j[i + 1]) << i;
  }
}
