// The time bound (database::timeout, transaction_impl::timeout): a call
// that the server leaves unanswered returns, whatever kind of call it is:
// vesk::timeout after a delivered cancel, with the connection going on;
// vesk::connection_lost when the server does not answer the cancel, the
// connection then broken and replaced. Every call runs under a watchdog of
// ten times the bound; no duration is asserted.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <vesk/exceptions.hpp>
#include <vesk/pgsql/pgsql.hpp>
#include <vesk/transaction.hpp>

#include "support/fixture.hpp"
#include "support/private-server.hpp"
#include "support/watchdog.hpp"

namespace
{
  using vesk_test::pgsql_test;
  using vesk_test::watchdog;
  namespace pg = vesk::pgsql;
  using std::chrono::milliseconds;

  const milliseconds bound (300);

  pg::connection&
  current ()
  {
    return static_cast<pg::connection&> (
      vesk::transaction::current ().connection ());
  }

  // What a call threw: its class, and its report's code and message.
  struct outcome
  {
    std::string kind = "nothing";
    std::string code;
    std::string message;
    bool settleable = false; // a commit_unknown that transact can settle
  };

  outcome
  classify (const std::exception& e)
  {
    outcome o;
    o.kind = dynamic_cast<const vesk::commit_unknown*> (&e) != nullptr
      ? "commit_unknown"
      : dynamic_cast<const vesk::connection_lost*> (&e) != nullptr
      ? "connection_lost"
      : dynamic_cast<const vesk::timeout*> (&e) != nullptr ? "timeout"
                                                           : "other";
    o.settleable = vesk::settleable_commit::of (e) != nullptr;
    if (const vesk::database_error* d = vesk::database_error::of (e))
    {
      o.code = d->code ();
      o.message = d->message ();
    }
    else
      o.message = e.what ();
    return o;
  }

  // Runs f under a watchdog of ten times the bound; what it threw, or what
  // it put into reported (a bulk insert reports per element).
  outcome
  run (const std::function<void (outcome&)>& f)
  {
    watchdog w (std::chrono::seconds (10 * bound.count () / 1000 + 1),
                "a call under a time bound");
    outcome o;
    try
    {
      f (o);
    }
    catch (const std::exception& e)
    {
      o = classify (e);
    }
    return o;
  }

  // One kind of call, made on the current transaction's connection, that
  // waits on the server: it sleeps (on a sleeping table, for the kinds
  // that only insert), or the server is stopped under it.
  struct call
  {
    const char* what;
    std::function<void (outcome&)> make;
    bool commits; // the wait is COMMIT's; the transaction wrote before
  };

  class time_bound: public pgsql_test
  {
  protected:
    void
    SetUp () override
    {
      pgsql_test::SetUp ();
      if (IsSkipped ())
        return;

      db = open (pg::connection_pool_factory::maker (4));
      db->timeout (bound);
      exec (*db,
            "CREATE TABLE t (n int8);"
            "CREATE TABLE slow (n int8);"
            "CREATE FUNCTION sleeps () RETURNS trigger LANGUAGE plpgsql AS "
            "$$ BEGIN PERFORM pg_sleep (30); RETURN NEW; END $$;"
            "CREATE TRIGGER sleeps BEFORE INSERT ON slow "
            "FOR EACH ROW EXECUTE FUNCTION sleeps ();"
            "CREATE TABLE late (n int8);"
            "CREATE CONSTRAINT TRIGGER late AFTER INSERT ON late "
            "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW "
            "EXECUTE FUNCTION sleeps ()");
    }

    // The calls, each of which sleeps on the server.
    std::vector<call>
    calls ()
    {
      return {
        {"text", [] (outcome&) {current ().execute ("SELECT pg_sleep (30)");}, false},
        {"prepared",
         [] (outcome&) {
           pg::generic_statement st (current (), "SELECT pg_sleep (30)");
           st.execute ();
         },
         false},
        {"streamed",
         [this] (outcome&) {
           pg::bind r[1] = {pg::bind_value (n)};
           pg::binding rb (r, 1);
           pg::select_statement st (
             current (),
             std::string ("SELECT 1::int8 FROM pg_sleep (30)"), nullptr, rb);
           st.execute (true);
           st.fetch ();
         },
         false},
        {"bulk",
         [this] (outcome& o) {
           pg::bind p[1] = {pg::bind_value (n)};
           pg::binding pb (p, 1);
           pg::insert_statement st (current (),
                                    "INSERT INTO slow (n) VALUES ($1)", false,
                                    pb);
           vesk::multiple_exceptions mex (
             typeid (vesk::object_already_persistent));
           st.execute (
             3000, [this] (std::size_t i) {n = static_cast<long long> (i);},
             mex);
           if (mex.fatal () && !mex.empty ())
             o = classify (mex.begin ()->exception ());
         },
         false},
        {"copy",
         [this] (outcome&) {
           pg::bind p[1] = {pg::bind_value (n)};
           pg::binding pb (p, 1);
           pg::copy_in (
             current (), "slow (n)", pb, 3,
             [this] (std::size_t i) {n = static_cast<long long> (i);});
         },
         false},
        {"commit",
         [] (outcome&) {vesk::transaction::current ().commit ();},
         true}};
    }

