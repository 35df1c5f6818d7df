// The statement queue: inserts, updates and deletes of several statements
// run as one pipeline, their results matched back in order, under a
// failure mid-pipeline, a killed session and socket buffers that the
// results fill. Every run is under a watchdog, so that a client and a
// server waiting for each other fail the test instead of hanging it.
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <typeinfo>

#include <gtest/gtest.h>

#include <vesk/exceptions.hpp>
#include <vesk/pgsql/pgsql.hpp>
#include <vesk/transaction.hpp>

#include "support/fixture.hpp"
#include "support/watchdog.hpp"

namespace
{
  using vesk_test::pgsql_test;
  using vesk_test::watchdog;
  namespace pg = vesk::pgsql;

  pg::connection&
  current ()
  {
    return static_cast<pg::connection&> (
      vesk::transaction::current ().connection ());
  }

  // The images of the three statements over q (id, t, n): an insert of
  // (id, t, n), an update of n by id and a delete by id. t may be NULL.
  struct images
  {
    long long id = 0;
    std::string t;
    std::size_t t_size = 0;
    bool t_null = false;
    long long n = 0;

    pg::bind ins_b[3];
    pg::bind upd_b[2];
    pg::bind del_b[1];
    pg::binding ins, upd, del;

    images ()
    {
      t.reserve (4096);
      ins_b[0] = pg::bind_value (id);
      ins_b[1] = pg::bind_value (&t[0], t_size, 0, &t_null);
      ins_b[2] = pg::bind_value (n);
      upd_b[0] = pg::bind_value (n);
      upd_b[1] = pg::bind_value (id);
      del_b[0] = pg::bind_value (id);
      ins = pg::binding (ins_b, 3);
      upd = pg::binding (upd_b, 2);
      del = pg::binding (del_b, 1);
    }

    void
    load (long long i, std::size_t text_size = 8)
    {
      id = i;
      n = i * 10;
      t_null = i % 5 == 0;
      t.assign (text_size, static_cast<char> ('a' + i % 26));
      ins_b[1].buffer = &t[0];
      t_size = t.size ();
    }
  };

  struct statements
  {
    statements (pg::connection& c, images& im)
        : ins (c, "INSERT INTO q (id, t, n) VALUES ($1, $2, $3)", false,
               im.ins),
          upd (c, "UPDATE q SET n = $1 WHERE id = $2", false, im.upd),
          del (c, "DELETE FROM q WHERE id = $1", im.del)
    {
    }

    pg::insert_statement ins;
    pg::update_statement upd;
    pg::delete_statement del;
  };

  class statement_queue: public pgsql_test
  {
  protected:
    void
    SetUp () override
    {
      pgsql_test::SetUp ();
      if (IsSkipped ())
        return;
      db = open ();
      exec (*db, "CREATE TABLE q (id int8 PRIMARY KEY, t text, n int8)");
    }

    std::string
    rows () const
    {
      return scalar ("SELECT count(*) || ':' || coalesce(sum(n), 0) || ':' "
                     "|| count(t) FROM q");
    }

    std::unique_ptr<pg::database> db;
  };

  // Inserts of 1..count, the update of every even one to n = -id and the
  // delete of every third one; each image is loaded anew before its add,
  // so that what runs is the copy taken at the add.
  void
  queue_mixed (pg::statement_queue& q, statements& s, images& im,
               long long count, std::size_t text_size = 8)
  {
    std::size_t p (0);
    for (long long i (1); i <= count; ++i)
    {
      im.load (i, text_size);
      q.add (s.ins, p++);
    }
    for (long long i (2); i <= count; i += 2)
    {
      im.load (i);
      im.n = -i;
      q.add (s.upd, p++);
    }
    for (long long i (3); i <= count; i += 3)
    {
      im.load (i);
      q.add (s.del, p++);
    }
  }

  TEST_F (statement_queue, runs_every_statement_in_order_with_its_own_values)
  {
    watchdog w (std::chrono::seconds (30), "a statement queue");
    images im;
    vesk_test::recording_tracer tr;
    {
      vesk::transaction t (db->begin ());
      pg::connection& c (current ());
      statements s (c, im);
      pg::statement_queue q (c);
      queue_mixed (q, s, im, 10);
      // Not applied before the run.
      EXPECT_EQ (q.size (), 10u + 5u + 3u);
      t.tracer (&tr);
      vesk::multiple_exceptions mex (typeid (vesk::object_not_persistent));
      EXPECT_EQ (q.run (mex), 18u);
      EXPECT_TRUE (mex.empty ());
      EXPECT_TRUE (q.empty ());
      for (std::size_t k (0); k != 18; ++k)
        EXPECT_EQ (q.rows (k), 1) << k;
      EXPECT_EQ (tr.executed.size (), 18u);

      // An update and a delete of nothing run too, and say so.
      im.load (99);
      q.add (s.upd, 0);
      q.add (s.del, 1);
      EXPECT_EQ (q.run (mex), 2u);
      EXPECT_EQ (q.rows (0), 0);
      EXPECT_EQ (q.rows (1), 0);
      t.commit ();
    }

    // 1..10 without 3, 6, 9; n = -id for the even ones, 10 id otherwise;
    // t NULL for 5 and 10.
    long long sum (0);
    for (long long i: {1, 2, 4, 5, 7, 8, 10})
      sum += i % 2 == 0 ? -i : 10 * i;
    EXPECT_EQ (rows (), "7:" + std::to_string (sum) + ":5");
    EXPECT_EQ (scalar ("SELECT t FROM q WHERE id = 4"), "eeeeeeee");
  }

