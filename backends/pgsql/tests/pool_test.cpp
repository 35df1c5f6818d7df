// The connection pool on a real server: acquire timeouts, connections the
// server closed, connections handed back in a transaction, many threads, a
// server restart and a failover to a promoted standby.
#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <vesk/exceptions.hpp>
#include <vesk/pgsql/pgsql.hpp>
#include <vesk/transact.hpp>
#include <vesk/transaction.hpp>

#include "support/fixture.hpp"
#include "support/private-server.hpp"

namespace
{
  using vesk_test::pgsql_test;
  namespace pg = vesk::pgsql;

  typedef vesk::details::shared_ptr<pg::connection> connection_ptr;

  pg::connection_pool_factory&
  pool (pg::database& db)
  {
    return static_cast<pg::connection_pool_factory&> (db.factory ());
  }

  void
  terminate (const vesk_test::test_schema& s, pg::connection& c)
  {
    vesk_test::pgconn_ptr k (s.raw ());
    vesk_test::raw_exec (k.get (), "SELECT pg_terminate_backend (" +
                                     vesk_test::backend_pid (c) + ")");
  }

  TEST_F (pgsql_test, a_full_pool_gives_a_timeout_after_its_acquire_timeout)
  {
    std::unique_ptr<pg::database> db (open (
      pg::connection_pool_factory::maker (1, 0,
                                          std::chrono::milliseconds (50))));
    connection_ptr held (db->connection ());

    auto start (std::chrono::steady_clock::now ());
    EXPECT_THROW (db->connection (), vesk::timeout);
    EXPECT_GE (std::chrono::steady_clock::now () - start,
               std::chrono::milliseconds (50));

    held.reset ();
    EXPECT_NO_THROW (db->connection ());
  }

  TEST_F (pgsql_test, per_connection_init_runs_once_per_opened_connection)
  {
    std::atomic<int> runs (0);
    std::unique_ptr<pg::database> db (open (pg::connection_pool_factory::maker (
      2, 0, std::chrono::milliseconds::zero (),
      [&runs] (pg::connection& c)
      {
        ++runs;
        c.execute ("SET statement_timeout = '7s'");
      })));

    connection_ptr a (db->connection ());
    connection_ptr b (db->connection ());
    a.reset ();
    a = db->connection ();
    EXPECT_EQ (runs.load (), 2);
    EXPECT_EQ (std::string (vesk_test::raw_exec (a->handle (),
                                                 "SHOW statement_timeout")),
               "7s");
  }

  TEST_F (pgsql_test, a_server_closed_idle_connection_is_replaced)
  {
    std::unique_ptr<pg::database> db (
      open (pg::connection_pool_factory::maker (4, 0)));

    std::string old_pid;
    {
      connection_ptr c (db->connection ());
      old_pid = vesk_test::backend_pid (*c);
      terminate (*schema_, *c);

      // Give the hang-up time to arrive while the connection is idle.
      for (int i (0); i != 2500; ++i)
      {
        pollfd p {PQsocket (c->handle ()), POLLIN, 0};
        if (poll (&p, 1, 0) != 0)
          break;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
      }
    }
    EXPECT_EQ (pool (*db).idle_connections (), 1u);

    vesk_test::recording_tracer tr;
    db->tracer (tr);
    vesk::transaction t (db->begin ());
    EXPECT_NE (vesk_test::backend_pid (
                 static_cast<pg::connection&> (t.connection ())),
               old_pid);
    t.commit ();

    // Nothing but the transaction itself was sent: no ping.
    ASSERT_EQ (tr.executed.size (), 2u);
    EXPECT_EQ (tr.executed[0], "BEGIN");
    EXPECT_EQ (pool (*db).open_connections (), 1u);
  }

