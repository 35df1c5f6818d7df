// Reads routed to standbys: a primary with a streaming standby of the
// tests' own (scripts/pgsql-server.sh start DIR --standby), reads and
// writes counted by the port of the server that ran them, a promotion, a
// paused replay for reading one's own writes, and the splitting of a
// multi-host string into read targets.
#include <atomic>
#include <chrono>
#include <map>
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
  namespace pg = vesk::pgsql;
  using std::chrono::milliseconds;

  typedef vesk::details::shared_ptr<pg::connection> connection_ptr;

  pg::connection&
  conn (vesk::transaction& t)
  {
    return static_cast<pg::connection&> (t.connection ());
  }

  std::string
  port (pg::connection& c)
  {
    return PQport (c.handle ());
  }

  bool
  in_recovery (pg::connection& c)
  {
    return c.execute ("SELECT 1 WHERE pg_is_in_recovery ()") != 0;
  }

  pg::routing_factory&
  routing (pg::database& db)
  {
    return static_cast<pg::routing_factory&> (db.factory ());
  }

  // The value of keyword k in a connection string, as libpq reads it.
  std::string
  option (const std::string& conninfo, const char* k)
  {
    char* e (nullptr);
    PQconninfoOption* o (PQconninfoParse (conninfo.c_str (), &e));
    EXPECT_NE (o, nullptr) << conninfo;
    std::string r ("(none)");
    for (PQconninfoOption* p (o); p != nullptr && p->keyword != nullptr; ++p)
      if (std::string (p->keyword) == k && p->val != nullptr)
        r = p->val;
    PQconninfoFree (o);
    return r;
  }

  TEST (routing_split_hosts, makes_one_string_per_host)
  {
    struct row
    {
      const char* conninfo;
      std::vector<std::vector<const char*>> hosts; // host, hostaddr, port
    };
    const row rows[] = {
      {"host=a,b port=5432,5433 dbname=x target_session_attrs=read-write",
       {{"a", "(none)", "5432"}, {"b", "(none)", "5433"}}},
      {"host=a,b,c port=7 dbname=x", // one port for all
       {{"a", "(none)", "7"}, {"b", "(none)", "7"}, {"c", "(none)", "7"}}},
      {"postgresql://u@h1:5,h2/db?target_session_attrs=read-write",
       {{"h1", "(none)", "5"}, {"h2", "(none)", "(none)"}}},
      {"hostaddr=10.0.0.1,10.0.0.2 port=1,2 dbname=x",
       {{"(none)", "10.0.0.1", "1"}, {"(none)", "10.0.0.2", "2"}}},
      {"dbname=x", {{"(none)", "(none)", "(none)"}}},
      {"host='/tmp/a b' dbname='it\\'s' application_name='x y'",
       {{"/tmp/a b", "(none)", "(none)"}}}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.conninfo);
      std::vector<std::string> s (pg::routing_factory::split_hosts (r.conninfo));
      ASSERT_EQ (s.size (), r.hosts.size ());
      for (std::size_t i (0); i != s.size (); ++i)
      {
        SCOPED_TRACE (s[i]);
        EXPECT_EQ (option (s[i], "host"), r.hosts[i][0]);
        EXPECT_EQ (option (s[i], "hostaddr"), r.hosts[i][1]);
        EXPECT_EQ (option (s[i], "port"), r.hosts[i][2]);
        EXPECT_EQ (option (s[i], "target_session_attrs"), "(none)");
        EXPECT_EQ (option (s[i], "dbname"), option (r.conninfo, "dbname"));
        EXPECT_EQ (option (s[i], "application_name"),
                   option (r.conninfo, "application_name"));
      }
    }

    EXPECT_THROW (pg::routing_factory::split_hosts ("host='unterminated"),
                  pg::database_exception);
  }

  TEST (routing_wal_position, reads_and_writes_the_server_text)
  {
    EXPECT_EQ (pg::wal_position::parse ("16/B374D848").value (),
               0x16B374D848ULL);
    EXPECT_EQ (pg::wal_position (0x16B374D848ULL).text (), "16/B374D848");
    EXPECT_EQ (pg::wal_position ().text (), "0/0");
    EXPECT_EQ (pg::wal_position::parse ("0/1").value (), 1u);
    EXPECT_EQ (pg::wal_position::parse ("FFFFFFFF/ffffffff").value (),
               ~std::uint64_t (0));
    for (const char* bad: {"16/B374D848x", "16", "/1", "1/", " 1/1", "-1/1",
                           "1/2/3", "123456789/0", ""})
    {
      SCOPED_TRACE (bad);
      EXPECT_FALSE (pg::wal_position::parse (bad));
    }
    EXPECT_LT (pg::wal_position::parse ("1/FFFFFFFF"),
               pg::wal_position::parse ("2/0"));
  }

  class routing_test: public ::testing::Test
  {
  protected:
    void
    SetUp () override
    {
      VESK_PGSQL_REQUIRE_SERVER ();
      server_.reset (new vesk_test::private_server ("--standby"));
      vesk_test::pgconn_ptr c (vesk_test::raw_connect (server_->primary ()));
      vesk_test::raw_exec (c.get (), "CREATE TABLE r (n int4)");
      // The standby replays asynchronously: it has the table once the
      // test's first position is replayed.
      wait_replayed ();
    }

    std::unique_ptr<pg::database>
    open (pg::routing_options o = pg::routing_options ())
    {
      return std::unique_ptr<pg::database> (new pg::database (
        server_->conninfo (), pg::routing_factory::maker (std::move (o))));
    }

    void
    wait_replayed ()
    {
      vesk_test::pgconn_ptr p (vesk_test::raw_connect (server_->primary ()));
      vesk_test::pgconn_ptr s (vesk_test::raw_connect (server_->standby ()));
      std::string lsn (
        vesk_test::raw_exec (p.get (), "SELECT pg_current_wal_insert_lsn ()"));
      for (int i (0); i != 1000; ++i)
      {
        if (vesk_test::raw_exec (s.get (),
                                 "SELECT pg_last_wal_replay_lsn () >= '" +
                                   lsn + "'") == "t")
          return;
        std::this_thread::sleep_for (milliseconds (5));
      }
      FAIL () << "the standby did not replay " << lsn;
    }

    static void
    insert (pg::database& db, int n)
    {
      vesk::transaction t (db.begin ());
      db.execute ("INSERT INTO r VALUES (" + std::to_string (n) + ")");
      t.commit ();
    }

    std::unique_ptr<vesk_test::private_server> server_;
  };

  TEST_F (routing_test, reads_go_to_the_standby_and_writes_to_the_primary)
  {
    std::unique_ptr<pg::database> db (open ());

    // Both hosts of the string are read targets; the primary's is left out
    // once it is found to be the primary.
    ASSERT_EQ (routing (*db).read_targets (), 2u);

    for (int i (0); i != 4; ++i)
    {
      SCOPED_TRACE (i);
      {
        vesk::transaction t (db->begin ());
        EXPECT_EQ (port (conn (t)), "5432");
        db->execute ("INSERT INTO r VALUES (1)");
        t.commit ();
      }
      {
        vesk::transaction t (
          db->begin (pg::transaction_impl::isolation_default, true));
        EXPECT_EQ (port (conn (t)), "5433");
        EXPECT_TRUE (in_recovery (conn (t)));
        t.commit ();
      }
      {
        vesk::transaction t (db->begin (pg::read_options ()));
        EXPECT_EQ (port (conn (t)), "5433");
        // READ ONLY on the standby as anywhere.
        EXPECT_THROW (db->execute ("INSERT INTO r VALUES (2)"),
                      vesk::exception);
      }
      std::string where (vesk::transact (*db, [] (vesk::transaction& t)
      {
        return port (conn (t));
      }, pg::read_policy (*db)));
      EXPECT_EQ (where, "5433");
    }
    EXPECT_FALSE (routing (*db).read_target_available (0));
    EXPECT_TRUE (routing (*db).read_target_available (1));

    // A database on the single-pool default reads where it writes.
    pg::database single (server_->conninfo ());
    vesk::transaction t (
      single.begin (pg::transaction_impl::isolation_default, true));
    EXPECT_EQ (port (conn (t)), "5432");
    t.commit ();
  }

  // Two targets on the same standby, told apart by their application_name.
  TEST_F (routing_test, reads_take_turns_or_go_to_the_least_used_target)
  {
    for (pg::read_balance b:
         {pg::read_balance::round_robin, pg::read_balance::least_used})
    {
      SCOPED_TRACE (b == pg::read_balance::round_robin ? "round robin"
                                                         : "least used");
      pg::routing_options o;
      o.balance = b;
      o.read_targets = {server_->standby () + " application_name=a",
                        server_->standby () + " application_name=b"};
      std::unique_ptr<pg::database> db (open (o));

      auto name = [] (pg::connection& c)
      {
        return std::string (PQparameterStatus (c.handle (),
                                               "application_name"));
      };

      // One read at a time: each target in turn, both ways (least used
      // breaks ties in turn).
      std::string seen;
      for (int i (0); i != 4; ++i)
      {
        vesk::transaction t (db->begin (pg::read_options ()));
        seen += name (conn (t));
        t.commit ();
      }
      EXPECT_EQ (seen, "abab");

      // A held connection: round robin goes on in turn, least used takes
      // the other target every time.
      connection_ptr held (routing (*db).connect_read (pg::read_options ()));
      std::string h (name (*held)), next;
      for (int i (0); i != 2; ++i)
      {
        connection_ptr c (routing (*db).connect_read (pg::read_options ()));
        next += name (*c);
      }
      if (b == pg::read_balance::least_used)
        EXPECT_EQ (next, h == "a" ? "bb" : "aa");
      else
        EXPECT_EQ (next, h == "a" ? "ba" : "ab");
    }
  }

  TEST_F (routing_test, a_read_after_a_commit_position_sees_the_commit)
  {
    std::unique_ptr<pg::database> db (open ());

    // The test server commits asynchronously: without a position a read on
    // the standby misses its own commit now and then; with one, never.
    unsigned long on_standby (0);
    for (int i (0); i != 10; ++i)
    {
      insert (*db, i);
      pg::read_options o;
      o.after = db->commit_position ();
      ASSERT_TRUE (o.after);
      vesk::transaction t (db->begin (o));
      EXPECT_EQ (db->execute ("SELECT 1 FROM r WHERE n = " +
                              std::to_string (i)),
                 1u)
        << i;
      if (port (conn (t)) == "5433")
        ++on_standby;
      t.commit ();
    }
    // Falling back to the primary is for a standby that lags by a bound.
    EXPECT_GT (on_standby, 0u);

    // A standby that has stopped replaying: the read waits for its bound,
    // then runs on the primary, which has the commit.
    vesk_test::pgconn_ptr s (vesk_test::raw_connect (server_->standby ()));
    vesk_test::raw_exec (s.get (), "SELECT pg_wal_replay_pause ()");
    for (int i (0); i != 1000 &&
                    vesk_test::raw_exec (s.get (), "SELECT "
                                         "pg_get_wal_replay_pause_state ()") !=
                      "paused";
         ++i)
      std::this_thread::sleep_for (milliseconds (5));

    insert (*db, 1000);
    pg::read_options o;
    o.after = db->commit_position ();
    o.wait = milliseconds (50);
    {
      vesk::transaction t (db->begin (pg::read_options ()));
      EXPECT_EQ (port (conn (t)), "5433");
      EXPECT_EQ (db->execute ("SELECT 1 FROM r WHERE n = 1000"), 0u);
      t.commit ();
    }
    {
      vesk::transaction t (db->begin (o));
      EXPECT_EQ (port (conn (t)), "5432");
      EXPECT_EQ (db->execute ("SELECT 1 FROM r WHERE n = 1000"), 1u);
      t.commit ();
    }
    vesk_test::raw_exec (s.get (), "SELECT pg_wal_replay_resume ()");
  }

  TEST_F (routing_test, after_a_promotion_reads_stop_going_to_the_promoted_node)
  {
    pg::routing_options o;
    o.min_read_connections = 2; // idle ones that the promotion catches
    std::unique_ptr<pg::database> db (open (o));
    {
      vesk::transaction t (db->begin (pg::read_options ()));
      ASSERT_EQ (port (conn (t)), "5433");
      t.commit ();
    }

    server_->run ("promote");

    // The promoted node keeps its sessions, each still reporting a standby
    // until it runs a statement: the first read may still land there, and
    // says that it is no standby now. None after it.
    std::map<std::string, int> reads;
    int on_a_primary_standby (0);
    for (int i (0); i != 10; ++i)
    {
      vesk::transaction t (db->begin (pg::read_options ()));
      std::string p (port (conn (t)));
      ++reads[p];
      if (p == "5433" && i != 0)
        ++on_a_primary_standby;
      EXPECT_FALSE (in_recovery (conn (t)));
      t.commit ();
    }
    EXPECT_LE (reads["5433"], 1) << reads["5432"] << " on the primary";
    EXPECT_EQ (on_a_primary_standby, 0);
    EXPECT_GE (routing (*db).failover_events (), 1u);
    EXPECT_FALSE (routing (*db).read_target_available (1));
    EXPECT_EQ (routing (*db).read_target_connections (1), 0u);

    // Without a fallback a read finds no standby: a lost connection, which
    // vesk::transact runs again.
    pg::routing_options n;
    n.primary_fallback = false;
    std::unique_ptr<pg::database> nd (open (n));
    EXPECT_THROW (vesk::transaction (nd->begin (pg::read_options ())),
                  vesk::connection_lost);
  }

  TEST_F (routing_test, after_a_lost_connection_each_pooled_one_is_checked_once)
  {
    struct counting_tracer: pg::tracer
    {
      std::atomic<int> checks {0};

      void
      execute (vesk::connection&, const char* text) override
      {
        if (std::string (text) == "SELECT 1 WHERE pg_is_in_recovery ()")
          ++checks;
      }
    } tracer;

    std::unique_ptr<pg::database> db (open ());
    db->tracer (tracer);
    insert (*db, 1);
    {
      vesk::transaction t (db->begin (pg::read_options ()));
      t.commit ();
    }
    EXPECT_EQ (tracer.checks.load (), 0); // new connections report their role

    // A write connection terminated under its transaction: an event.
    std::uint64_t events (routing (*db).failover_events ());
    {
      vesk::transaction t (db->begin ());
      vesk_test::pgconn_ptr k (vesk_test::raw_connect (server_->primary ()));
      vesk_test::raw_exec (k.get (), "SELECT pg_terminate_backend (" +
                                       vesk_test::backend_pid (conn (t)) + ")");
      EXPECT_THROW (db->execute ("INSERT INTO r VALUES (2)"),
                    vesk::connection_lost);
    }
    EXPECT_GT (routing (*db).failover_events (), events);

    // The idle read connection asks once at its next hand-out, and no more
    // until the next event; the write pool's replacement is new.
    for (int i (0); i != 3; ++i)
    {
      vesk::transaction t (db->begin (pg::read_options ()));
      EXPECT_EQ (port (conn (t)), "5433");
      t.commit ();
      insert (*db, 3);
    }
    EXPECT_EQ (tracer.checks.load (), 1);
  }

  TEST_F (routing_test, a_connection_past_its_lifetime_is_replaced)
  {
    for (milliseconds lifetime: {milliseconds::zero (), milliseconds (1)})
    {
      SCOPED_TRACE (lifetime.count ());
      pg::routing_options o;
      o.max_lifetime = lifetime;
      std::unique_ptr<pg::database> db (open (o));

      auto pids = [&db]
      {
        std::string r;
        {
          vesk::transaction t (db->begin ());
          r = vesk_test::backend_pid (conn (t));
          t.commit ();
        }
        vesk::transaction t (db->begin (pg::read_options ()));
        return r + "/" + vesk_test::backend_pid (conn (t));
      };

      std::string first (pids ());
      std::this_thread::sleep_for (milliseconds (20));
      if (lifetime == milliseconds::zero ())
        EXPECT_EQ (pids (), first);
      else
      {
        std::string second (pids ());
        EXPECT_NE (second.substr (0, second.find ('/')),
                   first.substr (0, first.find ('/')));
        EXPECT_NE (second.substr (second.find ('/')),
                   first.substr (first.find ('/')));
      }
    }
  }

  // Threads reading and writing at once through one routing factory, the
  // read pool smaller than the readers: every read on the standby, every
  // write on the primary, none lost.
  TEST_F (routing_test, threads_read_on_the_standby_and_write_on_the_primary)
  {
    pg::routing_options o;
    o.balance = pg::read_balance::least_used;
    o.max_connections = 2;
    o.max_read_connections = 2;
    std::unique_ptr<pg::database> db (open (o));

    std::atomic<int> misplaced (0), writes (0);
    std::vector<std::thread> ts;
    for (int k (0); k != 4; ++k)
      ts.emplace_back ([&db, &misplaced, &writes, k]
      {
        for (int i (0); i != 50; ++i)
        {
          std::string p (vesk::transact (*db, [] (vesk::transaction& t)
          {
            return port (conn (t));
          }, pg::read_policy (*db)));
          if (p != "5433")
            ++misplaced;

          if (i % 5 == 0)
          {
            vesk::transact (*db, [&db, k, i]
            {
              db->execute ("INSERT INTO r VALUES (" +
                           std::to_string (k * 1000 + i) + ")");
            });
            ++writes;
          }
        }
      });
    for (std::thread& t: ts)
      t.join ();

    EXPECT_EQ (misplaced.load (), 0);
    vesk::transaction t (db->begin ());
    EXPECT_EQ (db->execute ("SELECT 1 FROM r"),
               static_cast<std::size_t> (writes.load ()));
    t.commit ();
    EXPECT_LE (routing (*db).read_target_connections (1), 2u);
  }
}