    // Readies the current transaction for c, whose session's process id
    // it returns: a transaction that commits writes first.
    static std::string
    prepare (const call& c)
    {
      if (c.commits)
        current ().execute ("INSERT INTO late VALUES (1)");
      return vesk_test::backend_pid (current ());
    }

    long long n = 0;
    std::unique_ptr<pg::database> db;
  };
}

namespace
{
  const std::string cancelled (
    "no answer from the server within the time bound of 300 ms: the "
    "statement was cancelled");

  // Stops a server process for the scope and lets it go on after.
  class stopped
  {
  public:
    explicit stopped (int pid): pid_ (pid), ok_ (kill (pid, SIGSTOP) == 0) {}
    ~stopped () {if (ok_) kill (pid_, SIGCONT);}

    stopped (const stopped&) = delete;
    stopped& operator= (const stopped&) = delete;

    // False when the server is not this machine's, or not ours to stop.
    bool
    ok () const {return ok_;}

  private:
    int pid_;
    bool ok_;
  };

  // A statement that sleeps past the bound is cancelled, whatever the
  // kind of call: vesk::timeout with the server's code, a COMMIT's outcome
  // unknown, and the same session serves the next transaction.
  TEST_F (time_bound, a_call_past_the_bound_is_cancelled_and_the_session_goes_on)
  {
    for (const call& c: calls ())
    {
      SCOPED_TRACE (c.what);
      std::string pid;
      {
        vesk::transaction t (db->begin ());
        pg::connection& k (current ());
        pid = prepare (c);

        outcome o (run (c.make));
        EXPECT_EQ (o.kind, c.commits ? "commit_unknown" : "timeout")
          << o.message;
        EXPECT_EQ (o.settleable, c.commits);
        EXPECT_EQ (o.code, "57014");
        EXPECT_EQ (o.message, cancelled);
        EXPECT_FALSE (k.broken ());
        if (!c.commits)
          t.rollback ();
      }

      vesk::transaction t (db->begin ());
      EXPECT_EQ (vesk_test::backend_pid (current ()), pid);
      EXPECT_EQ (current ().execute ("SELECT 1"), 1u);
      t.commit ();
    }
    EXPECT_EQ (scalar ("SELECT count (*) FROM slow"), "0");
    EXPECT_EQ (scalar ("SELECT count (*) FROM late"), "0");
  }

  // The session's server process stopped: the cancel request reaches the
  // server, which cannot act on it. The call is a lost connection (a
  // COMMIT's outcome unknown), the connection is broken and says why on
  // every later call, and the pool opens another one.
  TEST_F (time_bound, a_stopped_session_is_given_up_and_replaced)
  {
    const std::string lost (
      "no answer from the server within the time bound of 300 ms, nor to "
      "the cancel request: the connection is closed");

    for (const call& c: calls ())
    {
      SCOPED_TRACE (c.what);
      std::string pid;
      {
        vesk::transaction t (db->begin ());
        pg::connection& k (current ());
        pid = prepare (c);

        outcome o;
        {
          stopped s (std::stoi (pid));
          if (!s.ok ())
            GTEST_SKIP () << "the test server's processes cannot be stopped";
          o = run (c.make);
        }
        EXPECT_EQ (o.kind, c.commits ? "commit_unknown" : "connection_lost")
          << o.message;
        EXPECT_EQ (o.settleable, c.commits);
        EXPECT_EQ (o.code, "");
        EXPECT_EQ (o.message, lost);
        EXPECT_TRUE (k.broken ());

        outcome again (run ([&k] (outcome&) {k.execute ("SELECT 1");}));
        EXPECT_EQ (again.kind, "connection_lost");
        EXPECT_EQ (again.message, "connection is broken: " + lost);
        EXPECT_EQ (again.code, "");
      }

      // Resumed, the session may yet run what it had read before it
      // stopped (the cancel came while it was idle): it ends here rather
      // than when it next writes to the closed connection.
      vesk_test::pgconn_ptr r (schema_->raw ());
      vesk_test::raw_exec (r.get (), "SET client_min_messages = error;"
                                     "SELECT pg_terminate_backend (" +
                                       pid + ")");

      vesk::transaction t (db->begin ());
      EXPECT_NE (vesk_test::backend_pid (current ()), pid);
      EXPECT_EQ (current ().execute ("SELECT 1"), 1u);
      t.commit ();
    }
  }