  TEST_F (pgsql_test, a_lost_begin_is_run_again_on_a_fresh_pooled_connection)
  {
    std::unique_ptr<pg::database> db (
      open (pg::connection_pool_factory::maker (4, 0)));

    connection_ptr c (db->connection ());
    std::string old_pid (vesk_test::backend_pid (*c));
    terminate (*schema_, *c);

    // The transaction was created on the dead connection (a race with the
    // pool's check): BEGIN fails, nothing has run, a fresh one takes over.
    vesk::transaction t (
      new pg::transaction_impl (std::move (c),
                                pg::transaction_impl::isolation_default,
                                false, false, true));
    pg::connection& now (static_cast<pg::connection&> (t.connection ()));
    EXPECT_NE (vesk_test::backend_pid (now), old_pid);
    EXPECT_FALSE (now.broken ());
    t.commit ();

    // The broken one was not kept.
    EXPECT_EQ (pool (*db).open_connections (), 1u);
  }

  TEST_F (pgsql_test, handed_back_rolls_back_and_broken_is_dropped)
  {
    std::unique_ptr<pg::database> db (
      open (pg::connection_pool_factory::maker (1, 0)));
    exec (*db, "CREATE TABLE h (n int4)");

    {
      connection_ptr c (db->connection ());
      c->execute ("BEGIN; INSERT INTO h VALUES (1)");
    }
    {
      connection_ptr c (db->connection ());
      c->execute ("BEGIN");
      EXPECT_THROW (c->execute ("SELECT 1 / 0"), pg::database_exception);
      EXPECT_EQ (PQtransactionStatus (c->handle ()), PQTRANS_INERROR);
    }
    {
      // The next user finds an idle connection, not the failed transaction.
      connection_ptr c (db->connection ());
      EXPECT_EQ (PQtransactionStatus (c->handle ()), PQTRANS_IDLE);
      EXPECT_EQ (c->execute ("SELECT * FROM h"), 0u);

      terminate (*schema_, *c);
      EXPECT_THROW (c->execute ("SELECT 1"), vesk::connection_lost);
    }
    EXPECT_EQ (pool (*db).open_connections (), 0u);
    EXPECT_EQ (pool (*db).idle_connections (), 0u);

    connection_ptr c (db->connection ());
    EXPECT_EQ (c->execute ("SELECT 1"), 1u);
  }

  TEST_F (pgsql_test, sixteen_threads_500_transactions_exact_counts)
  {
    std::unique_ptr<pg::database> db (
      open (pg::connection_pool_factory::maker (8, 2)));
    exec (*db, "CREATE TABLE counter (id int4 PRIMARY KEY, n int8);"
               "INSERT INTO counter VALUES (1, 0);"
               "CREATE TABLE log (thread int4, i int4)");

    const int threads (16), per_thread (500);
    std::atomic<int> retries (0);
    std::vector<std::thread> ts;

    for (int k (0); k != threads; ++k)
      ts.emplace_back ([&db, &retries, k]
      {
        for (int i (0); i != per_thread;)
        {
          try
          {
            vesk::transaction t (db->begin ());
            pg::connection& c (static_cast<pg::connection&> (t.connection ()));

            int thread (k), index (i);
            pg::bind p[2] = {
              {&thread, pg::bind::int4, nullptr, 0, nullptr, nullptr},
              {&index, pg::bind::int4, nullptr, 0, nullptr, nullptr}};
            pg::binding pb (p, 2);
            pg::generic_statement ins (c, "INSERT INTO log VALUES ($1, $2)",
                                       &pb);
            ins.execute ();
            c.execute ("UPDATE counter SET n = n + 1 WHERE id = 1");
            t.commit ();
            ++i;
          }
          catch (const vesk::recoverable&)
          {
            ++retries;
          }
        }
      });

    for (std::thread& t: ts)
      t.join ();

    EXPECT_EQ (scalar ("SELECT n FROM counter"),
               std::to_string (threads * per_thread));
    EXPECT_EQ (scalar ("SELECT count (DISTINCT (thread, i)) FROM log"),
               std::to_string (threads * per_thread));
    EXPECT_EQ (scalar ("SELECT count (*) FROM log"),
               std::to_string (threads * per_thread));
    EXPECT_LE (pool (*db).open_connections (), 8u);
  }

