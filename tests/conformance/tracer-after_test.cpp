// The end of an execution: what a backend reports to tracer::executed
// (duration, rows, outcome), what a throw from it does, and the
// slow-statement tracer.
#include <chrono>
#include <exception>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <vesk/connection.hpp>
#include <vesk/exceptions.hpp>
#include <vesk/statement.hpp>
#include <vesk/tracer.hpp>

#include "conformance/fixture.hpp"

namespace vesk_conformance
{
  namespace
  {
    // What one executed call said.
    struct ended
    {
      // Held as a string of its own, so the record can be read after the execution it describes is
      // over.
      std::string text;
      // True when the execution came with a statement object, false when it was given as plain
      // text.
      bool prepared;
      std::chrono::nanoseconds duration;
      std::size_t rows;
      bool query;
      std::string error; // what () of the outcome, "" on success
    };

    // Keeps starts and ends in two vectors in the order they are reported. When the counts match,
    // started[i] and ends[i] belong to the same execution, and the tests compare them by index.
    struct ending_tracer: vesk::tracer
    {
      void
      execute (vesk::connection&, const char* text) override
      {
        started.push_back (text);
      }

      void
      executed (vesk::connection&, const vesk::execution& e) override
      {
        // Stays empty when e.error is null, which is how a record shows success.
        std::string what;
        if (e.error)
        {
          try
          {
            // An exception_ptr gives no direct access to its exception, so it is rethrown here to
            // read its message.
            std::rethrow_exception (e.error);
          }
          catch (const std::exception& x)
          {
            what = x.what ();
          }
        }
        // Recorded before the throw below, so a test that makes executed throw still finds the end
        // in ends.
        ends.push_back (ended {e.text, e.statement != nullptr, e.duration,
                               e.rows, e.query, what});
        // A std::runtime_error is no vesk::database_exception: if it reached the caller, the
        // handlers in these tests would not catch it and the test would fail.
        if (throw_from_executed)
          throw std::runtime_error ("tracer failed");
      }

      // The end reported for the first execution whose text begins with
      // prefix.
      const ended*
      find (const std::string& prefix) const
      {
        // The pointer returned is into ends, so it holds until the next executed call, which may
        // reallocate the vector. Look things up once the traced work is over.
        for (const ended& e: ends)
          if (e.text.compare (0, prefix.size (), prefix) == 0)
            return &e;
        return nullptr;
      }

      std::vector<std::string> started;
      std::vector<ended> ends;
      bool throw_from_executed = false;
    };

    typedef conformance tracer_after_conformance;

