// Bad input gives a clear error and changes nothing.
#include <string>
#include <vector>

#include <vesk/exceptions.hpp>
#include <vesk/savepoint.hpp>

#include "conformance/fixture.hpp"

namespace vesk_conformance
{
  namespace
  {
    class error_conformance: public conformance
    {
    protected:
      // After a failed statement in t, which inserted person 1 before it:
      // where the failure aborted t, rolls it back, inserts person 1 again
      // and begins t anew, so that the next failure has a transaction of
      // its own. Where t went on, leaves it.
      void
      go_on_after_failure (vesk::database& db, vesk::transaction& t)
      {
        if (b.failed_statement_keeps_transaction ())
          return;

        t.rollback ();
        t.reset (db.begin ());
        ASSERT_TRUE (b.insert (make_person (1), col_person));
        t.commit ();
        t.reset (db.begin ());
      }
    };

    TEST_F (error_conformance, missing_database_is_named_and_not_created)
    {
      std::string missing (b.missing_database (name));
      try
      {
        b.open (missing);
        FAIL () << "opened a missing database";
      }
      catch (const vesk::database_exception& e)
      {
        EXPECT_NE (std::string (e.what ()).find (missing), std::string::npos)
          << e.what ();
        const vesk::database_error* d (vesk::database_error::of (e));
        ASSERT_NE (d, nullptr);
        EXPECT_EQ (d->category (), vesk::error_category::connection);
      }
      EXPECT_FALSE (b.database_exists (missing));
      EXPECT_TRUE (b.database_exists (name));
    }

    TEST_F (error_conformance, malformed_text_fails_and_changes_nothing)
    {
      std::unique_ptr<vesk::database> db (open_with_tables ());

      vesk::transaction t (db->begin ());
      ASSERT_TRUE (b.insert (make_person (1), col_person));
      EXPECT_THROW (db->execute ("DELETE FROM person WHERE"),
                    vesk::database_exception);

      const bool kept (b.failed_statement_keeps_transaction ());
      ASSERT_NO_FATAL_FAILURE (go_on_after_failure (*db, t));

      EXPECT_THROW (db->execute ("UPDATE person SET age = 1; SELEC 2"),
                    vesk::database_exception);
      end_after_failure (t);

      // The malformed statements did nothing. Where the transaction went
      // on, the statement before the malformed one ran, as text runs
      // statement by statement.
      person p;
      ASSERT_TRUE (load (*db, 1, p));
      EXPECT_EQ (p.age, kept ? 1 : 36);
    }

    TEST_F (error_conformance, constraint_violation_undoes_only_its_statement)
    {
      std::unique_ptr<vesk::database> db (open_with_tables ());

      vesk::transaction t (db->begin ());
      ASSERT_TRUE (b.insert (make_person (1), col_person));
      EXPECT_THROW (b.insert (make_person (2, "Bad", "Age", -1), col_person),
                    vesk::database_exception);

      ASSERT_NO_FATAL_FAILURE (go_on_after_failure (*db, t));

      EXPECT_THROW (b.update (make_person (1, "Ada", "L", -3), col_age),
                    vesk::database_exception);
      end_after_failure (t);

      person p;
      ASSERT_TRUE (load (*db, 1, p));
      EXPECT_EQ (p, make_person (1));
      EXPECT_FALSE (load (*db, 2, p));
    }

    // A double-quoted name is always a name: a misspelled column, or one
    // quoted twice, fails instead of reading as a string literal that
    // equals its own text and selecting every row.
    TEST_F (error_conformance, unknown_quoted_name_is_an_error)
    {
      std::unique_ptr<vesk::database> db (open_with_tables ());

      vesk::transaction t (db->begin ());
      ASSERT_TRUE (b.insert (make_person (1), col_person));

      const vesk::query_column<std::string> misspelled ("frist");
      EXPECT_THROW (b.query (misspelled == std::string ("frist")),
                    vesk::database_exception);
      end_after_failure (t);
    }

