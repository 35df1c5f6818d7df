// Faults on the real server: the error mapping, lost connections, an
// unknown commit outcome, concurrency failures, timeouts and schema changes
// under prepared statements.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>

#include <gtest/gtest.h>

#include <vesk/exceptions.hpp>
#include <vesk/pgsql/pgsql.hpp>
#include <vesk/transact.hpp>
#include <vesk/transaction.hpp>

#include "support/fixture.hpp"

namespace
{
  using vesk_test::pgsql_test;
  namespace pg = vesk::pgsql;

  pg::connection&
  current ()
  {
    return static_cast<pg::connection&> (
      vesk::transaction::current ().connection ());
  }

  // Terminates c's server process from a connection of the test's own.
  void
  terminate (const vesk_test::test_schema& s, pg::connection& c)
  {
    vesk_test::pgconn_ptr k (s.raw ());
    vesk_test::raw_exec (k.get (), "SELECT pg_terminate_backend (" +
                                     vesk_test::backend_pid (c) + ")");
  }

  // The SQLSTATE of the report that e carries, or "none".
  std::string
  code_of (const vesk::exception& e)
  {
    const vesk::database_error* d (vesk::database_error::of (e));
    return d != nullptr ? d->code () : "none";
  }

  // A table whose every inserted row makes COMMIT sleep for 1 s (a
  // deferred trigger), long enough to lose the connection under it.
  const char slow_commit_schema[] =
    "CREATE TABLE a (n int4);"
    "CREATE FUNCTION slow () RETURNS trigger LANGUAGE plpgsql AS "
    "$$ BEGIN PERFORM pg_sleep (1); RETURN NULL; END $$;"
    "CREATE CONSTRAINT TRIGGER slow AFTER INSERT ON a "
    "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW "
    "EXECUTE FUNCTION slow ()";

  // A thread that waits until c's session runs COMMIT, then loses c under
  // it: the server's session terminated (the transaction rolls back), or
  // the client's socket cut (the server goes on and commits).
  std::thread
  lose_during_commit (const vesk_test::test_schema& s, pg::connection& c,
                      bool terminate)
  {
    std::string pid (vesk_test::backend_pid (c));
    int fd (PQsocket (c.handle ()));
    return std::thread ([&s, pid, fd, terminate]
    {
      vesk_test::pgconn_ptr w (s.raw ());
      for (int i (0); i != 200; ++i)
      {
        std::string n (vesk_test::raw_exec (
          w.get (), "SELECT count (*) FROM pg_stat_activity WHERE pid = " +
                      pid + " AND query = 'COMMIT'"));
        if (n == "1")
          break;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
      }
      if (terminate)
        vesk_test::raw_exec (w.get (),
                             "SELECT pg_terminate_backend (" + pid + ")");
      else
        shutdown (fd, SHUT_RDWR);
    });
  }

  // Settles lost, asking again while the server still finishes the COMMIT.
  pg::commit_status
  settle (const pg::commit_unknown& lost, pg::database& db)
  {
    pg::commit_status s (lost.settle (db));
    for (int i (0); i != 200 && s == pg::commit_status::in_progress; ++i)
    {
      std::this_thread::sleep_for (std::chrono::milliseconds (25));
      s = lost.settle (db);
    }
    return s;
  }

  // "SELECT v FROM s" prepared on c, read one row at a time.
  struct v_reader
  {
    explicit v_reader (pg::connection& c)
        : r {{&v, pg::bind::int8, nullptr, 0, nullptr, nullptr}},
          rb (r, 1),
          st (c, std::string ("SELECT v FROM s"), nullptr, rb)
    {
    }

    long long
    read ()
    {
      st.execute ();
      EXPECT_EQ (st.fetch (), pg::select_statement::success);
      st.free_result ();
      return v;
    }

    long long v = 0;
    pg::bind r[1];
    pg::binding rb;
    pg::select_statement st;
  };