  // Each attempt begins through the policy, here read-only, on a pool of
  // one: the failed attempt's connection is back before the next begins.
  TEST_F (pgsql_test, transact_begins_each_attempt_through_its_policy)
  {
    std::unique_ptr<pg::database> db (open (
      pg::connection_pool_factory::maker (1, 0,
                                          std::chrono::milliseconds (2000))));

    vesk::retry_policy p;
    p.initial_pause = std::chrono::milliseconds (1);
    p.begin = [&db]
    {
      return db->begin (pg::transaction_impl::isolation_default, true);
    };

    std::size_t runs (0), retries (0);
    p.on_retry = [&retries] (const vesk::retry_event&) {++retries;};
    std::size_t read_only (vesk::transact (*db, [&]
    {
      if (++runs == 1)
        throw vesk::deadlock ();
      return db->execute (
        "SELECT 1 WHERE current_setting ('transaction_read_only') = 'on'");
    }, p));

    EXPECT_EQ (read_only, 1u);
    EXPECT_EQ (runs, 2u);
    EXPECT_EQ (retries, 1u);
    EXPECT_EQ (pool (*db).open_connections (), 1u);
  }

  // Servers of the test's own: restarted or crashed under the pool.
  class private_server_test: public ::testing::Test
  {
  protected:
    void
    SetUp () override
    {
      VESK_PGSQL_REQUIRE_SERVER ();
    }
  };

  TEST_F (private_server_test, a_pool_survives_a_server_restart)
  {
    vesk_test::private_server s;
    pg::database db (s.conninfo (), pg::connection_pool_factory::maker (4, 2));
    {
      vesk::transaction t (db.begin ());
      db.execute ("CREATE TABLE r (n int4)");
      t.commit ();
    }

    s.run ("restart");

    // Every idle connection died with the old server; the first
    // transaction after the restart gets a fresh one, no error.
    {
      vesk::transaction t (db.begin ());
      db.execute ("INSERT INTO r VALUES (1)");
      t.commit ();
    }
    EXPECT_EQ (pool (db).open_connections (), 1u);

    // While the server is down, a connection that cannot be made is a lost
    // one, which the application answers by running the transaction again.
    s.run ("crash");
    EXPECT_THROW (vesk::transaction (db.begin ()), vesk::connection_lost);
    s.run ("restart");
    vesk::transaction t (db.begin ());
    db.execute ("INSERT INTO r VALUES (2)");
    t.commit ();
  }

