// SQLite-specific behaviour of databases, connections and factories: error
// mapping, text execution, the pool, recycling and result invalidation.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <vesk/exceptions.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/connection-factory.hpp>
#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/exceptions.hpp>
#include <vesk/sqlite/query.hpp>
#include <vesk/sqlite/result.hpp>
#include <vesk/sqlite/schema-version.hpp>
#include <vesk/sqlite/statement.hpp>
#include <vesk/sqlite/transaction.hpp>

#include "support/temp-dir.hpp"

namespace
{
  using vesk::details::shared_ptr;
  using vesk::sqlite::bind;
  using vesk::sqlite::binding;

  // The fixture gives a test its own temporary directory and a database path in it; the tests then
  // drive the backend and compare the outcome with SQLite's codes and state. Tests of locks and
  // waiting configure a connection pool, so that connections or threads can compete. With the
  // default factory, a transaction and a direct request share one connection. Values travel
  // through local variables that a bind array and a binding refer to, so these must outlive the
  // statements that read or fill them.
  class sqlite_connection: public ::testing::Test
  {
  protected:
    sqlite_connection (): path (dir.file ("test.db")) {}

    // Has to stay above path: members are initialized in declaration order, and path's initializer
    // calls dir.file.
    vesk_test::temp_dir dir;
    std::string path;
  };

  TEST_F (sqlite_connection, errors_carry_the_code_and_message)
  {
    vesk::sqlite::database db (path);
    vesk::transaction t (db.begin ());
    db.execute ("CREATE TABLE t (a INTEGER UNIQUE)");
    db.execute ("INSERT INTO t VALUES (1)");

    try
    {
      db.execute ("INSERT INTO t VALUES (1)");
      FAIL ();
    }
    catch (const vesk::sqlite::database_exception& e)
    {
      // The primary code is the low byte of the extended one: 2067 = 19 + 8 * 256, where 19 is
      // SQLITE_CONSTRAINT.
      EXPECT_EQ (e.error (), SQLITE_CONSTRAINT);
      EXPECT_EQ (e.extended_error (), SQLITE_CONSTRAINT_UNIQUE);
      EXPECT_EQ (e.message (), "UNIQUE constraint failed: t.a");
      EXPECT_STREQ (e.what (), "UNIQUE constraint failed: t.a "
                               "(SQLite error 2067: constraint failed) "
                               "while executing: INSERT INTO t VALUES (1)");

      // What code that knows no backend sees.
      const vesk::database_exception& b (e);
      // The generic interface gives the code as text, and it is the extended code, not 19.
      EXPECT_STREQ (b.code (), "2067");
      EXPECT_STREQ (b.statement (), "INSERT INTO t VALUES (1)");

      // The copy has to carry the statement as well as the message, since it can outlive the
      // exception it was made from.
      vesk::details::shared_ptr<vesk::exception> c (e.clone ());
      EXPECT_STREQ (c->what (), e.what ());
      EXPECT_STREQ (
        static_cast<const vesk::database_exception&> (*c).statement (),
        b.statement ());
    }
    // The failed INSERT undid only itself, so the transaction is still open and can commit.
    t.commit ();
  }