  // A transaction's bound replaces the database's for that transaction
  // only, BEGIN included when set before it.
  TEST_F (pgsql_test, a_transactions_bound_lasts_as_long_as_the_transaction)
  {
    std::unique_ptr<pg::database> db (
      open (pg::connection_pool_factory::maker (1)));
    EXPECT_EQ (db->timeout (), milliseconds (0)); // off by default
    watchdog w (std::chrono::seconds (20), "transactions with time bounds");

    {
      pg::transaction_impl* i (
        static_cast<pg::transaction_impl*> (db->begin ()));
      i->timeout (bound);
      vesk::transaction t (i);
      EXPECT_EQ (i->timeout (), bound);
      outcome o (run ([] (outcome&) {
        current ().execute ("SELECT pg_sleep (30)");
      }));
      EXPECT_EQ (o.kind, "timeout");
      EXPECT_EQ (o.message, cancelled);
      t.rollback ();
    }

    // The same connection, without the bound: a sleep past it is fine.
    {
      vesk::transaction t (db->begin ());
      EXPECT_EQ (current ().timeout (), milliseconds (0));
      EXPECT_EQ (current ().execute ("SELECT pg_sleep (0.6)"), 1u);
      t.commit ();
    }

    // No bound for one transaction of a database that has one.
    db->timeout (bound);
    {
      vesk::transaction t (db->begin ());
      static_cast<pg::transaction_impl&> (t.implementation ())
        .timeout (milliseconds (0));
      EXPECT_EQ (current ().execute ("SELECT pg_sleep (0.6)"), 1u);
      t.commit ();
    }
    {
      vesk::transaction t (db->begin ());
      EXPECT_EQ (current ().timeout (), bound);
      t.commit ();
    }
  }

  // The whole server stopped, postmaster and session: the cancel request
  // cannot be delivered, the call is a lost connection, and a new
  // connection gives up after libpq's connect_timeout. A server of the
  // test's own, so that the other tests go on.
  TEST (time_bound_private, a_stopped_server_gives_lost_connections)
  {
    std::unique_ptr<vesk_test::private_server> s;
    try
    {
      s.reset (new vesk_test::private_server);
    }
    catch (const std::exception& e)
    {
      GTEST_SKIP () << "no private server: " << e.what ();
    }

    pg::database db (s->conninfo (), pg::connection_pool_factory::maker (2));
    db.timeout (bound);

    vesk_test::pgconn_ptr k (vesk_test::raw_connect (s->conninfo ()));
    std::ifstream f (vesk_test::raw_exec (k.get (), "SHOW data_directory") +
                     "/postmaster.pid");
    int postmaster (0);
    ASSERT_TRUE (f >> postmaster);
    k.reset ();

    vesk::transaction t (db.begin ());
    pg::connection& c (current ());
    int session (std::stoi (vesk_test::backend_pid (c)));

    outcome call, connect;
    {
      stopped p (postmaster);
      stopped q (session);
      if (!p.ok () || !q.ok ())
        GTEST_SKIP () << "the server's processes cannot be stopped";

      call = run ([&c] (outcome&) {c.execute ("SELECT 1");});
      connect = run ([&db] (outcome&) {
        vesk::details::shared_ptr<pg::connection> x (db.connection ());
      });
    }

    EXPECT_EQ (call.kind, "connection_lost");
    EXPECT_EQ (call.message,
               "no answer from the server within the time bound of 300 ms, "
               "and the cancel request could not be delivered: the "
               "connection is closed");
    EXPECT_TRUE (c.broken ());
    t.rollback ();

    EXPECT_EQ (connect.kind, "connection_lost") << connect.message;
    EXPECT_NE (connect.message.find ("timeout expired"), std::string::npos)
      << connect.message;

    // Resumed, the server serves again.
    vesk::transaction u (db.begin ());
    EXPECT_EQ (current ().execute ("SELECT 1"), 1u);
    u.commit ();
  }
}