  TEST_F (pgsql_test, errors_carry_fields_and_text_never_values)
  {
    std::unique_ptr<pg::database> db (open ());
    exec (*db, "CREATE TABLE c (n int4 CONSTRAINT n_positive CHECK (n > 0))");

    vesk::transaction t (db->begin ());
    int n (-12345);
    pg::bind p[1] = {{&n, pg::bind::int4, nullptr, 0, nullptr, nullptr}};
    pg::binding pb (p, 1);
    pg::generic_statement st (current (), "INSERT INTO c VALUES ($1)", &pb);

    try
    {
      st.execute ();
      FAIL () << "no exception";
    }
    catch (const pg::database_exception& e)
    {
      EXPECT_EQ (e.sqlstate (), "23514");
      EXPECT_EQ (e.violation (), vesk::constraint_kind::check);
      EXPECT_EQ (e.constraint (), "n_positive");
      EXPECT_EQ (e.severity (), "ERROR");
      EXPECT_STREQ (e.statement (), "INSERT INTO c VALUES ($1)");
      EXPECT_EQ (std::string (e.what ()), e.message () + " (SQLSTATE 23514)");

      // The server puts the failing row into DETAIL; the exception keeps
      // it there, and the value is in neither the message nor what ().
      EXPECT_EQ (std::string (e.what ()).find ("12345"), std::string::npos);

      // A heap copy keeps everything.
      vesk::details::shared_ptr<vesk::exception> c (e.clone ());
      EXPECT_STREQ (c->what (), e.what ());
    }
    t.rollback ();

    // A text the server rejects fails at preparation.
    vesk::transaction t2 (db->begin ());
    try
    {
      pg::generic_statement bad (current (), "SELEC 1");
      FAIL () << "no exception";
    }
    catch (const pg::database_exception& e)
    {
      EXPECT_EQ (e.sqlstate (), "42601");
      EXPECT_STREQ (e.statement (), "SELEC 1");
    }
  }

  TEST_F (pgsql_test, commit_after_an_error_is_a_rollback_that_says_so)
  {
    std::unique_ptr<pg::database> db (open ());
    exec (*db, "CREATE TABLE a (n int4)");

    vesk::transaction t (db->begin ());
    db->execute ("INSERT INTO a VALUES (1)");
    EXPECT_THROW (db->execute ("SELECT 1 / 0"), pg::database_exception);

    // The caller went on after the error.
    try
    {
      db->execute ("SELECT 1");
      FAIL () << "no exception";
    }
    catch (const pg::database_exception& e)
    {
      EXPECT_EQ (e.sqlstate (), "25P02");
    }

    try
    {
      t.commit ();
      FAIL () << "no exception";
    }
    catch (const pg::database_exception& e)
    {
      EXPECT_EQ (e.sqlstate (), "25P02");
    }

    // Rolled back, and the connection is usable.
    exec (*db, "INSERT INTO a VALUES (2)");
    EXPECT_EQ (scalar ("SELECT string_agg (n::text, ',') FROM a"), "2");
  }

  TEST_F (pgsql_test, a_connection_killed_mid_transaction_is_lost_and_replaced)
  {
    std::unique_ptr<pg::database> db (open ());
    exec (*db, "CREATE TABLE a (n int4)");

    std::string first_pid;
    {
      vesk::transaction t (db->begin ());
      db->execute ("INSERT INTO a VALUES (1)");
      pg::connection& c (current ());
      first_pid = vesk_test::backend_pid (c);
      terminate (*schema_, c);

      try
      {
        db->execute ("INSERT INTO a VALUES (2)");
        FAIL () << "no exception";
      }
      catch (const vesk::connection_lost& e)
      {
        // With libpq's or the server's word for it.
        const vesk::database_error* d (vesk::database_error::of (e));
        ASSERT_NE (d, nullptr);
        EXPECT_FALSE (d->message ().empty ());
        EXPECT_EQ (d->category (), vesk::error_category::connection);
        EXPECT_TRUE (d->rollback_only ());
        EXPECT_STREQ (d->statement (), "INSERT INTO a VALUES (2)");
      }
      EXPECT_TRUE (c.broken ());

      // Later statements fail the same way; the rollback has nothing to do.
      EXPECT_THROW (db->execute ("SELECT 1"), vesk::connection_lost);
      t.rollback ();
    }

    // The single factory opened a new connection for the next transaction.
    vesk::transaction t (db->begin ());
    EXPECT_NE (vesk_test::backend_pid (current ()), first_pid);
    db->execute ("INSERT INTO a VALUES (3)");
    t.commit ();
    EXPECT_EQ (scalar ("SELECT string_agg (n::text, ',') FROM a"), "3");
  }

