// Write-behind on a backend: the writes of a transaction held and run as
// one pipeline at the next read, at m::flush and at the commit, their
// failures reported for their objects in the order they were made. On a
// backend without a statement queue (SQLite) the same program runs with
// every write at once; the tests of the holding itself are skipped there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <vesk/exceptions.hpp>
#include <vesk/mapping.hpp>
#include <vesk/session.hpp>
#include <vesk/transaction.hpp>

#include VESK_MAPPING_SUITE_TRAITS

#include "mapping/backend.hpp"

namespace held
{
  namespace m = vesk::mapping;

  struct crate
  {
    std::int64_t id = 0;
    std::string label;
    int weight = 0;
  };

  constexpr auto
  vesk_mapping (const crate*)
  {
    return m::table<crate> ("behind_crate",
      m::id (&crate::id, "id"),
      m::column (&crate::label, "label"),
      m::column (&crate::weight, "weight"));
  }
}

namespace vesk_mapping_test
{
  namespace
  {
    namespace m = vesk::mapping;
    using held::crate;

    typedef VESK_MAPPING_SUITE_DATABASE database_type;
    typedef m::traits_of<database_type>::type traits;
    typedef std::vector<std::string> rows_type;

    constexpr bool holds (m::details::has_statement_queue<traits>::value);

    crate
    make (std::int64_t id, int weight)
    {
      crate c;
      c.id = id;
      c.label = "c" + std::to_string (id);
      c.weight = weight;
      return c;
    }

    // Crates 1 and 2 (weights 10 and 20), committed.
    class write_behind: public ::testing::TestWithParam<options>
    {
    protected:
      void
      SetUp () override
      {
        backend& b (current_backend ());
        std::string why (b.unavailable ());
        if (!why.empty ())
        {
          if (b.unavailable_is_failure ())
            FAIL () << why;
          GTEST_SKIP () << why;
        }

        db = open_as<database_type> (b, dir.path (), GetParam ());
        vesk::transaction t (db->begin ());
        db->execute ("CREATE TABLE \"behind_crate\" (\"id\" BIGINT PRIMARY "
                     "KEY, \"label\" TEXT NOT NULL, \"weight\" INTEGER NOT "
                     "NULL CHECK (\"weight\" >= 0))");
        for (std::int64_t i: {1, 2})
        {
          crate c (make (i, static_cast<int> (i * 10)));
          m::persist (*db, c);
        }
        t.commit ();
        db->tracer (log);
      }

      void
      TearDown () override
      {
        if (db != nullptr)
          db->tracer (nullptr);
      }

      // Each crate's row as "id:label:weight", read by hand in a
      // transaction of its own.
      rows_type
      rows ()
      {
        db->tracer (nullptr);
        rows_type r;
        vesk::transaction t (db->begin ());
        for (const auto& x: m::details::text_rows<traits> (
               traits::connection (*db),
               "SELECT CAST (\"id\" AS TEXT), \"label\", CAST (\"weight\" AS "
               "TEXT) FROM \"behind_crate\" ORDER BY \"id\"",
               nullptr, 3))
          r.push_back (*x[0] + ':' + *x[1] + ':' + *x[2]);
        t.commit ();
        db->tracer (log);
        return r;
      }

      // Persists crates 3 and 4, updates crate 1 to weight 11 and erases
      // crate 2, held.
      void
      mixed_writes ()
      {
        crate c3 (make (3, 30)), c4 (make (4, 40)), c1 (make (1, 11));
        m::persist (*db, c3);
        m::persist (*db, c4);
        m::update (*db, c1);
        m::erase<crate> (*db, std::int64_t (2));
      }

      temp_dir dir;
      std::unique_ptr<database_type> db;
      statement_log log;
    };

    INSTANTIATE_TEST_SUITE_P (
      variants, write_behind,
      ::testing::ValuesIn (current_backend ().variants ()),
      [] (const ::testing::TestParamInfo<options>& i) {return i.param.name;});

    const rows_type after_mixed {"1:c1:11", "3:c3:30", "4:c4:40"};

