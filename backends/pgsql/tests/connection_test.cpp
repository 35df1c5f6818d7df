// Connections, transactions and text execution on a real server.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <vesk/exceptions.hpp>
#include <vesk/pgsql/pgsql.hpp>
#include <vesk/transaction.hpp>

#include "support/fixture.hpp"

namespace
{
  using vesk_test::pgsql_test;
  namespace pg = vesk::pgsql;

  // Exercises connection strings, transactions and statements on a live server, comparing what the
  // library reports with what libpq and the server say. Tests that need a database open one from
  // the fixture, run their work inside a transaction or on a connection taken directly, and then
  // check returned counts, fetched values or the text a recording tracer collected. Bound
  // variables are plain locals that the statements read and fill through binds, so those locals
  // have to outlive the statements. The last test switches the database to a deferred BEGIN and
  // repeats one check for several kinds of first statement.
  TEST_F (pgsql_test, bad_conninfo_fails_in_the_constructor_with_libpqs_message)
  {
    try
    {
      // A host that starts with a slash is a Unix socket directory to libpq, so the attempt fails
      // locally, without name lookup or network.
      pg::database db ("host=/nonexistent-dir port=1 user=nobody "
                       "connect_timeout=2");
      FAIL () << "no exception";
    }
    catch (const pg::database_exception& e)
    {
      // No server answered, so there is no SQLSTATE, and what () is then the bare message without
      // a code appended.
      EXPECT_TRUE (e.sqlstate ().empty ());
      EXPECT_NE (e.message ().find ("/nonexistent-dir"), std::string::npos)
        << e.message ();
      EXPECT_EQ (std::string (e.what ()), e.message ());
    }

    // Not even a valid string: libpq's own complaint.
    EXPECT_THROW (pg::database ("host=x bogus_keyword=1"),
                  pg::database_exception);
  }

  TEST_F (pgsql_test, conninfo_reaches_libpq_verbatim)
  {
    // The quoted value contains a space, so it arrives intact only if the string is passed on
    // without being split or requoted.
    std::string ci (conninfo () + " application_name='vesk test'");
    pg::database db (ci);
    EXPECT_EQ (db.conninfo (), ci);
    EXPECT_EQ (db.id (), vesk::id_pgsql);

    vesk::details::shared_ptr<pg::connection> c (db.connection ());
    // The server reports application_name back to the client, so this checks the full round trip
    // and not just the stored string.
    EXPECT_STREQ (PQparameterStatus (c->handle (), "application_name"),
                  "vesk test");
  }

  TEST_F (pgsql_test, execute_runs_several_statements_and_sums_their_counts)
  {
    std::unique_ptr<pg::database> db (open ());
    vesk_test::recording_tracer tr;
    db->tracer (tr);

    vesk::transaction t (db->begin ());
    // The counts add up across the text: CREATE TABLE gives 0, INSERT 3, and UPDATE 2 (only the
    // values 2 and 3 exceed 1), hence 5.
    EXPECT_EQ (db->execute ("CREATE TABLE t (a int); "
                            "INSERT INTO t VALUES (1), (2), (3); "
                            "UPDATE t SET a = a + 1 WHERE a > 1"),
               5u);
    // For a SELECT the count is the number of rows returned.
    EXPECT_EQ (db->execute (std::string ("SELECT * FROM t")), 3u);
    t.commit ();

    // Only a lower bound, since just the first and last entries are pinned down; it also guards
    // the indexing that follows.
    ASSERT_GE (tr.executed.size (), 3u);
    EXPECT_EQ (tr.executed[0], "BEGIN");
    EXPECT_EQ (tr.executed.back (), "COMMIT");
  }