  // Each way a statement reaches SQLite reports the failing statement's
  // text, with its placeholders rather than the values bound to them.
  TEST_F (sqlite_connection, every_kind_of_statement_reports_its_text)
  {
    vesk::sqlite::database db (path);
    vesk::transaction t (db.begin ());
    db.execute ("CREATE TABLE t (a INTEGER UNIQUE)");
    db.execute ("INSERT INTO t VALUES (7)");
    vesk::sqlite::connection& c (
      static_cast<vesk::sqlite::connection&> (t.connection ()));

    // 7 is already in the UNIQUE column, so inserting the bound value collides. The statements
    // below read it through pb, p and a.
    long long a (7);
    bind p[1] = {vesk::sqlite::bind_value (a)};
    binding pb (p, 1);

    // In order: the first row leaves 8 in the table for the update's.
    struct row
    {
      const char* name;
      std::function<void ()> run;
      std::string statement;
    };

    // A text that fails in preparation is reported from the failing statement to the end of the
    // text, so SELECT 2 is included. One that fails in execution is reported alone, without the
    // SELECT 1 before it.
    const std::vector<row> rows = {
      {"text, failing in preparation",
       [&c] {c.execute ("INSERT INTO t VALUES (8); SELEC 1; SELECT 2");},
       "SELEC 1; SELECT 2"},
      {"text, failing in execution",
       [&c] {c.execute ("SELECT 1; INSERT INTO t VALUES (7)");},
       "INSERT INTO t VALUES (7)"},
      {"generic statement, failing in preparation",
       [&c] {vesk::sqlite::generic_statement (c, "SELECT nothing FROM t");},
       "SELECT nothing FROM t"},
      {"generic statement, failing in execution",
       [&c, &pb]
       {
         vesk::sqlite::generic_statement (c, "INSERT INTO t VALUES (?)", &pb)
           .execute ();
       },
       "INSERT INTO t VALUES (?)"},
      {"update statement",
       [&c, &pb]
       {
         // The table holds 7 and 8 by now, and the statement sets a to 7 + 1 = 8 in both rows,
         // which breaks the uniqueness.
         vesk::sqlite::update_statement (c, "UPDATE t SET a = ? + 1", false,
                                         pb).execute ();
       },
       "UPDATE t SET a = ? + 1"},
      {"insert statement",
       [&c, &pb]
       {
         // A unique column, not the primary key: an error, not false.
         vesk::sqlite::insert_statement (c, "INSERT INTO t (a) VALUES (?)",
                                         false, pb).execute ();
       },
       "INSERT INTO t (a) VALUES (?)"}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.name);
      try
      {
        r.run ();
        // Records the failure without leaving the test, so that the remaining rows still run.
        ADD_FAILURE () << "no exception";
      }
      catch (const vesk::database_exception& e)
      {
        EXPECT_EQ (e.statement (), r.statement);
        EXPECT_NE (std::string (e.what ()).find (" while executing: " +
                                                 r.statement),
                   std::string::npos) << e.what ();
      }
    }
    t.commit ();