  TEST_F (statement_queue, a_failure_is_reported_at_its_position_and_stops_the_rest)
  {
    // The failing statement's place: first, in the middle, last.
    for (std::size_t at: {0u, 5u, 11u})
    {
      SCOPED_TRACE ("failure at " + std::to_string (at));
      watchdog w (std::chrono::seconds (30), "a failing statement queue");
      exec (*db, "TRUNCATE q; INSERT INTO q (id, n) VALUES (1000, 0)");

      images im;
      vesk::transaction t (db->begin ());
      pg::connection& c (current ());
      statements s (c, im);
      pg::statement_queue q (c);
      for (std::size_t k (0); k != 12; ++k)
      {
        im.load (k == at ? 1000 : static_cast<long long> (k + 1));
        q.add (s.ins, 100 + k);
      }

      vesk::multiple_exceptions mex (typeid (vesk::object_not_persistent));
      EXPECT_EQ (q.run (mex), at);
      ASSERT_EQ (mex.failed (), 1u);
      EXPECT_TRUE (mex.fatal ());
      const auto* f (mex[100 + at]);
      ASSERT_NE (f, nullptr);
      EXPECT_NE (dynamic_cast<const pg::database_exception*> (&f->exception ()),
                 nullptr);
      for (std::size_t k (0); k != 12; ++k)
        EXPECT_EQ (q.rows (k), k < at ? 1 : -1) << k;

      // The transaction is aborted: nothing of it stays.
      EXPECT_FALSE (c.broken ());
      t.rollback ();
      EXPECT_EQ (rows (), "1:0:0");
    }
  }

  TEST_F (statement_queue, a_killed_session_loses_the_transaction)
  {
    watchdog w (std::chrono::seconds (30), "a statement queue killed midway");
    images im;
    {
      vesk::transaction t (db->begin ());
      pg::connection& c (current ());
      c.execute ("SELECT 1");
      std::string pid (vesk_test::backend_pid (c));
      statements s (c, im);
      pg::generic_statement sleep (c, "SELECT pg_sleep (5)");
      pg::statement_queue q (c);
      for (long long i (1); i <= 3; ++i)
      {
        im.load (i);
        q.add (s.ins, static_cast<std::size_t> (i - 1));
      }
      q.add (sleep, 3);
      im.load (4);
      q.add (s.ins, 4);

      std::thread killer ([this, pid]
      {
        vesk_test::pgconn_ptr k (schema_->raw ());
        // Until the session sleeps in the queue's fourth statement.
        std::string active;
        for (int i (0); i != 500 && active != "1"; ++i)
        {
          std::this_thread::sleep_for (std::chrono::milliseconds (10));
          active = vesk_test::raw_exec (
            k.get (), "SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                        pid + " AND query LIKE 'SELECT pg_sleep%'");
        }
        vesk_test::raw_exec (k.get (),
                             "SELECT pg_terminate_backend (" + pid + ")");
      });

      vesk::multiple_exceptions mex (typeid (vesk::object_not_persistent));
      std::size_t done (q.run (mex));
      killer.join ();

      EXPECT_EQ (done, 3u);
      ASSERT_EQ (mex.failed (), 1u);
      EXPECT_TRUE (mex.fatal ());
      const auto* f (mex[3]);
      ASSERT_NE (f, nullptr);
      EXPECT_NE (dynamic_cast<const vesk::connection_lost*> (&f->exception ()),
                 nullptr);
      EXPECT_TRUE (c.broken ());
      EXPECT_EQ (q.rows (4), -1);

      // A broken connection runs nothing: the loss is reported at once.
      im.load (9);
      EXPECT_THROW (q.add (s.ins, 0), vesk::connection_lost);
      EXPECT_THROW (t.commit (), vesk::connection_lost);
    }
    EXPECT_EQ (rows (), "0:0:0");
  }

  TEST_F (statement_queue, results_that_fill_small_socket_buffers_keep_flowing)
  {
    watchdog w (std::chrono::seconds (60), "a statement queue on small buffers");
    images im;
    {
      vesk::transaction t (db->begin ());
      pg::connection& c (current ());
      c.execute ("SELECT 1");
      int bytes (4096);
      int fd (PQsocket (c.handle ()));
      ASSERT_EQ (setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof (bytes)),
                 0);
      ASSERT_EQ (setsockopt (fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof (bytes)),
                 0);
      statements s (c, im);
      pg::statement_queue q (c);
      queue_mixed (q, s, im, 3000, 1500);
      vesk::multiple_exceptions mex (typeid (vesk::object_not_persistent));
      EXPECT_EQ (q.run (mex), 3000u + 1500u + 1000u);
      EXPECT_TRUE (mex.empty ());
      t.commit ();
    }
    EXPECT_EQ (scalar ("SELECT count(*) FROM q"), "2000");
  }
}
