// A database's statistics: the executions (with or without a tracer), the
// cached queries, the pool's acquisitions, waits and timeouts, and the runs
// again of vesk::transact.
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <vesk/connection-pool.hpp>
#include <vesk/details/shared-ptr.hpp>
#include <vesk/exceptions.hpp>
#include <vesk/statistics.hpp>
#include <vesk/tracer.hpp>
#include <vesk/transact.hpp>

#include "conformance/fixture.hpp"

namespace vesk_conformance
{
  namespace
  {
    using std::chrono::milliseconds;

    struct counting_tracer: vesk::tracer
    {
      void
      execute (vesk::connection&, const char*) override {++started;}

      void
      executed (vesk::connection&, const vesk::execution&) override {++ended;}

      std::uint64_t started = 0;
      std::uint64_t ended = 0;
    };

    typedef conformance statistics_conformance;

    TEST_F (statistics_conformance, executions_count_with_and_without_a_tracer)
    {
      std::unique_ptr<vesk::database> db (open_with_tables ());
      const vesk::statistics& s (db->statistics ());

      auto work = [this, &db] ()
      {
        vesk::transaction t (db->begin ());
        EXPECT_TRUE (b.insert (make_person (1), col_first));
        db->execute ("UPDATE person SET age = 3");
        EXPECT_EQ (b.query (b.columns ().id == 1LL).size (), 1u);
        db->execute ("DELETE FROM person");
        t.commit ();
      };

      counting_tracer tr;
      db->tracer (tr);
      std::uint64_t before (s.statements_executed ());
      work ();
      std::uint64_t traced (s.statements_executed () - before);
      db->tracer (nullptr);

      // Each execution that a tracer hears of is counted, and counted the
      // same with no tracer set.
      EXPECT_EQ (traced, tr.started);
      EXPECT_EQ (tr.ended, tr.started);
      EXPECT_GE (traced, 4u);
      before = s.statements_executed ();
      work ();
      EXPECT_EQ (s.statements_executed () - before, traced);

      // A copy keeps the counts of its moment.
      vesk::statistics snapshot (s);
      {
        vesk::transaction t (db->begin ());
        db->execute ("DELETE FROM person");
        t.commit ();
      }
      EXPECT_LT (snapshot.statements_executed (), s.statements_executed ());

      std::uint64_t cached (s.queries_cached ());
      {
        vesk::transaction t (db->begin ());
        b.cache_query (t.connection (), "adults", b.columns ().age >= 18LL);
        t.commit ();
      }
      EXPECT_EQ (s.queries_cached (), cached + 1);
      EXPECT_EQ (s.queries_evicted (), 0u);

      // A migration may make the backend drop its cached queries (at the
      // next transaction): the count says whether it did.
      db->schema_version_migration (2, false, "app");
      vesk::transaction t (db->begin ());
      std::vector<person> r;
      bool kept (b.run_cached (t.connection (), "adults", r));
      t.commit ();
      EXPECT_EQ (s.queries_evicted (), kept ? 0u : 1u);
    }

    TEST_F (statistics_conformance, the_pool_counts_acquisitions_waits_and_timeouts)
    {
      const milliseconds timeout (20);
      std::unique_ptr<vesk::database> db (b.open_pool (name, 1, 0, timeout));
      const vesk::statistics& s (db->statistics ());
      const vesk::connection_pool& pool (b.pool (*db));

      std::uint64_t acquired (s.pool_acquisitions ());
      vesk::details::shared_ptr<vesk::connection> held (db->connection ());
      EXPECT_EQ (s.pool_acquisitions (), acquired + 1);
      EXPECT_EQ (s.pool_waits (), 0u);

      // The one connection is held: the next caller waits out the timeout.
      EXPECT_THROW (db->connection (), vesk::timeout);
      EXPECT_EQ (s.pool_acquisitions (), acquired + 2);
      EXPECT_EQ (s.pool_waits (), 1u);
      EXPECT_EQ (s.pool_timeouts (), 1u);
      EXPECT_GE (s.pool_longest_wait (), timeout);

      // A caller served by a release waited, and did not time out.
      std::unique_ptr<vesk::database> patient (
        b.open_pool (name, 1, 0, vesk::connection_pool::wait_forever));
      const vesk::statistics& ps (patient->statistics ());
      const vesk::connection_pool& ppool (b.pool (*patient));
      vesk::details::shared_ptr<vesk::connection> first (
        patient->connection ());
      std::thread waiter ([&patient] {patient->connection ();});
      for (int i (0); ppool.waiters () != 1 && i != 60000; ++i)
        std::this_thread::sleep_for (milliseconds (1));
      first.reset ();
      waiter.join ();

      EXPECT_EQ (ps.pool_waits (), 1u);
      EXPECT_EQ (ps.pool_timeouts (), 0u);
      EXPECT_GT (ps.pool_longest_wait ().count (), 0);
      EXPECT_EQ (pool.waiters (), 0u);
    }

    TEST_F (statistics_conformance, transact_counts_its_retries)
    {
      std::unique_ptr<vesk::database> db (open_with_tables ());
      const vesk::statistics& s (db->statistics ());

      vesk::retry_policy p;
      p.attempts = 5;
      p.sleep = [] (milliseconds) {};

      int runs (0);
      vesk::transact (*db, [&]
      {
        if (++runs < 3)
          throw vesk::deadlock ();
        db->execute ("DELETE FROM person");
      }, p);

      EXPECT_EQ (runs, 3);
      EXPECT_EQ (s.transaction_retries (), 2u);
    }
  }
}