  // A COMMIT held open by a deferred trigger that sleeps, and the
  // connection lost under it in two ways: the server's session terminated
  // (the transaction rolls back), or the client's socket cut (the server
  // goes on and commits). Either way the outcome is unknown to the client,
  // and the id that came before the COMMIT settles it.
  TEST_F (pgsql_test, a_connection_lost_during_commit_has_an_unknown_outcome)
  {
    std::unique_ptr<pg::database> db (open ());
    exec (*db, slow_commit_schema);

    struct
    {
      const char* name;
      bool terminate; // else cut the client's socket
      int n;
      pg::commit_status expected;
    } cases[] = {{"session terminated", true, 1, pg::commit_status::aborted},
                 {"client's socket cut", false, 2,
                  pg::commit_status::committed}};

    for (const auto& k: cases)
    {
      SCOPED_TRACE (k.name);

      // Settled once the transaction let its (single) connection go.
      std::unique_ptr<pg::commit_unknown> lost;
      {
        vesk::transaction t (db->begin ());
        db->execute ("INSERT INTO a VALUES (" + std::to_string (k.n) + ")");
        std::thread killer (lose_during_commit (*schema_, current (),
                                                k.terminate));
        try
        {
          t.commit ();
          ADD_FAILURE () << "no exception";
        }
        catch (const pg::commit_unknown& e)
        {
          // A connection_lost, but not one to replay.
          const vesk::connection_lost& l (e);
          (void) l;
          lost.reset (e.clone ());
        }
        catch (const std::exception& e)
        {
          ADD_FAILURE () << typeid (e).name () << ": " << e.what ();
        }
        killer.join ();
      }
      if (lost == nullptr)
        continue;

      EXPECT_EQ (vesk::database_error::of (*lost)->category (),
                 vesk::error_category::connection);
      EXPECT_TRUE (lost->xid_learned ());
      EXPECT_NE (lost->xid (), 0u);
      EXPECT_NE (lost->point ().timeline, 0u);
      EXPECT_NE (lost->point ().wal_position, 0u);

      // The server may still be finishing the COMMIT.
      EXPECT_STREQ (pg::to_string (settle (*lost, *db)),
                    pg::to_string (k.expected));
      EXPECT_EQ (scalar ("SELECT count (*) FROM a WHERE n = " +
                         std::to_string (k.n)),
                 k.expected == pg::commit_status::committed ? "1" : "0");
    }
  }

  // The same losses under vesk::transact, which settles them by itself
  // once the attempt let its connection go: a terminated session did not
  // commit, and the function runs again; a cut socket's COMMIT goes on on
  // the server and commits, asked about until it has, and the first
  // attempt's result comes back; one still in progress when the policy
  // gives up (a single attempt, a COMMIT of 3 s) reaches the caller.
  TEST_F (pgsql_test, transact_settles_a_commit_lost_under_it)
  {
    std::unique_ptr<pg::database> db (open ());
    exec (*db, slow_commit_schema);

    struct
    {
      const char* name;
      bool terminate;
      int rows;            // inserted by each attempt
      std::size_t attempts;
      const char* outcome; // what transact's caller learns
      int calls;           // of the function
    } cases[] = {
      {"session terminated", true, 1, 0, "not committed", 2},
      {"client's socket cut", false, 1, 0, "committed", 1},
      {"still in progress when the policy gives up", false, 3, 1,
       "commit_unknown", 1}};

    int n (0);
    for (const auto& k: cases)
    {
      SCOPED_TRACE (k.name);
      ++n;

      vesk::retry_policy p;
      p.attempts = k.attempts;
      std::string outcome ("nothing settled");
      p.on_settled = [&outcome] (const vesk::commit_unknown&,
                                 vesk::commit_outcome o)
      {
        outcome = o == vesk::commit_outcome::committed ? "committed"
                                                       : "not committed";
      };

      std::thread killer;
      int calls (0), result (0);
      std::unique_ptr<pg::commit_unknown> lost;
      try
      {
        result = vesk::transact (
          *db,
          [&]
          {
            for (int i (0); i != k.rows; ++i)
              db->execute ("INSERT INTO a VALUES (" + std::to_string (n) +
                           ")");
            if (++calls == 1)
              killer = lose_during_commit (*schema_, current (), k.terminate);
            return calls;
          },
          p);
      }
      catch (const pg::commit_unknown& e)
      {
        outcome = "commit_unknown";
        lost.reset (e.clone ());
      }
      catch (const std::exception& e)
      {
        ADD_FAILURE () << typeid (e).name () << ": " << e.what ();
      }
      if (killer.joinable ())
        killer.join ();

      EXPECT_EQ (outcome, k.outcome);
      EXPECT_EQ (calls, k.calls);
      if (lost == nullptr)
        EXPECT_EQ (result, calls) << "the committed attempt's result";
      else
        EXPECT_EQ (settle (*lost, *db), pg::commit_status::committed);

      // Committed once, whichever attempt did.
      EXPECT_EQ (scalar ("SELECT count (*) FROM a WHERE n = " +
                         std::to_string (n)),
                 std::to_string (k.rows));
    }
  }