  TEST_F (pgsql_test, transaction_options_reach_the_server)
  {
    std::unique_ptr<pg::database> db (open ());

    // Each row pairs the options given to begin () with the exact BEGIN text expected and the
    // isolation level the server should then show. The first row sends a bare BEGIN and so relies
    // on the server's default being read committed.
    struct row
    {
      pg::transaction_impl::isolation_level level;
      bool read_only;
      bool deferrable;
      const char* begin;
      const char* shown;
    } rows[] = {
      {pg::transaction_impl::isolation_default, false, false, "BEGIN",
       "read committed"},
      {pg::transaction_impl::read_committed, false, false,
       "BEGIN ISOLATION LEVEL READ COMMITTED", "read committed"},
      {pg::transaction_impl::repeatable_read, true, false,
       "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", "repeatable read"},
      {pg::transaction_impl::serializable, true, true,
       "BEGIN ISOLATION LEVEL SERIALIZABLE READ ONLY DEFERRABLE",
       "serializable"}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.begin);
      vesk_test::recording_tracer tr;
      db->tracer (tr);

      vesk::transaction t (db->begin (r.level, r.read_only, r.deferrable));
      pg::connection& c (static_cast<pg::connection&> (t.connection ()));

      char v[64];
      // Receives the length of the text in v; the value is rebuilt from v and n, without counting
      // on a terminating zero.
      std::size_t n (0);
      bool ro (false);
      pg::bind b[2] = {{v, pg::bind::text, &n, sizeof (v), nullptr, nullptr},
                       {&ro, pg::bind::boolean, nullptr, 0, nullptr, nullptr}};
      pg::binding rb (b, 2);
      // Asks the server itself for the level and the read-only flag. Deferrable is not queried, so
      // only the traced BEGIN text covers it.
      pg::select_statement st (
        c,
        std::string ("SELECT current_setting ('transaction_isolation'), "
                     "current_setting ('transaction_read_only')::bool"),
        nullptr, rb);
      st.execute ();
      ASSERT_EQ (st.fetch (), pg::select_statement::success);
      EXPECT_EQ (std::string (v, n), r.shown);
      EXPECT_EQ (ro, r.read_only);
      st.free_result ();
      t.commit ();

      ASSERT_FALSE (tr.executed.empty ());
      EXPECT_EQ (tr.executed[0], r.begin);
      // tr ends with this iteration, so it is detached from the longer-lived database first.
      db->tracer (nullptr);
    }
  }

  TEST_F (pgsql_test, notices_reach_a_pgsql_tracer_and_are_no_errors)
  {
    std::unique_ptr<pg::database> db (open ());
    vesk_test::recording_tracer tr;
    db->tracer (tr);

    vesk::transaction t (db->begin ());
    db->execute ("DO $$ BEGIN RAISE NOTICE 'hello %', 42; END $$");
    db->execute ("DROP TABLE IF EXISTS no_such_table");
    t.commit ();

    // One notice comes from RAISE, with 42 put in place of %, and one from DROP, which IF EXISTS
    // turns from an error into a notice.
    ASSERT_EQ (tr.notices.size (), 2u);
    EXPECT_EQ (tr.notices[0], "NOTICE: hello 42");
    EXPECT_NE (tr.notices[1].find ("no_such_table"), std::string::npos);

    // A tracer of the core's kind hears no notices and breaks nothing.
    db->tracer (nullptr);
    exec (*db, "DROP TABLE IF EXISTS no_such_table");
  }

  TEST_F (pgsql_test, statement_names_carry_a_random_prefix_per_connection)
  {
    std::unique_ptr<pg::database> db (
      open (pg::connection_pool_factory::maker (2, 2)));

    // Both connections are held at once, so the pool cannot hand out the same one twice.
    vesk::details::shared_ptr<pg::connection> a (db->connection ());
    vesk::details::shared_ptr<pg::connection> b (db->connection ());

    EXPECT_NE (a->name_prefix (), b->name_prefix ());
    EXPECT_EQ (a->name_prefix ().size (), 9u);
    EXPECT_EQ (a->name_prefix ()[0], 'v');

    pg::generic_statement s1 (*a, "SELECT 1");
    pg::generic_statement s2 (*a, "SELECT 2");
    // The number counts the statements named on this connection, starting at 1, so the order of
    // construction decides the names.
    EXPECT_EQ (s1.name (), a->name_prefix () + "_1");
    EXPECT_EQ (s2.name (), a->name_prefix () + "_2");
    EXPECT_EQ (s1.execute (), 1u);
  }
}

namespace
{
  using vesk_test::pgsql_test;
  namespace pg = vesk::pgsql;