    TEST_P (write_behind, held_writes_run_in_order_at_a_read_a_flush_and_the_commit)
    {
      // Where the held writes run: a read of the layer, a statement by hand
      // through the core, m::flush, the commit.
      for (int where (0); where != 4; ++where)
      {
        SCOPED_TRACE ("run at " + std::to_string (where));
        {
          vesk::transaction t (db->begin ());
          db->execute ("DELETE FROM \"behind_crate\"");
          for (std::int64_t i: {1, 2})
          {
            crate c (make (i, static_cast<int> (i * 10)));
            m::persist (*db, c);
          }
          t.commit ();
        }

        vesk::transaction t (db->begin ());
        m::write_behind (*db);
        log.clear ();
        mixed_writes ();
        if (holds)
        {
          EXPECT_TRUE (log.texts ().empty ());
        }

        switch (where)
        {
        case 0:
          EXPECT_EQ (m::find<crate> (*db, std::int64_t (2)), nullptr);
          EXPECT_EQ (m::load<crate> (*db, std::int64_t (1))->weight, 11);
          break;
        case 1:
          EXPECT_EQ (db->execute ("UPDATE \"behind_crate\" SET \"weight\" = "
                                  "\"weight\" WHERE \"id\" >= 3"),
                     2u);
          break;
        case 2:
          m::flush (*db);
          break;
        }
        // The four writes and what made them run.
        const std::size_t ran[] = {4 + 2, 4 + 1, 4};
        if (where != 3)
        {
          EXPECT_EQ (log.texts ().size (), ran[where]);
        }
        t.commit ();
        EXPECT_EQ (rows (), after_mixed);
      }
    }

    TEST_P (write_behind, a_write_that_runs_at_once_runs_after_the_held_ones)
    {
      vesk::transaction t (db->begin ());
      m::write_behind (*db);
      crate c3 (make (3, 30));
      m::persist (*db, c3);
      // A statement by hand sees the held insert; a session's writes run
      // at once, after the held ones.
      EXPECT_EQ (db->execute ("UPDATE \"behind_crate\" SET \"label\" = 'x' "
                              "WHERE \"id\" = 3"),
                 1u);
      crate c4 (make (4, 40));
      m::persist (*db, c4);
      {
        vesk::session s;
        crate c1 (make (1, 12));
        m::update (*db, c1);
      }
      t.commit ();
      EXPECT_EQ (rows (), (rows_type {"1:c1:12", "2:c2:20", "3:x:30", "4:c4:40"}));
    }

    TEST_P (write_behind, a_statement_leaving_the_cache_runs_the_held_writes_first)
    {
      // With room for one statement, each write's statement evicts the
      // previous one, which a held write still uses.
      std::size_t limit (m::statement_cache_limit ());
      m::statement_cache_limit (1);
      {
        vesk::transaction t (db->begin ());
        m::write_behind (*db);
        log.clear ();
        mixed_writes ();
        t.commit ();
      }
      m::statement_cache_limit (limit);
      EXPECT_EQ (log.texts ().size (), 4u);
      EXPECT_EQ (rows (), after_mixed);
    }

    TEST_P (write_behind, failures_are_reported_for_their_objects_in_call_order)
    {
      if (!holds)
        GTEST_SKIP () << "writes run at once on this backend";

      // One failure: the object's own exception, the other writes applied.
      {
        vesk::transaction t (db->begin ());
        m::write_behind (*db);
        crate c9 (make (9, 90)), c3 (make (3, 30));
        m::update (*db, c9);
        m::persist (*db, c3);
        try
        {
          m::flush (*db);
          ADD_FAILURE () << "no exception";
        }
        catch (const vesk::object_not_persistent& e)
        {
          EXPECT_NE (std::string (e.what ()).find ("9"), std::string::npos)
            << e.what ();
        }
        t.commit ();
      }
      EXPECT_EQ (rows (), (rows_type {"1:c1:10", "2:c2:20", "3:c3:30"}));

      // Several: each at its write's position among the held writes.
      {
        vesk::transaction t (db->begin ());
        m::write_behind (*db);
        crate c4 (make (4, 40)), c1 (make (1, 1)), c5 (make (5, 50));
        m::persist (*db, c4);                      // 0
        m::persist (*db, c1);                      // 1: exists
        m::erase<crate> (*db, std::int64_t (8));   // 2: no row
        m::persist (*db, c5);                      // 3
        try
        {
          m::load<crate> (*db, std::int64_t (4));
          ADD_FAILURE () << "no exception";
        }
        catch (const vesk::multiple_exceptions& e)
        {
          ASSERT_EQ (e.failed (), 2u);
          ASSERT_NE (e[1], nullptr);
          ASSERT_NE (e[2], nullptr);
          EXPECT_NE (dynamic_cast<const vesk::object_already_persistent*> (
                       &e[1]->exception ()),
                     nullptr);
          EXPECT_NE (dynamic_cast<const vesk::object_not_persistent*> (
                       &e[2]->exception ()),
                     nullptr);
          EXPECT_FALSE (e.fatal ());
        }
        // The held writes ran: the load runs now.
        EXPECT_EQ (m::load<crate> (*db, std::int64_t (5))->weight, 50);
        t.rollback ();
      }
      EXPECT_EQ (rows (), (rows_type {"1:c1:10", "2:c2:20", "3:c3:30"}));
    }