  TEST_F (private_server_test, failover_to_a_promoted_standby)
  {
    vesk_test::private_server s ("--standby");

    // The standby refuses writes, and its connection is not kept. The
    // statement did not run: a lost connection, which the application
    // answers by running the transaction again (on the primary).
    {
      pg::database standby (s.standby (),
                            pg::connection_pool_factory::maker (2));
      {
        vesk::transaction t (standby.begin ());
        try
        {
          standby.execute ("CREATE TABLE x (n int4)");
          FAIL () << "no exception";
        }
        catch (const vesk::connection_lost& e)
        {
          const vesk::database_error* d (vesk::database_error::of (e));
          ASSERT_NE (d, nullptr);
          EXPECT_STREQ (d->code (), "25006");
          EXPECT_EQ (d->category (), vesk::error_category::permission);
        }
        EXPECT_TRUE (
          static_cast<pg::connection&> (t.connection ()).discard ());
      }
      EXPECT_EQ (pool (standby).open_connections (), 0u);
    }

    pg::database db (s.conninfo (), pg::connection_pool_factory::maker (4, 1));
    {
      vesk::transaction t (db.begin ());
      db.execute ("SET LOCAL synchronous_commit = on;"
                  "CREATE TABLE f (n int4); INSERT INTO f VALUES (1)");
      t.commit ();
    }

    // The test server commits asynchronously: wait until the standby has
    // the table before the primary goes.
    {
      vesk_test::pgconn_ptr sc (vesk_test::raw_connect (s.standby ()));
      const char* q ("SELECT count (*) FROM pg_class WHERE relname = 'f'");
      for (int i (0); i != 500 && vesk_test::raw_exec (sc.get (), q) != "1";
           ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    // The primary crashes in the middle of a transaction.
    {
      vesk::transaction t (db.begin ());
      db.execute ("INSERT INTO f VALUES (2)");
      s.run ("crash", "primary");
      EXPECT_THROW (db.execute ("INSERT INTO f VALUES (3)"),
                    vesk::connection_lost);
    }

    s.run ("promote");

    // The application runs the transaction again; the pool's new
    // connection finds the promoted standby through the same string.
    bool done (false);
    std::string last;
    for (int attempt (0); attempt != 500 && !done; ++attempt)
    {
      try
      {
        vesk::transaction t (db.begin ());
        db.execute ("INSERT INTO f VALUES (4)");
        t.commit ();
        done = true;
      }
      catch (const vesk::recoverable& e)
      {
        // No server to connect to yet is a lost connection too.
        last = e.what ();
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
      }
    }
    ASSERT_TRUE (done) << last;

    vesk::transaction t (db.begin ());
    pg::connection& c (static_cast<pg::connection&> (t.connection ()));
    EXPECT_EQ (c.execute ("SELECT n FROM f"), 2u); // 1 and 4
    EXPECT_STREQ (PQport (c.handle ()), "5433");
    t.commit ();
  }
}

namespace
{
  namespace pg = vesk::pgsql;

  class pooler_test: public ::testing::Test
  {
  protected:
    void
    SetUp () override
    {
      VESK_PGSQL_REQUIRE_SERVER ();
      if (std::system ("command -v pgbouncer >/dev/null 2>&1 || "
                       "test -x /usr/sbin/pgbouncer") != 0)
      {
        if (vesk_test::in_ci ())
          FAIL () << "pgbouncer is not installed";
        GTEST_SKIP () << "pgbouncer is not installed (the pooler test needs "
                         "it: scripts/install-pgsql-deps.sh)";
      }
    }

    // The value that statement text returns on db's connection.
    static long long
    value (pg::database& db, pg::select_statement& st, long long& v)
    {
      vesk::transaction t (db.begin ());
      st.execute ();
      EXPECT_EQ (st.fetch (), pg::select_statement::success);
      st.free_result ();
      t.commit ();
      return v;
    }
  };

  // Two clients whose transactions share one server session behind a
  // transaction-mode pooler: each runs its own prepared statements, never
  // the other's, because the names carry a prefix per connection.
  TEST_F (pooler_test, names_never_collide_in_a_shared_session)
  {
    vesk_test::private_server s ("--pooler");
    pg::database a (s.pooler ()), b (s.pooler ());

    vesk::details::shared_ptr<pg::connection> ca (a.connection ());
    vesk::details::shared_ptr<pg::connection> cb (b.connection ());

    long long va (0), vb (0);
    pg::bind ra[1] = {pg::bind_value (va)};
    pg::bind rb[1] = {pg::bind_value (vb)};
    pg::binding ba (ra, 1), bb (rb, 1);
    pg::select_statement sa (*ca, std::string ("SELECT 1::int8"), nullptr,
                             ba);
    pg::select_statement sb (*cb, std::string ("SELECT 2::int8"), nullptr,
                             bb);

    for (int i (0); i != 20; ++i)
    {
      EXPECT_EQ (value (a, sa, va), 1);
      EXPECT_EQ (value (b, sb, vb), 2);
    }

    // Unnamed statements need nothing of the session at all.
    pg::database u (s.pooler (), pg::connection_pool_factory::maker (4));
    u.named_statements (false);
    std::atomic<long long> sum (0);
    std::vector<std::thread> ts;
    for (int k (0); k != 4; ++k)
      ts.emplace_back ([&u, &sum, k]
      {
        for (int i (0); i != 50; ++i)
        {
          vesk::transaction t (u.begin ());
          pg::connection& c (static_cast<pg::connection&> (t.connection ()));
          long long in (k * 1000 + i), out (0);
          pg::bind p[1] = {pg::bind_value (in)};
          pg::bind r[1] = {pg::bind_value (out)};
          pg::binding pb (p, 1), rb2 (r, 1);
          pg::select_statement st (c, std::string ("SELECT $1::int8 + 1"),
                                   &pb, rb2);
          st.execute ();
          if (st.fetch () == pg::select_statement::success && out == in + 1)
            ++sum;
          st.free_result ();
          t.commit ();
        }
      });
    for (std::thread& t: ts)
      t.join ();
    EXPECT_EQ (sum.load (), 200);
  }
}

namespace
{
  // Behind a transaction-mode pooler with two server sessions, a named
  // statement prepared in one transaction is unknown to the session of a
  // later one (26000). The first such transaction is run again by
  // transact, and the database goes over to unnamed statements: no second
  // failure, whichever session each transaction gets.
  TEST_F (pooler_test, a_session_without_our_statement_turns_named_statements_off)
  {
    vesk_test::private_server s ("--pooler");
    {
      std::string console (s.pooler ());
      console.replace (console.find ("dbname=postgres"), 15,
                       "dbname=pgbouncer");
      vesk_test::pgconn_ptr admin (vesk_test::raw_connect (console));
      vesk_test::raw_exec (admin.get (), "SET default_pool_size = 2");
    }

    // One client's statement, used in every transaction of its connection.
    struct client
    {
      explicit client (const std::string& conninfo)
          : db (conninfo), c (db.connection ()), rb (r, 1),
            st (*c, std::string ("SELECT 1::int8"), nullptr, rb)
      {
      }

      // One transaction that reads the statement's value; the retries
      // that it took.
      int
      read ()
      {
        int retries (0);
        vesk::retry_policy p;
        p.on_retry = [&retries] (const vesk::retry_event&) {++retries;};
        p.begin = [this] {return c->begin ();};
        long long got (vesk::transact (db, [this]
        {
          st.execute ();
          EXPECT_EQ (st.fetch (), pg::select_statement::success);
          st.free_result ();
          return v;
        }, p));
        EXPECT_EQ (got, 1);
        return retries;
      }

      pg::database db;
      vesk::details::shared_ptr<pg::connection> c;
      long long v = 0;
      pg::bind r[1] = {pg::bind_value (v)};
      pg::binding rb;
      pg::select_statement st;
    };

    // The statement is prepared in the session that the pooler hands out
    // last; a raw client then holds that session in a transaction, so the
    // next transaction gets the other one.
    client a (s.pooler ());
    EXPECT_EQ (a.read (), 0);
    vesk_test::pgconn_ptr holder (vesk_test::raw_connect (s.pooler ()));
    vesk_test::raw_exec (holder.get (), "BEGIN");
    vesk_test::raw_exec (holder.get (), "SELECT 1");
    EXPECT_TRUE (a.db.named_statements ());
    EXPECT_EQ (a.read (), 1);
    EXPECT_FALSE (a.db.named_statements ());
    vesk_test::raw_exec (holder.get (), "COMMIT");

    // Four clients on the two sessions: at most the one failure each
    // before their database goes over. A client that the pooler kept on
    // its first session may meet the other one only in its last read.
    std::vector<std::unique_ptr<client>> cs;
    for (int i (0); i != 4; ++i)
      cs.emplace_back (new client (s.pooler ()));
    std::vector<int> retries (cs.size (), 0);
    std::vector<std::thread> ts;
    for (std::size_t i (0); i != cs.size (); ++i)
      ts.emplace_back ([&cs, &retries, i]
      {
        for (int k (0); k != 50; ++k)
          retries[i] += cs[i]->read ();
      });
    for (std::thread& t: ts)
      t.join ();
    for (std::size_t i (0); i != cs.size (); ++i)
    {
      SCOPED_TRACE (i);
      retries[i] += cs[i]->read ();
      EXPECT_LE (retries[i], 1);
      EXPECT_EQ (cs[i]->read (), 0);
    }
  }
}