  // The server ends a session between two statements of a transaction (a
  // shutdown sends FATAL to every session; here the idle-in-transaction
  // timeout), and libpq reads the FATAL while no command runs, as it does
  // when it comes right behind the previous statement's results: libpq
  // passes it on as a notice, and the socket's end follows. The COMMIT
  // was never received, so the loss is a plain connection_lost that
  // transact runs again, not an unknown commit without an id.
  TEST_F (pgsql_test, a_session_ended_between_statements_is_lost_before_its_commit)
  {
    std::unique_ptr<pg::database> db (open ());
    exec (*db, "CREATE TABLE a (n int4)");

    int calls (0);
    std::string cause;
    vesk::retry_policy p;
    p.on_retry = [&cause] (const vesk::retry_event& e)
    {
      const vesk::database_error* d (vesk::database_error::of (e.cause));
      cause = std::string (dynamic_cast<const vesk::commit_unknown*> (
                             &e.cause) != nullptr
                             ? "commit_unknown"
                             : "connection_lost") +
              ": " + (d != nullptr ? d->message () : "");
    };
    try
    {
      vesk::transact (
        *db,
        [&]
        {
          db->execute ("INSERT INTO a VALUES (1)");
          if (++calls != 1)
            return;

          db->execute ("SET LOCAL idle_in_transaction_session_timeout = "
                       "'50ms'");
          PGconn* h (current ().handle ());
          pollfd f {PQsocket (h), POLLIN, 0};
          ASSERT_EQ (poll (&f, 1, 10000), 1) << "no FATAL within 10 s";
          ASSERT_EQ (PQconsumeInput (h), 1);
          EXPECT_EQ (PQisBusy (h), 0);
          EXPECT_TRUE (current ().broken ());
        },
        p);
    }
    catch (const std::exception& e)
    {
      ADD_FAILURE () << typeid (e).name () << ": " << e.what ();
    }
    EXPECT_EQ (calls, 2);
    EXPECT_EQ (cause.substr (0, cause.find (':')), "connection_lost") << cause;
    EXPECT_NE (cause.find ("idle-in-transaction"), std::string::npos) << cause;
    EXPECT_EQ (scalar ("SELECT count (*) FROM a"), "1");
  }