    // A failed open belongs to no statement.
    try
    {
      // Without SQLITE_OPEN_CREATE, opening a file that does not exist fails before there is a
      // statement to report.
      vesk::sqlite::database missing (dir.file ("none.db"),
                                      SQLITE_OPEN_READWRITE);
      ADD_FAILURE () << "no exception";
    }
    catch (const vesk::database_exception& e)
    {
      EXPECT_STREQ (e.statement (), "");
      EXPECT_EQ (std::string (e.what ()).find ("while executing"),
                 std::string::npos);
    }
  }

  TEST (sqlite_exception, long_statements_are_cut_in_the_message)
  {
    // "\xc3\xa9" is one character (e acute) of two bytes.
    struct row
    {
      const char* name;
      std::string statement;
      std::string shown;
    };

    // The limit counts characters, not bytes. 199 letters and one two-byte character are 201 bytes
    // but 200 characters, so they stay whole; a second two-byte character makes 201 characters and
    // is replaced by the dots.
    const std::string a200 (200, 'a');
    const std::vector<row> rows = {
      {"200 characters stay whole", a200, a200},
      {"201 are cut to 200", a200 + "b", a200 + "..."},
      {"two-byte characters count once", std::string (199, 'a') + "\xc3\xa9",
       std::string (199, 'a') + "\xc3\xa9"},
      {"a cut keeps a character whole",
       std::string (199, 'a') + "\xc3\xa9\xc3\xa9",
       std::string (199, 'a') + "\xc3\xa9..."}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.name);
      // Built directly from a code, a message and a statement, so no database is needed to check
      // the formatting.
      vesk::sqlite::database_exception e (SQLITE_ERROR, "m", r.statement);
      EXPECT_EQ (std::string (e.what ()),
                 "m (SQLite error 1: SQL logic error) while executing: " +
                   r.shown);
      // Only what () is shortened; statement () still returns the full text.
      EXPECT_EQ (e.statement (), r.statement);
    }
  }

  TEST_F (sqlite_connection, busy_is_a_timeout_and_locked_a_deadlock)
  {
    // Two connections are needed: one to hold the write lock and one to run into it.
    vesk::sqlite::database db (
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, true, "",
      vesk::sqlite::connection_pool_factory::maker (2));

    {
      vesk::transaction t (db.begin ());
      db.execute ("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1)");
      t.commit ();
    }

    // A second writer while the first holds the write lock.
    shared_ptr<vesk::sqlite::connection> other (db.connection ());
    // BEGIN IMMEDIATE takes the write lock at once, without waiting for the first write, so the
    // second attempt below conflicts already at its start.
    vesk::transaction t (db.begin_immediate ());
    try
    {
      vesk::transaction (other->begin_immediate (), false);
      FAIL () << "no exception";
    }
    catch (const vesk::timeout& e)
    {
      // The caught type is the general timeout; the database's details are reached through
      // database_error::of, which is checked for null before use.
      const vesk::database_error* d (vesk::database_error::of (e));
      ASSERT_NE (d, nullptr);
      // 5 is SQLITE_BUSY, a conflict with another connection. The DROP TABLE further down meets
      // SQLITE_LOCKED, a conflict within one connection, and has to arrive as a deadlock instead.
      EXPECT_STREQ (d->code (), "5");
      EXPECT_EQ (d->message (), "database is locked");
      EXPECT_EQ (d->category (), vesk::error_category::serialization);
    }

    // The table of a running query cannot be dropped on its connection.
    long long a;
    bind r[1] = {vesk::sqlite::bind_value (a)};
    binding rb (r, 1);
    vesk::sqlite::select_statement st (
      static_cast<vesk::sqlite::connection&> (t.connection ()),
      std::string ("SELECT a FROM t"), nullptr, rb);
    st.execute ();
    // Fetching a row leaves the SELECT unfinished, and this is what stands in the way of the DROP.
    // Once it is reset, the table would no longer be in use.
    ASSERT_EQ (st.fetch (), vesk::sqlite::select_statement::success);
    EXPECT_THROW (db.execute ("DROP TABLE t"), vesk::deadlock);
    st.free_result ();
    t.commit ();
  }

  // SQLite undoes only the failing statement, except on the errors after
  // which it rolls the whole transaction back by itself (an interrupt
  // here): the report says which.
  TEST_F (sqlite_connection, rollback_only_says_whether_the_transaction_died)
  {
    vesk::sqlite::database db (path);
    vesk::transaction t (db.begin ());
    db.execute ("CREATE TABLE t (a INTEGER UNIQUE); INSERT INTO t VALUES (1)");

    try
    {
      db.execute ("INSERT INTO t VALUES (1)");
      FAIL () << "no exception";
    }
    catch (const vesk::sqlite::database_exception& e)
    {
      // A constraint error leaves the transaction usable, so the caller may go on and commit.
      EXPECT_FALSE (e.rollback_only ());
    }

    sqlite3* h (static_cast<vesk::sqlite::connection&> (t.connection ())
                  .handle ());
    // SQLite calls the handler after about every virtual machine instruction, and a nonzero result
    // interrupts the running statement. The INSERT below is therefore stopped almost at once.
    sqlite3_progress_handler (h, 1, [] (void*) {return 1;}, nullptr);
    try
    {
      db.execute ("INSERT INTO t VALUES (2)");
      FAIL () << "no exception";
    }
    catch (const vesk::sqlite::database_exception& e)
    {
      EXPECT_EQ (e.error (), SQLITE_INTERRUPT);
      EXPECT_TRUE (e.rollback_only ());
    }
    // The handler has to go before anything else runs on this connection, or later statements
    // would be interrupted too.
    sqlite3_progress_handler (h, 0, nullptr, nullptr);
    // Nonzero means that SQLite has no transaction open: it already rolled back by itself. The
    // rollback that follows must still finish without an exception.
    EXPECT_NE (sqlite3_get_autocommit (h), 0);
    t.rollback ();
  }

  TEST_F (sqlite_connection, bulk_insert_stops_at_a_recoverable_failure)
  {
    vesk::sqlite::database db (
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, true, "",
      vesk::sqlite::connection_pool_factory::maker (2));
    {
      vesk::transaction t (db.begin ());
      db.execute ("CREATE TABLE t (a INTEGER PRIMARY KEY)");
      t.commit ();
    }

    // The single bound variable serves all rows of the batch; fill overwrites it before each row
    // is executed.
    long long a (0);
    bind p[1] = {vesk::sqlite::bind_value (a)};
    binding pb (p, 1);

    // Another connection holds the write lock: the first row times out and
    // the rest are not attempted.
    vesk::transaction writer (db.begin_immediate ());
    shared_ptr<vesk::sqlite::connection> c (db.connection ());
    vesk::sqlite::insert_statement st (*c, "INSERT INTO t (a) VALUES (?)",
                                       false, pb);

    // Rows 0, 1 and 2 get the keys 10, 11 and 12.
    auto fill = [&a] (std::size_t i) {a = 10 + static_cast<long long> (i);};

    // The collector is given the type that stands for the batch as a whole; the individual
    // exceptions keep their own types, as the cast below checks.
    vesk::multiple_exceptions mex (typeid (vesk::timeout));
    // Returns the number of rows inserted. Of the three rows one is attempted and fails, so the
    // result is 0 with one attempt and one failure, and fatal () tells that the batch was cut
    // short.
    EXPECT_EQ (st.execute (3, fill, mex), 0u);
    EXPECT_TRUE (mex.fatal ());
    EXPECT_EQ (mex.attempted (), 1u);
    ASSERT_EQ (mex.failed (), 1u);
    EXPECT_NE (dynamic_cast<const vesk::timeout*> (&mex[0]->exception ()),
               nullptr);
    writer.commit ();

    // With the lock free, the same statement goes on.
    vesk::multiple_exceptions again (typeid (vesk::timeout));
    // Key 10 does not collide, because the first run left nothing in the table. A fresh collector
    // is used so that the earlier failure is not counted again.
    EXPECT_EQ (st.execute (3, fill, again), 3u);
    EXPECT_TRUE (again.empty ());
  }

  TEST_F (sqlite_connection, text_runs_to_its_length)
  {
    vesk::sqlite::database db (path);
    vesk::transaction t (db.begin ());
    db.execute ("CREATE TABLE t (a INTEGER)");

    // Not terminated where the length ends; comments and empty statements
    // run as nothing; a zero byte ends the text.
    const char text[] = "INSERT INTO t VALUES (1);;/* c */ INSERT INTO t "
                        "VALUES (2)XXXXXXX";
    // Leaves out the seven X characters. If they were read, the second INSERT would be a syntax
    // error; without them, one row from each INSERT makes 2.
    EXPECT_EQ (db.execute (text, std::strlen (text) - 7), 2u);
    // The explicit length keeps the zero byte and what follows it in the string: 25 characters,
    // the zero and 24 more make 50. Only the INSERT before the zero runs.
    EXPECT_EQ (db.execute (std::string ("INSERT INTO t VALUES (3);\0"
                                        "INSERT INTO t VALUES (4)", 50)), 1u);
    EXPECT_EQ (db.execute ("-- nothing"), 0u);
    // Rows returned by a SELECT are not affected rows. SQLite's change counter still holds the
    // value of the last INSERT after a SELECT, so it must not be added here.
    EXPECT_EQ (db.execute ("CREATE TABLE u (b); SELECT * FROM t"), 0u);
    // The rows are 1, 2 and 3, which also shows that the INSERT after the zero byte did not run.
    EXPECT_EQ (db.execute ("DELETE FROM t"), 3u);
    t.commit ();
  }

  // A double-quoted name is a name on every connection, never a string
  // literal when no column has it: a misspelled or pre-quoted column fails
  // instead of selecting wrong rows, in queries and in schema statements.
  TEST_F (sqlite_connection, unknown_quoted_name_is_an_error)
  {
    vesk::sqlite::database db (path);
    vesk::transaction t (db.begin ());
    db.execute ("CREATE TABLE t (id INTEGER, name TEXT)");
    db.execute ("INSERT INTO t VALUES (1, 'id')");

    const char* const statements[] = {
      "SELECT \"nope\" FROM t",
      "SELECT id FROM t WHERE name = \"ann\"",
      "UPDATE t SET name = \"x\"",
      "INSERT INTO t VALUES (2, \"x\")",
      "CREATE INDEX i ON t (\"nope\")",
      "CREATE TABLE u (a TEXT CHECK (a != \"x\"))"};
    for (const char* s: statements)
    {
      SCOPED_TRACE (s);
      try
      {
        db.execute (s);
        ADD_FAILURE () << "ran";
      }
      catch (const vesk::sqlite::database_exception& e)
      {
        // This is an ordinary error in preparation, so nothing of the statement has run and the
        // loop can go on in the same transaction.
        EXPECT_EQ (e.error (), SQLITE_ERROR);
        EXPECT_NE (e.message ().find ("no such column"), std::string::npos)
          << e.message ();
      }
    }

    // A dynamic query's column named as the previous release spelled it.
    vesk::query_column<long long> quoted ("t", "\"t\".\"id\"");
    long long v;
    bind r[1] = {vesk::sqlite::bind_value (v)};
    binding rb (r, 1);
    // The default factory returns the connection that t already uses, so the query sees the table
    // that is not committed yet.
    shared_ptr<vesk::sqlite::connection> c (db.connection ());
    EXPECT_THROW (vesk::sqlite::execute_query (*c, "SELECT id FROM t",
                                               quoted == 1LL, rb),
                  vesk::sqlite::database_exception);
  }

  TEST_F (sqlite_connection, missing_file_is_not_created)
  {
    try
    {
      vesk::sqlite::database db (dir.file ("none.db"), SQLITE_OPEN_READWRITE);
      FAIL ();
    }
    catch (const vesk::sqlite::database_exception& e)
    {
      EXPECT_EQ (e.error (), SQLITE_CANTOPEN);
      // Position 0 means that the message starts with this text, path included. The part after the
      // colon is left open.
      EXPECT_EQ (std::string (e.what ()).find (
                   "cannot open database '" + dir.file ("none.db") + "': "),
                 0u) << e.what ();
    }
  }

  TEST_F (sqlite_connection, single_factory_hands_out_one_connection)
  {
    vesk::sqlite::database db (path);
    shared_ptr<vesk::sqlite::connection> a (db.connection ());
    shared_ptr<vesk::sqlite::connection> b (db.connection ());
    EXPECT_EQ (a.get (), b.get ());
    // Only a and b are counted; the factory's hold on the connection does not show in the number.
    EXPECT_EQ (a->_ref_count (), 2u);
  }

  TEST_F (sqlite_connection, pool_waits_for_a_released_connection)
  {
    // At most 2 connections, at least 1 kept. The minimum is opened up front, hence one open
    // connection before any request.
    vesk::sqlite::database db (
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, true, "",
      vesk::sqlite::connection_pool_factory::maker (2, 1));
    vesk::sqlite::connection_pool_factory& pool (
      static_cast<vesk::sqlite::connection_pool_factory&> (db.factory ()));
    EXPECT_EQ (pool.open_connections (), 1u);

    shared_ptr<vesk::sqlite::connection> a (db.connection ());
    shared_ptr<vesk::sqlite::connection> b (db.connection ());
    EXPECT_NE (a.get (), b.get ());
    EXPECT_EQ (pool.open_connections (), 2u);

    // Makes sure that the thread is running before the 50 ms are measured; otherwise a slow thread
    // start could pass for waiting.
    std::promise<void> started;
    std::future<vesk::sqlite::connection*> third (
      std::async (std::launch::async,
                  [&db, &started]
                  {
                    started.set_value ();
                    shared_ptr<vesk::sqlite::connection> c (db.connection ());
                    return c.get ();
                  }));
    started.get_future ().wait ();
    EXPECT_EQ (third.wait_for (std::chrono::milliseconds (50)),
               std::future_status::timeout);

    // Taken before the reset, which leaves b empty. It serves only to compare identities.
    vesk::sqlite::connection* released (b.get ());
    b.reset ();
    // The thread's own reference is destroyed before its result is ready, so after get () that
    // connection is back in the pool. Releasing a as well would make two idle ones where the
    // minimum is 1.
    EXPECT_EQ (third.get (), released);

    // Released beyond the minimum of idle connections: closed.
    a.reset ();
    EXPECT_EQ (pool.idle_connections (), 1u);
    EXPECT_EQ (pool.open_connections (), 1u);
  }

  // A connection that a thread gave back is parked for that thread's next
  // request; another thread, asking or already waiting, still gets it.
  TEST_F (sqlite_connection, pool_serves_a_parked_connection_to_any_thread)
  {
    using vesk::sqlite::connection_pool_factory;
    // With a single connection, any request has to get the same one. The limit of 10 seconds turns
    // a missed wake-up into a timeout instead of a test that hangs.
    vesk::sqlite::database db (
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, true, "",
      connection_pool_factory::maker (1, 0, nullptr,
                                      std::chrono::milliseconds (10000)));
    connection_pool_factory& pool (
      static_cast<connection_pool_factory&> (db.factory ()));

    // The temporary reference ends with this statement, so the connection is already back and idle
    // on the next line; the pointer is only compared.
    vesk::sqlite::connection* only (db.connection ().get ());
    EXPECT_EQ (pool.idle_connections (), 1u);
    EXPECT_EQ (db.connection ().get (), only);

    // Released before the other thread asks.
    EXPECT_EQ (std::async (std::launch::async,
                           [&db] {return db.connection ().get ();})
                 .get (),
               only);

    // Released while it waits, by a thread that then asks again at once.
    shared_ptr<vesk::sqlite::connection> held (db.connection ());
    std::future<vesk::sqlite::connection*> waiter (
      std::async (std::launch::async,
                  [&db] {return db.connection ().get ();}));
    // Still waiting after 50 ms, since the only connection is held here. The release below must
    // reach the waiting thread and not stay reserved for this one.
    EXPECT_EQ (waiter.wait_for (std::chrono::milliseconds (50)),
               std::future_status::timeout);
    held.reset ();
    EXPECT_EQ (waiter.get (), only);
    EXPECT_EQ (pool.open_connections (), 1u);
    EXPECT_EQ (pool.idle_connections (), 1u);
  }

  // Many threads taking and giving back connections, some holding them
  // for a while: never more than the maximum in use or open, every wait
  // ends, and at the end every connection is idle and at most the minimum
  // stays open.
  TEST_F (sqlite_connection, pool_bounds_hold_under_contention)
  {
    using vesk::sqlite::connection_pool_factory;
    // 16 threads compete for 4 connections, 300 times each, so 4800 requests in all, and many of
    // them have to wait.
    const std::size_t max (4), min (2), threads (16), rounds (300);
    vesk::sqlite::database db (
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, true, "",
      connection_pool_factory::maker (max, min));
    connection_pool_factory& pool (
      static_cast<connection_pool_factory&> (db.factory ()));

    std::atomic<std::size_t> in_use (0), most (0);
    std::vector<std::thread> ts;
    for (std::size_t t (0); t != threads; ++t)
      ts.emplace_back ([&, t]
      {
        for (std::size_t i (0); i != rounds; ++i)
        {
          shared_ptr<vesk::sqlite::connection> c (db.connection ());
          // Counted after the connection is taken and uncounted before c gives it back, so in_use
          // can fall short of the real use but not exceed it. A value above max would thus be a
          // real violation.
          std::size_t n (in_use.fetch_add (1) + 1);
          // Raises the recorded peak to n. When another thread changes it first, the failed
          // exchange loads the new value into m, and the loop ends if that is already n or more.
          for (std::size_t m (most.load ()); n > m;)
            if (most.compare_exchange_weak (m, n))
              break;
          c->execute ("SELECT 1");
          // Yields in one round of eight, shifted by the thread number: thread 0 in rounds 0 and
          // 8, thread 1 in rounds 7 and 15.
          if ((i + t) % 8 == 0)
            std::this_thread::yield ();
          in_use.fetch_sub (1);
        }
      });
    for (std::thread& t: ts)
      t.join ();

    EXPECT_LE (most.load (), max);
    EXPECT_GE (most.load (), 1u);
    // Checked only after the join, when no connection is in use, so those still open must all be
    // idle.
    EXPECT_LE (pool.open_connections (), min);
    EXPECT_EQ (pool.idle_connections (), pool.open_connections ());
  }

  TEST_F (sqlite_connection, pool_wait_can_be_limited)
  {
    using vesk::sqlite::connection_pool_factory;

    // With 0 a request fails without waiting; with 20 it waits that long first. Both have to end
    // in the same exception.
    for (long long ms: {0LL, 20LL})
    {
      SCOPED_TRACE (ms);
      vesk::sqlite::database db (
        path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, true, "",
        connection_pool_factory::maker (1, 0, nullptr,
                                        std::chrono::milliseconds (ms)));
      connection_pool_factory& pool (
        static_cast<connection_pool_factory&> (db.factory ()));

      shared_ptr<vesk::sqlite::connection> a (db.connection ());
      EXPECT_THROW (db.connection (), vesk::timeout);
      // Starting a transaction needs a connection too, so it runs into the same limit.
      EXPECT_THROW (vesk::transaction (db.begin ()), vesk::timeout);
      // A request that timed out must not have opened an extra connection or changed the idle
      // count.
      EXPECT_EQ (pool.open_connections (), 1u);
      EXPECT_EQ (pool.idle_connections (), 0u);

      a.reset ();
      EXPECT_TRUE (db.connection ());
    }

    // A connection released while a limited wait runs ends the wait.
    vesk::sqlite::database db (
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, true, "",
      connection_pool_factory::maker (1, 0, nullptr,
                                      std::chrono::milliseconds (30000)));
    EXPECT_EQ (static_cast<connection_pool_factory&> (db.factory ())
                 .acquire_timeout (),
               std::chrono::milliseconds (30000));

    shared_ptr<vesk::sqlite::connection> a (db.connection ());
    vesk::sqlite::connection* held (a.get ());
    std::future<vesk::sqlite::connection*> waiter (
      std::async (std::launch::async,
                  [&db]
                  {
                    shared_ptr<vesk::sqlite::connection> c (db.connection ());
                    return c.get ();
                  }));
    // The thread may or may not be waiting by now. Either way it has to receive this connection,
    // well before the 30 seconds are over.
    a.reset ();
    EXPECT_EQ (waiter.get (), held);
  }

  TEST_F (sqlite_connection, released_connection_leaves_no_transaction_open)
  {
    vesk::sqlite::database db (path);
    {
      shared_ptr<vesk::sqlite::connection> c (db.connection ());
      // The CREATE is outside the explicit transaction and takes effect by itself; the INSERT is
      // inside it, and the connection is given back with that transaction open.
      c->execute ("CREATE TABLE t (a); BEGIN; INSERT INTO t VALUES (1)");
    }

    shared_ptr<vesk::sqlite::connection> c (db.connection ());
    EXPECT_NE (sqlite3_get_autocommit (c->handle ()), 0);
    // No row is found, so the INSERT was undone on release. That the statement runs at all shows
    // the table was kept.
    EXPECT_EQ (c->execute ("DELETE FROM t"), 0u);
  }

  TEST_F (sqlite_connection, released_connection_detaches_uncached_queries)
  {
    // One connection in the pool, so the requests below get the same one back, with whatever it
    // has cached.
    vesk::sqlite::database db (
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, true, "",
      vesk::sqlite::connection_pool_factory::maker (1));

    vesk::query_column<long long> a ("a");
    long long v;
    bind r[1] = {vesk::sqlite::bind_value (v)};
    binding rb (r, 1);

    shared_ptr<vesk::sqlite::prepared_query> kept, cached;
    {
      shared_ptr<vesk::sqlite::connection> c (db.connection ());
      kept.reset (new vesk::sqlite::prepared_query (*c, "kept", "SELECT 1 AS a",
                                                    a == 1LL, rb));
      cached.reset (new vesk::sqlite::prepared_query (*c, "cached",
                                                      "SELECT 1 AS a",
                                                      a == 1LL, rb));
      // This is the only difference between the two queries: the connection now knows cached,
      // while kept is held just by the local pointer.
      c->cache_query (cached);
    }

    // The object still exists, but its statement was taken away when the connection went back.
    EXPECT_FALSE (kept->stmt);

    // A live result keeps its connection out of the pool.
    vesk::sqlite::connection_pool_factory& pool (
      static_cast<vesk::sqlite::connection_pool_factory&> (db.factory ()));
    shared_ptr<vesk::sqlite::query_result> held;
    {
      shared_ptr<vesk::sqlite::connection> c (db.connection ());
      held = vesk::sqlite::execute_query (*c, "SELECT 2 AS a", a == 2LL, rb);
    }
    // c is gone, yet the result still refers to the connection. Handing it out now would let
    // another user disturb rows that are still being read.
    EXPECT_EQ (pool.idle_connections (), 0u);
    ASSERT_TRUE (held->next ());
    EXPECT_EQ (v, 2);
    held.reset ();
    EXPECT_EQ (pool.idle_connections (), 1u);

    shared_ptr<vesk::sqlite::connection> c (db.connection ());
    // Found by name and type on the same connection, so the cached query survived the release; an
    // empty pointer would mean that it did not.
    shared_ptr<vesk::sqlite::prepared_query> q (
      c->lookup_query<vesk::sqlite::prepared_query> ("cached"));
    ASSERT_TRUE (q);
    shared_ptr<vesk::sqlite::query_result> res (q->execute ());
    ASSERT_TRUE (res->next ());
    // v held 2 from the earlier result, so 1 shows that this query really filled it.
    EXPECT_EQ (v, 1);
  }

  TEST_F (sqlite_connection, ending_a_transaction_invalidates_its_results)
  {
    vesk::sqlite::database db (path);
    {
      vesk::transaction t (db.begin ());
      db.execute ("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2)");
      t.commit ();
    }

    long long v;
    bind r[1] = {vesk::sqlite::bind_value (v)};
    binding rb (r, 1);

    vesk::transaction t (db.begin ());
    shared_ptr<vesk::sqlite::query_result> res (
      vesk::sqlite::execute_query (
        static_cast<vesk::sqlite::connection&> (t.connection ()),
        "SELECT a FROM t ORDER BY a", vesk::query_base (), rb));
    // Reads the first of two rows, so that the result still has one left when the transaction
    // ends.
    ASSERT_TRUE (res->next ());
    t.commit ();

    EXPECT_FALSE (res->valid ());
    // Returns false although the row with 2 was not read: a result that has lost its transaction
    // ends quietly instead of throwing.
    EXPECT_FALSE (res->next ());
  }

  TEST_F (sqlite_connection, long_text_is_refetched_after_growing)
  {
    vesk::sqlite::database db (path);
    vesk::transaction t (db.begin ());
    db.execute ("CREATE TABLE t (s TEXT); INSERT INTO t VALUES ('abcdefghij')");

    // Four bytes for a text of ten, so the first fetch cannot hold it.
    std::string buf (4, '\0');
    std::size_t size (0);
    bool truncated (false);
    bind r[1] = {vesk::sqlite::bind_value (&buf[0], size, buf.size (), nullptr,
                                           &truncated)};
    binding rb (r, 1);

    vesk::sqlite::select_statement st (
      static_cast<vesk::sqlite::connection&> (t.connection ()),
      std::string ("SELECT s FROM t"), nullptr, rb);
    st.execute ();
    ASSERT_EQ (st.fetch (), vesk::sqlite::select_statement::truncated);
    EXPECT_TRUE (truncated);
    // The full length of the value, not the number of bytes that fitted, so the caller knows how
    // far to grow the buffer.
    EXPECT_EQ (size, 10u);

    buf.resize (size);
    // Resizing may move the string's storage, so the address has to be set again together with the
    // capacity. The statement sees both through rb, which refers to this array.
    r[0].buffer = &buf[0];
    r[0].capacity = buf.size ();
    // Reads the current row again without advancing. Another fetch would go past it, as the table
    // has only one row.
    ASSERT_EQ (st.refetch (), vesk::sqlite::select_statement::success);
    EXPECT_EQ (buf, "abcdefghij");
    st.free_result ();
    t.commit ();
  }

  TEST_F (sqlite_connection, version_table_name_and_missing_table)
  {
    vesk::sqlite::database db (path);
    EXPECT_EQ (db.version_table (), "schema_version");
    // A missing version table counts as version 0, not as an error.
    EXPECT_EQ (db.schema_version ("lib"), 0u);

    // The space and the quotes in the name check that it is quoted and escaped wherever it enters
    // a statement.
    db.schema_version_table ("my \"versions\"");
    {
      vesk::transaction t (db.begin ());
      // The last argument is the migration flag, which is read back below together with the
      // version 4.
      vesk::sqlite::save_schema_version (db, "lib", 4, true);
      t.commit ();
    }

    // A second database object on the same file, so the version must come from the table and not
    // from anything db remembers.
    vesk::sqlite::database again (path);
    again.schema_version_table ("my \"versions\"");
    EXPECT_EQ (again.schema_version ("lib"), 4u);
    EXPECT_TRUE (again.schema_migration ("lib"));
    {
      vesk::transaction t (again.begin ());
      vesk::sqlite::drop_schema_version (again, "lib");
      t.commit ();
    }
    // Once its row is dropped, the schema reads as version 0 again, just as when the table was
    // missing.
    EXPECT_EQ (again.schema_version ("lib"), 0u);

    // Outside a transaction the helpers have no connection to write on.
    EXPECT_THROW (vesk::sqlite::save_schema_version (db, "lib", 1, false),
                  vesk::not_in_transaction);
  }
}