  // BEGIN sent with the first statement: every kind of first statement
  // carries it, the transaction's options hold, a transaction that runs
  // nothing sends nothing, and rollback undoes what ran.
  TEST_F (pgsql_test, a_deferred_begin_travels_with_the_first_statement)
  {
    std::unique_ptr<pg::database> db (open ());
    db->deferred_begin (true);
    exec (*db, "CREATE TABLE d (n int8)");

    // Shared by all the cases below: pb points at n, so each insert that uses it must set n before
    // the value is sent.
    long long n (0);
    pg::bind p[1] = {pg::bind_value (n)};
    pg::binding pb (p, 1);
    char level[64];
    std::size_t level_size (0);
    pg::bind r[1] = {pg::bind_value (level, level_size, sizeof (level))};
    pg::binding rb (r, 1);

    struct row
    {
      const char* what;
      std::function<void (pg::connection&)> first;
    } rows[] = {
      {"text", [] (pg::connection& c) {c.execute ("INSERT INTO d VALUES (1)");}},
      {"prepared",
       [&] (pg::connection& c)
       {
         n = 1;
         pg::generic_statement st (c, "INSERT INTO d VALUES ($1)", &pb);
         st.execute ();
       }},
      {"stream",
       [&] (pg::connection& c)
       {
         pg::select_statement st (
           c, std::string ("SELECT current_setting ('transaction_isolation')"),
           nullptr, rb);
         // Here the SELECT is what carries BEGIN. Its result is released before the INSERT,
         // because a libpq connection runs one command at a time. The INSERT leaves one row, as in
         // the other cases.
         st.execute (true);
         EXPECT_EQ (st.fetch (), pg::select_statement::success);
         st.free_result ();
         c.execute ("INSERT INTO d VALUES (1)");
       }},
      {"bulk",
       [&] (pg::connection& c)
       {
         pg::insert_statement st (c, "INSERT INTO d\n(n)\nVALUES\n($1)", true,
                                  pb);
         vesk::multiple_exceptions mex (
           typeid (vesk::object_already_persistent));
         // A batch of one row; the callback fills the bound variable for the given index before
         // that row is sent.
         st.execute (1, [&n] (std::size_t) {n = 1;}, mex);
       }},
      {"copy",
       [&] (pg::connection& c)
       {
         pg::copy_in (c, "d (n)", pb, 1, [&n] (std::size_t) {n = 1;});
       }}};

    for (const row& x: rows)
    {
      SCOPED_TRACE (x.what);
      {
        // Serializable differs from the usual default, so seeing it later proves that the options
        // travelled with the delayed BEGIN.
        vesk::transaction t (db->begin (pg::transaction_impl::serializable));
        x.first (static_cast<pg::connection&> (t.connection ()));
        t.rollback ();
      }
      // Had the first statement run outside a transaction, it would have committed by itself and
      // the count would be 1.
      EXPECT_EQ (scalar ("SELECT count (*) FROM d"), "0");
      {
        vesk::transaction t (db->begin (pg::transaction_impl::serializable));
        pg::connection& c (static_cast<pg::connection&> (t.connection ()));
        x.first (c);
        // Runs after the first statement, in the same transaction, so it shows the level that the
        // deferred BEGIN established.
        pg::select_statement st (
          c, std::string ("SELECT current_setting ('transaction_isolation')"),
          nullptr, rb);
        st.execute ();
        ASSERT_EQ (st.fetch (), pg::select_statement::success);
        EXPECT_EQ (std::string (level, level_size), "serializable");
        st.free_result ();
        t.commit ();
      }
      EXPECT_EQ (scalar ("SELECT count (*) FROM d"), "1");
      // Empties the table for the next case, whose check after rollback expects 0.
      exec (*db, "DELETE FROM d");
    }

    // Nothing run, nothing sent: no COMMIT is traced, and the connection
    // is outside any transaction.
    vesk_test::recording_tracer tr;
    db->tracer (tr);
    {
      vesk::transaction t (db->begin ());
      // libpq still sees an idle session after begin (), which shows that BEGIN has not been sent.
      EXPECT_EQ (PQtransactionStatus (
                   static_cast<pg::connection&> (t.connection ()).handle ()),
                 PQTRANS_IDLE);
      t.commit ();
    }
    // BEGIN is traced even though it never reached the server, so in deferred mode a traced BEGIN
    // does not prove that one was sent.
    ASSERT_EQ (tr.executed.size (), 1u);
    EXPECT_EQ (tr.executed[0], "BEGIN");
  }
}