  // What a server says about ids it knows in each state, and one that it
  // never handed out.
  TEST_F (pgsql_test, transaction_status_answers_for_every_state)
  {
    std::unique_ptr<pg::database> db (open ());
    vesk_test::pgconn_ptr k (schema_->raw ());
    auto id = [&k] (const char* end)
    {
      vesk_test::raw_exec (k.get (), "BEGIN");
      std::string x (
        vesk_test::raw_exec (k.get (), "SELECT pg_current_xact_id ()"));
      if (end != nullptr)
        vesk_test::raw_exec (k.get (), end);
      return std::stoull (x);
    };

    std::uint64_t committed (id ("COMMIT")), aborted (id ("ROLLBACK"));
    std::uint64_t running (id (nullptr));

    struct
    {
      const char* name;
      std::uint64_t xid;
      pg::commit_status expected;
    } cases[] = {{"committed", committed, pg::commit_status::committed},
                 {"rolled back", aborted, pg::commit_status::aborted},
                 {"running", running, pg::commit_status::in_progress},
                 {"never handed out", running + 1000000,
                  pg::commit_status::aborted}};

    for (const auto& c: cases)
    {
      SCOPED_TRACE (c.name);
      pg::commit_point p;
      p.xid = c.xid;
      EXPECT_STREQ (pg::to_string (pg::transaction_status (*db, p)),
                    pg::to_string (c.expected));
    }
    vesk_test::raw_exec (k.get (), "ROLLBACK");

    // Asked inside a transaction of the application's, which goes on.
    vesk::transaction t (db->begin ());
    db->execute ("SELECT 1");
    pg::commit_point never;
    never.xid = running + 1000000;
    EXPECT_EQ (pg::transaction_status (*db, never), pg::commit_status::aborted);
    EXPECT_EQ (db->execute ("SELECT 1"), 1u);
    t.commit ();

    // A read-only transaction has none: whatever became of its COMMIT,
    // nothing of it can be lost.
    std::unique_ptr<pg::commit_unknown> lost;
    {
      vesk::transaction r (
        db->begin (pg::transaction_impl::isolation_default, true));
      db->execute ("SELECT 1");
      shutdown (PQsocket (current ().handle ()), SHUT_RDWR);
      try
      {
        r.commit ();
      }
      catch (const pg::commit_unknown& e)
      {
        lost.reset (e.clone ());
      }
    }
    ASSERT_NE (lost, nullptr);
    EXPECT_TRUE (lost->xid_learned ());
    EXPECT_EQ (lost->settle (*db), pg::commit_status::nothing_written);

    // A transaction without id wrote nothing; one whose id never arrived
    // cannot be settled.
    pg::commit_point none;
    EXPECT_EQ (pg::commit_unknown (vesk::error_report (), none, true)
                 .settle (*db),
               pg::commit_status::nothing_written);
    EXPECT_EQ (pg::commit_unknown (vesk::error_report (), none, false)
                 .settle (*db),
               pg::commit_status::unknown);
  }

  TEST_F (pgsql_test, deadlock_and_serialization_failures_are_deadlocks)
  {
    std::unique_ptr<pg::database> db (
      open (pg::connection_pool_factory::maker (2)));
    exec (*db, "CREATE TABLE d (id int4 PRIMARY KEY, n int4);"
               "INSERT INTO d VALUES (1, 0), (2, 0)");

    // Two transactions lock the rows in opposite order.
    std::promise<void> first_locked, second_locked;
    auto lock = [&] (int a, int b, std::promise<void>& mine,
                     std::promise<void>& theirs) -> int
    {
      vesk::transaction t (db->begin ());
      db->execute ("SET LOCAL deadlock_timeout = '100ms'");
      db->execute ("UPDATE d SET n = n + 1 WHERE id = " + std::to_string (a));
      mine.set_value ();
      theirs.get_future ().wait ();
      try
      {
        db->execute ("UPDATE d SET n = n + 1 WHERE id = " +
                     std::to_string (b));
        t.commit ();
        return 0;
      }
      catch (const vesk::deadlock& e)
      {
        // A deadlock, told apart from a serialization failure.
        return code_of (e) == "40P01" ? 1 : 100;
      }
    };

    std::future<int> x (std::async (std::launch::async, [&] {
      return lock (1, 2, first_locked, second_locked);
    }));
    int y (lock (2, 1, second_locked, first_locked));
    EXPECT_EQ (x.get () + y, 1); // exactly one of them was chosen

    // A serialization failure at COMMIT: both read what the other writes.
    exec (*db, "CREATE TABLE s (n int4); INSERT INTO s VALUES (1), (2)");
    vesk::transaction a (
      db->begin (pg::transaction_impl::serializable), false);
    vesk::transaction b (
      db->begin (pg::transaction_impl::serializable), false);

    auto& ca (static_cast<pg::connection&> (a.connection ()));
    auto& cb (static_cast<pg::connection&> (b.connection ()));
    ca.execute ("SELECT sum (n) FROM s WHERE n = 1");
    cb.execute ("SELECT sum (n) FROM s WHERE n = 2");
    ca.execute ("INSERT INTO s VALUES (2)");
    cb.execute ("INSERT INTO s VALUES (1)");
    a.commit ();
    try
    {
      b.commit ();
      FAIL () << "no exception";
    }
    catch (const vesk::deadlock& e)
    {
      EXPECT_EQ (code_of (e), "40001");
      EXPECT_EQ (vesk::database_error::of (e)->category (),
                 vesk::error_category::serialization);
    }

    // The COMMIT that failed ended the transaction: the connection is idle.
    EXPECT_EQ (PQtransactionStatus (cb.handle ()), PQTRANS_IDLE);
  }