    TEST_P (write_behind, a_refused_statement_stops_the_rest_and_the_commit)
    {
      if (!holds)
        GTEST_SKIP () << "writes run at once on this backend";

      // The refused write's place among four: first, in the middle, last;
      // a failed flush at the commit commits nothing.
      for (std::size_t at: {0u, 2u, 3u})
      {
        SCOPED_TRACE ("refused at " + std::to_string (at));
        vesk::transaction t (db->begin ());
        m::write_behind (*db);
        for (std::int64_t k (0); k != 4; ++k)
        {
          crate c (make (10 + k, k == static_cast<std::int64_t> (at)
                                   ? -1
                                   : 5));
          m::persist (*db, c);
        }
        crate c1 (make (1, 0));
        m::update (*db, c1);
        try
        {
          t.commit ();
          ADD_FAILURE () << "no exception";
        }
        catch (const vesk::exception& e)
        {
          // The refusal alone: the later writes were not applied, so they
          // found nothing to fail on.
          EXPECT_EQ (dynamic_cast<const vesk::multiple_exceptions*> (&e),
                     nullptr)
            << e.what ();
          EXPECT_NE (vesk::database_error::of (e), nullptr) << e.what ();
        }
        EXPECT_TRUE (t.finalized ());
        EXPECT_EQ (rows (), (rows_type {"1:c1:10", "2:c2:20"}));
      }
    }

    TEST_P (write_behind, a_session_killed_mid_pipeline_commits_nothing)
    {
      if (!holds)
        GTEST_SKIP () << "writes run at once on this backend";

      // The insert of weight 999 sleeps in a trigger: the session is
      // killed there, with writes sent before and after it.
      {
        vesk::transaction t (db->begin ());
        db->execute ("CREATE FUNCTION \"behind_nap\" () RETURNS trigger "
                     "LANGUAGE plpgsql AS $$ BEGIN IF NEW.\"weight\" = 999 "
                     "THEN PERFORM pg_sleep (10); END IF; RETURN NEW; END $$");
        db->execute ("CREATE TRIGGER \"behind_nap\" BEFORE INSERT ON "
                     "\"behind_crate\" FOR EACH ROW EXECUTE FUNCTION "
                     "\"behind_nap\" ()");
        t.commit ();
      }

      temp_dir other;
      std::unique_ptr<database_type> killer_db (
        open_as<database_type> (current_backend (), other.path (),
                                GetParam ()));
      std::string pid;
      bool lost (false);
      {
        vesk::transaction t (db->begin ());
        m::write_behind (*db);
        for (const auto& x: m::details::text_rows<traits> (
               traits::connection (*db), "SELECT pg_backend_pid ()::text",
               nullptr, 1))
          pid = *x[0];

        for (std::int64_t k (0); k != 5; ++k)
        {
          crate c (make (10 + k, k == 2 ? 999 : 1));
          m::persist (*db, c);
        }

        std::thread killer ([&killer_db, &pid]
        {
          for (int i (0); i != 1000; ++i)
          {
            vesk::transaction k (killer_db->begin ());
            std::size_t n (killer_db->execute (
              "SELECT pg_terminate_backend (\"pid\") FROM "
              "\"pg_stat_activity\" WHERE \"pid\" = " + pid +
              " AND \"wait_event\" = 'PgSleep'"));
            k.commit ();
            if (n != 0)
              return;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
          }
        });

        try
        {
          t.commit ();
        }
        catch (const vesk::connection_lost&)
        {
          lost = true;
        }
        killer.join ();
      }
      EXPECT_TRUE (lost);
      EXPECT_EQ (rows (), (rows_type {"1:c1:10", "2:c2:20"}));
    }
  }
}