    // One transaction does work whose row counts differ, then the records are checked twice: by
    // index against the starts, and by text prefix against expected values.
    TEST_F (tracer_after_conformance, each_execution_ends_with_its_rows)
    {
      ending_tracer tr;
      std::unique_ptr<vesk::database> db (open_with_tables ());
      // Set after open_with_tables, so whatever opening the database executes is not among the
      // records.
      db->tracer (tr);
      {
        vesk::transaction t (db->begin ());
        ASSERT_TRUE (b.insert (make_person (1), col_first | col_age));
        ASSERT_TRUE (b.insert (make_person (2), col_first | col_age));
        ASSERT_TRUE (b.insert (make_person (3), col_first | col_age));
        // Id 3 exists already: insert returns false instead of throwing, and the transaction goes
        // on. This is the fourth insert, and the one expected to report no row.
        EXPECT_FALSE (b.insert (make_person (3), col_first));

        person_view v;
        // Filled in by select with the text it ran, which is the key for finding its record below.
        std::string select_text;
        ASSERT_TRUE (b.select (2, col_person, v, select_text));

        EXPECT_EQ (db->execute ("UPDATE person SET age = age + 1"), 3u);
        // Ids 2 and 3 match, so the end must report 2 rows. The count is checked later, through
        // the table of cases.
        db->execute ("SELECT id FROM person WHERE id > 1");
        // Leaves ids 1 and 2, which is why the query on the next line returns 2 rows.
        EXPECT_EQ (db->execute ("DELETE FROM person WHERE id = 3"), 1u);
        EXPECT_EQ (b.query (b.columns ().id > 0LL).size (), 2u);
        t.commit ();

        const ended* s (tr.find (select_text));
        ASSERT_NE (s, nullptr);
        EXPECT_TRUE (s->prepared);
        EXPECT_TRUE (s->query);
        EXPECT_EQ (s->rows, 1u);
      }
      // Ends the recording, so that nothing done from here on changes the two vectors while they
      // are compared.
      db->tracer (nullptr);

      // Every execute is followed by one executed of the same text, in
      // order, each with a duration and no error.
      ASSERT_EQ (tr.ends.size (), tr.started.size ());
      std::chrono::nanoseconds total (0);
      for (std::size_t i (0); i != tr.ends.size (); ++i)
      {
        SCOPED_TRACE (tr.started[i]);
        EXPECT_EQ (tr.ends[i].text, tr.started[i]);
        EXPECT_GE (tr.ends[i].duration.count (), 0);
        EXPECT_EQ (tr.ends[i].error, "");
        total += tr.ends[i].duration;
      }
      // A single duration may come out as zero on a coarse clock, so each is checked for being
      // non-negative and the sum alone for being above zero.
      EXPECT_GT (total.count (), 0);

      // find takes the first match, so the INSERT row is checked against the insert of id 1, not
      // the duplicate. The other three went through db->execute as text, hence prepared is false
      // for them.
      struct
      {
        const char* prefix;
        bool prepared;
        std::size_t rows;
        bool query;
      } cases[] = {
        {"INSERT INTO", true, 1, false},
        {"UPDATE person SET age = age + 1", false, 3, false},
        {"SELECT id FROM person WHERE id > 1", false, 2, true},
        {"DELETE FROM person WHERE id = 3", false, 1, false}};

      for (const auto& c: cases)
      {
        SCOPED_TRACE (c.prefix);
        const ended* e (tr.find (c.prefix));
        ASSERT_NE (e, nullptr);
        EXPECT_EQ (e->prepared, c.prepared);
        EXPECT_EQ (e->rows, c.rows);
        EXPECT_EQ (e->query, c.query);
      }

      // The duplicate key is the caller's false, not a failure: no row.
      std::size_t inserts (0), empty_inserts (0);
      for (const ended& e: tr.ends)
        if (e.text.compare (0, 11, "INSERT INTO") == 0)
        {
          ++inserts;
          // The comparison adds 1 or 0. Inserting ids 1, 2, 3 and 3 gives four inserts, one of
          // them empty.
          empty_inserts += e.rows == 0;
        }
      EXPECT_EQ (inserts, 4u);
      EXPECT_EQ (empty_inserts, 1u);

      // The dynamic query's end counts the rows it returned, once read.
      std::size_t queries (0);
      // Three conditions single out b.query: the SELECT given as text also has 2 rows but is not
      // prepared, and the select by id is prepared but has 1 row.
      for (const ended& e: tr.ends)
        if (e.prepared && e.query && e.rows == 2)
          ++queries;
      EXPECT_EQ (queries, 1u);
    }

    // A bulk insert's rows are executions of their own, each ending with
    // its row (or none for a key that exists).
    TEST_F (tracer_after_conformance, each_row_of_a_bulk_insert_ends)
    {
      ending_tracer tr;
      std::unique_ptr<vesk::database> db (open_with_tables ());
      vesk::transaction t (db->begin ());
      // Set on the transaction once it has begun, so its start is not recorded.
      t.tracer (tr);
      // The second 2 collides with the first. The insert does not stop there: id 3 is still
      // executed, giving rows of 1, 1, 0, 1, and the failure reaches the caller as
      // multiple_exceptions.
      EXPECT_THROW (b.persist_all ({make_person (1), make_person (2),
                                    make_person (2), make_person (3)}),
                    vesk::multiple_exceptions);
      t.commit ();

      std::vector<std::size_t> rows;
      for (const ended& e: tr.ends)
        if (e.text.compare (0, 11, "INSERT INTO") == 0)
        {
          rows.push_back (e.rows);
          EXPECT_EQ (e.error, "");
        }
      EXPECT_EQ (rows, (std::vector<std::size_t> {1, 1, 0, 1}));
      EXPECT_EQ (tr.ends.size (), tr.started.size ());
    }