  TEST_F (pgsql_test, timeouts_are_timeouts_a_cancel_is_not)
  {
    std::unique_ptr<pg::database> db (
      open (pg::connection_pool_factory::maker (2)));
    exec (*db, "CREATE TABLE l (n int4); INSERT INTO l VALUES (1)");

    vesk::transaction holder (db->begin (), false);
    static_cast<pg::connection&> (holder.connection ())
      .execute ("LOCK TABLE l IN ACCESS EXCLUSIVE MODE");

    // A lock timeout and a statement timeout, told apart by their codes.
    auto timeout_code = [&db] (const char* setting, const char* text)
    {
      vesk::transaction t (db->begin ());
      db->execute (setting);
      try
      {
        db->execute (text);
      }
      catch (const vesk::timeout& e)
      {
        return code_of (e);
      }
      return std::string ("no timeout");
    };
    EXPECT_EQ (timeout_code ("SET LOCAL lock_timeout = '50ms'",
                             "SELECT * FROM l"),
               "55P03");
    EXPECT_EQ (timeout_code ("SET LOCAL statement_timeout = '50ms'",
                             "SELECT pg_sleep (5)"),
               "57014");
    holder.rollback ();

    // The same SQLSTATE after cancel (): the caller asked for it.
    vesk::transaction t (db->begin ());
    pg::connection& c (current ());
    std::string pid (vesk_test::backend_pid (c));
    std::thread canceller ([this, &c, pid]
    {
      // Once the statement runs: a cancel of an idle session is ignored.
      vesk_test::pgconn_ptr k (schema_->raw ());
      for (int i (0); i != 1000; ++i)
      {
        if (vesk_test::raw_exec (
              k.get (), "SELECT count (*) FROM pg_stat_activity WHERE pid = " +
                          pid + " AND query LIKE '%pg_sleep%'") == "1")
          break;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
      }
      c.cancel ();
    });
    std::string state ("none");
    try
    {
      db->execute ("SELECT pg_sleep (5)");
    }
    catch (const pg::database_exception& e)
    {
      state = e.sqlstate ();
    }
    canceller.join ();
    EXPECT_EQ (state, "57014");
  }