    // Each failure that both systems can be made to report, with the
    // category and violated constraint that code knowing no backend reads.
    TEST_F (error_conformance, failures_report_their_category)
    {
      std::unique_ptr<vesk::database> db (b.open (name));
      const std::string key (b.sql_type (backend::key_type));
      const std::string integer (b.sql_type (backend::integer_type));
      {
        vesk::transaction t (db->begin ());
        db->execute ("CREATE TABLE \"parent\" (\"id\" " + key + ")");
        db->execute ("CREATE TABLE \"child\" (\"id\" " + key + ", " +
                     "\"parent\" " + integer +
                     " REFERENCES \"parent\" (\"id\"), " +
                     "\"n\" " + integer + " NOT NULL, " +
                     "\"c\" " + integer + " CHECK (\"c\" > 0))");
        db->execute ("INSERT INTO \"parent\" (\"id\") VALUES (1)");
        db->execute ("INSERT INTO \"child\" VALUES (1, 1, 1, 1)");
        t.commit ();
      }

      using vesk::constraint_kind;
      using vesk::error_category;
      struct row
      {
        const char* what;
        std::string text;
        error_category category;
        constraint_kind violation;
      };
      const std::string insert ("INSERT INTO \"child\" VALUES ");
      const row rows[] = {
        {"unique", insert + "(1, 1, 1, 1)", error_category::constraint,
         constraint_kind::unique},
        {"foreign key", insert + "(2, 9, 1, 1)", error_category::constraint,
         constraint_kind::foreign_key},
        {"not null", insert + "(3, 1, NULL, 1)", error_category::constraint,
         constraint_kind::not_null},
        {"check", insert + "(4, 1, 1, 0)", error_category::constraint,
         constraint_kind::check},
        {"syntax", "DELETE FROM \"child\" WHERE", error_category::syntax,
         constraint_kind::none},
        {"missing table", "SELECT 1 FROM \"nowhere\"", error_category::syntax,
         constraint_kind::none},
        {"missing column", "SELECT \"child\".\"nothing\" FROM \"child\"",
         error_category::syntax, constraint_kind::none},
        {"bad value", insert + "('abc', 1, 1, 1)", error_category::data,
         constraint_kind::none}};

      for (const row& r: rows)
      {
        SCOPED_TRACE (r.what);
        vesk::transaction t (db->begin ());
        try
        {
          db->execute (r.text);
          ADD_FAILURE () << "no exception";
        }
        catch (const vesk::database_exception& e)
        {
          const vesk::database_error* d (vesk::database_error::of (e));
          ASSERT_NE (d, nullptr) << e.what ();
          EXPECT_EQ (d->category (), r.category) << e.what ();
          EXPECT_EQ (d->violation (), r.violation) << e.what ();
          EXPECT_STRNE (d->code (), "");
          EXPECT_STREQ (d->code (), e.code ());
          EXPECT_FALSE (d->message ().empty ());
          EXPECT_STREQ (d->statement (), r.text.c_str ());

          // What the failure left of the transaction, as the backend's
          // behaviour says.
          EXPECT_EQ (d->rollback_only (),
                     !b.failed_statement_keeps_transaction ());
        }
        t.rollback ();
      }
    }

    // A savepoint keeps the transaction usable after a failed statement,
    // on every backend, whatever the failure does to a transaction.
    TEST_F (error_conformance, a_savepoint_keeps_the_transaction_after_a_failure)
    {
      std::unique_ptr<vesk::database> db (open_with_tables ());

      vesk::transaction t (db->begin ());
      ASSERT_TRUE (b.insert (make_person (1), col_person));
      {
        // Rolled back to after the failure: both of its statements undone.
        vesk::savepoint sp (t);
        ASSERT_TRUE (b.insert (make_person (2), col_person));
        try
        {
          b.insert (make_person (3, "Bad", "Age", -1), col_person);
          ADD_FAILURE () << "no exception";
        }
        catch (const vesk::database_exception& e)
        {
          EXPECT_EQ (vesk::database_error::of (e)->violation (),
                     vesk::constraint_kind::check);
        }
        sp.rollback ();
        EXPECT_FALSE (sp.open ());
      }
      {
        // Released: kept.
        vesk::savepoint sp (t);
        ASSERT_TRUE (b.insert (make_person (4), col_person));
        sp.release ();
      }
      {
        // Left open: its destructor rolls back to it.
        vesk::savepoint sp (t);
        ASSERT_TRUE (b.insert (make_person (5), col_person));
      }
      ASSERT_TRUE (b.insert (make_person (6), col_person));
      t.commit ();

      person p;
      for (long long id: {1, 4, 6})
        EXPECT_TRUE (load (*db, id, p)) << id;
      for (long long id: {2, 3, 5})
        EXPECT_FALSE (load (*db, id, p)) << id;
    }

    TEST_F (error_conformance, quotes_and_semicolons_are_data)
    {
      std::unique_ptr<vesk::database> db (open_with_tables ());

      std::vector<std::string> evil {
        "Robert'); DROP TABLE person; --",
        "\"person\"; DELETE FROM \"person\"",
        "it''s",
        "semi;colon;;",
        "$1 ? :name @p1"};
      if (b.text_keeps_zero_bytes ())
        evil.push_back (std::string ("zero\0byte", 9));

      vesk::transaction t (db->begin ());
      long long id (0);
      for (const std::string& s: evil)
        ASSERT_TRUE (b.insert (make_person (++id, s, s), col_person));

      const person_columns& c (b.columns ());
      for (const std::string& s: evil)
      {
        SCOPED_TRACE (s);
        std::vector<person> r (b.query (c.first == s));
        ASSERT_EQ (r.size (), 1u);
        EXPECT_EQ (r[0].last, s);
      }
      t.commit ();

      person p;
      id = 0;
      for (const std::string& s: evil)
      {
        ASSERT_TRUE (load (*db, ++id, p));
        EXPECT_EQ (p.first, s);
      }
    }
  }
}