    TEST_F (tracer_after_conformance, a_failed_statement_ends_with_its_error)
    {
      std::unique_ptr<vesk::database> db (open_with_tables ());
      {
        vesk::transaction t (db->begin ());
        // Both statements need this row to fail: without it the UPDATE would match nothing and
        // succeed, and id 1 would be free for the INSERT. It is committed so that all four rounds
        // find it.
        ASSERT_TRUE (b.insert (make_person (1), col_age));
        t.commit ();
      }

      // Both fail as they run (not as they are prepared).
      const char* failing[] = {"UPDATE person SET age = -1",
                               "INSERT INTO person (id) VALUES (1)"};

      for (bool throwing: {false, true})
        for (const char* text: failing)
        {
          SCOPED_TRACE (text);
          SCOPED_TRACE (throwing ? "executed throws" : "executed returns");
          // Declared before the transaction, so it is destroyed after it and outlives its use as a
          // tracer.
          ending_tracer tr;
          tr.throw_from_executed = throwing;

          vesk::transaction t (db->begin ());
          t.tracer (tr);
          std::string caught;
          try
          {
            db->execute (text);
          }
          catch (const vesk::database_exception& e)
          {
            caught = e.what ();
          }
          end_after_failure (t);

          // The caller sees the statement's error, never the tracer's.
          ASSERT_NE (caught, "");
          const ended* e (tr.find (text));
          ASSERT_NE (e, nullptr);
          // The tracer and the caller must be told of the failure in the same words, whether or
          // not executed throws.
          EXPECT_EQ (e->error, caught);
          EXPECT_EQ (e->rows, 0u);
        }
    }

    TEST_F (tracer_after_conformance, a_throw_from_executed_is_dropped)
    {
      ending_tracer tr;
      tr.throw_from_executed = true;
      std::unique_ptr<vesk::database> db (open_with_tables ());
      db->tracer (tr);
      {
        vesk::transaction t (db->begin ());
        ASSERT_TRUE (b.insert (make_person (1), col_first));
        ASSERT_TRUE (b.insert (make_person (2), col_first));
        EXPECT_EQ (db->execute ("UPDATE person SET age = 7"), 2u);
        EXPECT_EQ (b.query (b.columns ().age == 7LL).size (), 2u);
        t.commit ();
      }
      db->tracer (nullptr);

      person p;
      // Age 7 read back shows that the insert, the update and the commit all took effect, although
      // executed threw at each end it reported.
      ASSERT_TRUE (load (*db, 2, p));
      EXPECT_EQ (p.age, 7);
      EXPECT_EQ (tr.ends.size (), tr.started.size ());
    }

    TEST_F (tracer_after_conformance, slow_statement_tracer_writes_from_threshold)
    {
      std::unique_ptr<vesk::database> db (open_with_tables ());
      std::ostringstream all, none;
      // A threshold of zero lets a statement through however fast it was, and one of an hour holds
      // back all that this test runs.
      vesk::slow_statement_tracer every (all, std::chrono::nanoseconds (0));
      vesk::slow_statement_tracer never (none, std::chrono::hours (1));

      for (vesk::tracer* tr: {static_cast<vesk::tracer*> (&every),
                              static_cast<vesk::tracer*> (&never)})
      {
        vesk::transaction t (db->begin ());
        t.tracer (tr);
        ASSERT_TRUE (b.insert (make_person (1), col_age));
        EXPECT_EQ (db->execute ("UPDATE person SET age = 2"), 1u);
        EXPECT_THROW (db->execute ("UPDATE person SET age = -1"),
                      vesk::database_exception);
        end_after_failure (t);

        // The transaction t is still in scope, so it must be finished by now, or this begin would
        // be refused. The DELETE frees id 1 for the second round, and runs outside t so that its
        // tracer does not add a fourth line.
        vesk::transaction clean (db->begin ());
        db->execute ("DELETE FROM person");
        clean.commit ();
      }

      EXPECT_EQ (none.str (), "");

      std::string s (all.str ());
      // The second and third patterns start with a newline to tie them to the start of a line; the
      // first line of the output has none before it. Excluding newlines inside the parentheses
      // keeps the error message on its line.
      const char* expected[] = {
        "slow [0-9]+\\.[0-9]{3} ms, 1 row changed: INSERT INTO",
        "\nslow [0-9]+\\.[0-9]{3} ms, 1 row changed: UPDATE person SET age = "
        "2\n",
        "\nslow [0-9]+\\.[0-9]{3} ms, failed \\([^\n]+\\): UPDATE person SET "
        "age = -1\n"};

      // One line for each: the newlines of a text or a message are spaces.
      std::size_t lines (0);
      for (char c: s)
        lines += c == '\n';
      EXPECT_EQ (lines, 3u) << s;
      for (const char* re: expected)
      {
        SCOPED_TRACE (re);
        EXPECT_TRUE (std::regex_search (s, std::regex (re))) << s;
      }
    }
  }
}