  TEST_F (pgsql_test, a_schema_change_under_a_statement_heals)
  {
    std::unique_ptr<pg::database> db (open ());
    exec (*db, "CREATE TABLE s (id int4, v int4); INSERT INTO s VALUES (1, 7)");

    vesk::details::shared_ptr<pg::connection> c (db->connection ());
    v_reader reader (*c);
    pg::select_statement& st (reader.st);
    auto read = [&reader] {return reader.read ();};

    EXPECT_EQ (read (), 7);

    // The column changes type under the prepared plan.
    exec (*db, "ALTER TABLE s ALTER COLUMN v TYPE int8");
    std::string old_name (st.name ());
    EXPECT_EQ (read (), 7); // outside a transaction: re-prepared, run again
    EXPECT_NE (st.name (), old_name);

    // Inside a transaction the error aborts it; it is thrown, and the
    // statement is prepared again at its next use.
    {
      vesk_test::pgconn_ptr k (schema_->raw ());
      vesk_test::raw_exec (k.get (), "ALTER TABLE s ALTER COLUMN v TYPE int4");
    }
    {
      vesk::transaction t (c->begin ());
      try
      {
        read ();
        FAIL () << "no exception";
      }
      catch (const pg::database_exception& e)
      {
        EXPECT_EQ (e.sqlstate (), "0A000");
        EXPECT_EQ (e.routine (), "RevalidateCachedQuery");
      }
      t.rollback ();
    }
    {
      vesk::transaction t (c->begin ());
      EXPECT_EQ (read (), 7);
      t.commit ();
    }

    // A session that lost its statements (a pooler swapped it, DISCARD
    // ALL): prepared again.
    c->execute ("DEALLOCATE ALL");
    EXPECT_EQ (read (), 7);

    // A migration through vesk raises the schema-version sequence: the next
    // BEGIN drops every prepared statement first, so no transaction meets
    // a stale plan.
    {
      vesk_test::pgconn_ptr k (schema_->raw ());
      vesk_test::raw_exec (k.get (), "ALTER TABLE s ALTER COLUMN v TYPE int8");
    }
    db->schema_version_migration (2, false, "app");
    {
      vesk::transaction t (c->begin ());
      EXPECT_EQ (read (), 7);
      t.commit ();
    }
  }

  TEST_F (pgsql_test, a_read_only_transaction_keeps_its_connection)
  {
    std::unique_ptr<pg::database> db (open ());
    exec (*db, "CREATE TABLE r (n int4)");

    vesk::transaction t (db->begin (pg::transaction_impl::isolation_default,
                                    true));
    try
    {
      db->execute ("INSERT INTO r VALUES (1)");
      FAIL () << "no exception";
    }
    catch (const pg::database_exception& e)
    {
      EXPECT_EQ (e.sqlstate (), "25006");
    }
    EXPECT_FALSE (current ().discard ());
  }

  // The server's 08P01 about one message (here a Bind with fewer values
  // than the statement has parameters) leaves the session working: the
  // fault is the client's, so it is no lost connection, and running the
  // transaction again would only meet it again.
  TEST_F (pgsql_test, a_protocol_violation_is_no_lost_connection)
  {
    std::unique_ptr<pg::database> db (open ());

    int attempts (0);
    try
    {
      vesk::transact (*db, [&attempts] (vesk::transaction&)
      {
        ++attempts;
        pg::connection& c (current ());
        c.send_begin ();
        PGconn* h (c.handle ());
        pg::result_ptr p (PQprepare (h, "p08", "SELECT $1::int4", 0, nullptr));
        ASSERT_EQ (PQresultStatus (p.get ()), PGRES_COMMAND_OK);
        pg::result_ptr r (
          PQexecPrepared (h, "p08", 0, nullptr, nullptr, nullptr, 0));
        pg::translate_error (c, r.get (), "SELECT $1::int4");
      });
      FAIL () << "no exception";
    }
    catch (const pg::database_exception& e)
    {
      EXPECT_EQ (e.sqlstate (), "08P01");
      EXPECT_EQ (e.severity (), "ERROR");
      EXPECT_EQ (e.category (), vesk::error_category::other);
      EXPECT_TRUE (e.rollback_only ());
    }
    EXPECT_EQ (attempts, 1);

    // The same connection goes on.
    vesk::transaction t (db->begin ());
    EXPECT_FALSE (current ().broken ());
    EXPECT_EQ (db->execute ("SELECT 1"), 1u);
    t.commit ();
  }

  // Statements that provably did not run are recoverable, the server
  // being fine: running the transaction again succeeds.
  TEST_F (pgsql_test, statements_that_never_ran_are_lost_connections)
  {
    std::unique_ptr<pg::database> db (open ());
    exec (*db, "CREATE TABLE s (v int8); INSERT INTO s VALUES (7)");

    // 26000: the session lost one of our prepared statements, as when a
    // pooler hands the client another server session.
    vesk::details::shared_ptr<pg::connection> c (db->connection ());
    v_reader reader (*c);
    pg::select_statement& st (reader.st);
    auto read = [&reader] {return reader.read ();};
    EXPECT_EQ (read (), 7);
    {
      vesk::transaction t (c->begin ());
      c->execute ("DEALLOCATE ALL");
      try
      {
        read ();
        FAIL () << "no exception";
      }
      catch (const vesk::connection_lost& e)
      {
        EXPECT_EQ (code_of (e), "26000");
        EXPECT_NE (vesk::database_error::of (e)->message ().find (st.name ()),
                   std::string::npos);
      }
      EXPECT_FALSE (c->broken ());
      t.rollback ();
    }
    {
      vesk::transaction t (c->begin ());
      EXPECT_EQ (read (), 7);
      t.commit ();
    }

    // 25006 on a server read-only by default, as a standby after a
    // switchover: the connection is not kept.
    {
      vesk::transaction t (c->begin ());
      c->execute ("SET SESSION default_transaction_read_only = on");
      t.commit ();
    }
    {
      vesk::transaction t (c->begin ());
      try
      {
        c->execute ("INSERT INTO s VALUES (8)");
        FAIL () << "no exception";
      }
      catch (const vesk::connection_lost& e)
      {
        EXPECT_EQ (code_of (e), "25006");
        EXPECT_TRUE (vesk::database_error::of (e)->rollback_only ());
      }
      EXPECT_TRUE (c->discard ());
      EXPECT_FALSE (c->broken ());
      t.rollback ();
    }
  }

  // A server that takes no sessions at the database's construction is a
  // lost connection with libpq's message; a database that does not exist
  // stays a database_exception (asking again cannot help).
  TEST_F (pgsql_test, a_server_not_there_is_a_lost_connection)
  {
    try
    {
      pg::database db ("host=127.0.0.1 port=1 connect_timeout=2");
      FAIL () << "no exception";
    }
    catch (const vesk::connection_lost& e)
    {
      const vesk::database_error* d (vesk::database_error::of (e));
      ASSERT_NE (d, nullptr);
      EXPECT_NE (d->message ().find ("refused"), std::string::npos)
        << d->message ();
      EXPECT_EQ (d->category (), vesk::error_category::connection);
      EXPECT_STREQ (d->code (), "");
    }

    try
    {
      pg::database db (conninfo () + " dbname=vesk_no_such_database");
      FAIL () << "no exception";
    }
    catch (const pg::database_exception& e)
    {
      EXPECT_NE (e.message ().find ("vesk_no_such_database"),
                 std::string::npos);
      EXPECT_EQ (e.category (), vesk::error_category::connection);
    }
  }

  TEST_F (pgsql_test, transact_reruns_after_a_serialization_failure)
  {
    std::unique_ptr<pg::database> db (
      open (pg::connection_pool_factory::maker (2)));
    exec (*db, "CREATE TABLE s (n int4); INSERT INTO s VALUES (1), (2)");

    // The first attempt reads, then another transaction commits what it
    // read: its COMMIT fails with 40001, and transact runs it again.
    int attempts (0), commits (0);
    vesk::transact (*db, [&] (vesk::transaction& t)
    {
      ++attempts;
      t.callback_register ([] (unsigned short e, void* k, std::size_t)
                           {
                             if (e == vesk::transaction::event_commit)
                               ++*static_cast<int*> (k);
                           },
                           &commits);

      pg::connection& c (static_cast<pg::connection&> (t.connection ()));
      c.execute ("SET TRANSACTION ISOLATION LEVEL SERIALIZABLE");
      c.execute ("SELECT sum (n) FROM s WHERE n = 2");
      if (attempts == 1)
      {
        vesk::transaction other (
          db->begin (pg::transaction_impl::serializable), false);
        auto& o (static_cast<pg::connection&> (other.connection ()));
        o.execute ("SELECT sum (n) FROM s WHERE n = 1");
        o.execute ("INSERT INTO s VALUES (1)");
        other.commit ();
      }
      c.execute ("INSERT INTO s VALUES (2)");
    });

    EXPECT_EQ (attempts, 2);
    EXPECT_EQ (commits, 1);
    EXPECT_EQ (scalar ("SELECT count (*) FROM s"), "4");
  }
}
