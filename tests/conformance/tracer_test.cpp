// Tracer output: what a backend reports, and which of the three tracer
// settings it reports to; and what it does when a tracer throws: the traced
// operation is left undone and the exception passes on, except that a
// rollback still happens, and a failed commit commits nothing.
#include <cstddef>
#include <string>
#include <vector>

#include <vesk/connection.hpp>
#include <vesk/statement.hpp>
#include <vesk/tracer.hpp>

#include "conformance/fixture.hpp"
#include "conformance/throwing-tracer.hpp"

namespace vesk_conformance
{
  namespace
  {
    struct recording_tracer: vesk::tracer
    {
      void
      prepare (vesk::connection&, const vesk::statement& s) override
      {
        lines.push_back (std::string ("PREPARE ") + s.text ());
      }

      void
      execute (vesk::connection&, const char* text) override
      {
        lines.push_back (std::string ("EXECUTE ") + text);
      }

      void
      deallocate (vesk::connection&, const vesk::statement& s) override
      {
        lines.push_back (std::string ("DEALLOCATE ") + s.text ());
      }

      std::vector<std::string> lines;
    };

    typedef conformance tracer_conformance;

    TEST_F (tracer_conformance, statements_report_prepare_execute_deallocate)
    {
      recording_tracer tr;
      std::unique_ptr<vesk::database> db (open_with_tables ());

      vesk::transaction t (db->begin ());
      t.tracer (tr);
      ASSERT_TRUE (b.insert (make_person (1), col_first));
      db->execute ("DELETE FROM person");
      t.commit ();

      ASSERT_EQ (tr.lines.size (), 4u);
      EXPECT_EQ (tr.lines[0].find ("PREPARE INSERT INTO"), 0u) << tr.lines[0];
      EXPECT_EQ (tr.lines[1], "EXECUTE " + tr.lines[0].substr (8));
      EXPECT_EQ (tr.lines[2], "DEALLOCATE " + tr.lines[0].substr (8));
      EXPECT_EQ (tr.lines[3], "EXECUTE DELETE FROM person");

      // The processed text went to the database: the absent columns are
      // gone from it.
      EXPECT_EQ (tr.lines[0].find ("\"last\""), std::string::npos);
      EXPECT_NE (tr.lines[0].find ("\"first\""), std::string::npos);
    }

    TEST_F (tracer_conformance, transaction_then_connection_then_database)
    {
      recording_tracer for_db, for_conn, for_trans;
      std::unique_ptr<vesk::database> db (open_with_tables ());
      db->tracer (for_db);

      {
        vesk::transaction t (db->begin ());
        t.connection ().tracer (for_conn);
        t.tracer (for_trans);
        db->execute ("SELECT 1");
        t.commit ();
        EXPECT_EQ (t.connection ().transaction_tracer (), nullptr);
      }
      {
        vesk::transaction t (db->begin ());
        db->execute ("SELECT 2");
        t.connection ().tracer (nullptr);
        db->execute ("SELECT 3");
        t.commit ();
      }
      db->tracer (nullptr);

      auto executed = [] (const recording_tracer& r)
      {
        std::vector<std::string> v;
        for (const std::string& l: r.lines)
          if (l.find ("EXECUTE SELECT") == 0)
            v.push_back (l.substr (8));
        return v;
      };

      EXPECT_EQ (executed (for_trans), (std::vector<std::string> {"SELECT 1"}));
      EXPECT_EQ (executed (for_conn), (std::vector<std::string> {"SELECT 2"}));
      EXPECT_EQ (executed (for_db), (std::vector<std::string> {"SELECT 3"}));
    }

    class throwing_tracer_conformance: public conformance
    {
    protected:
      void
      SetUp () override
      {
        conformance::SetUp ();
        if (not_set_up ())
          return;
        db = open_with_tables ();
        db->tracer (tracer);
      }

      void
      TearDown () override
      {
        if (db != nullptr)
          db->tracer (nullptr);
      }

      // The ids of person, read with the tracer quiet in a transaction of
      // their own: one left open by a failure would show its rows here.
      std::vector<long long>
      ids ()
      {
        std::string f (tracer.fail);
        tracer.fail.clear ();
        vesk::transaction t (db->begin ());
        std::vector<long long> r;
        for (const person& p: b.query (vesk::query_base ()))
          r.push_back (p.id);
        t.commit ();
        tracer.fail = f;
        return r;
      }

      throwing_tracer tracer;
      std::unique_ptr<vesk::database> db;
    };

    TEST_F (throwing_tracer_conformance,
            a_throwing_trace_leaves_the_statement_undone)
    {
      vesk::transaction t (db->begin ());

      // A prepare that throws leaves nothing to free, and the same
      // statement prepares again afterwards.
      tracer.fail = "prepare";
      EXPECT_THROW (b.insert (make_person (1), col_person), tracer_error);
      EXPECT_EQ (tracer.deallocated, 0);

      // An execution that throws does not run the statement, prepared or
      // given as text.
      tracer.fail = "INSERT";
      EXPECT_THROW (b.insert (make_person (1), col_person), tracer_error);
      EXPECT_THROW (db->execute ("INSERT INTO person (id) VALUES (2)"),
                    tracer_error);
      tracer.fail = "SELECT";
      EXPECT_THROW (b.query (vesk::query_base ()), tracer_error);

      // A deallocation's exception is dropped.
      tracer.fail = "deallocate";
      tracer.deallocated = 0;
      EXPECT_NO_THROW (
        EXPECT_TRUE (b.insert (make_person (3), col_person)));
      EXPECT_GE (tracer.deallocated, 1);

      // The transaction went on undisturbed.
      tracer.fail.clear ();
      EXPECT_TRUE (b.insert (make_person (1), col_person));
      t.commit ();
      EXPECT_EQ (ids (), (std::vector<long long> {1, 3}));
    }

    TEST_F (throwing_tracer_conformance,
            a_throwing_trace_never_leaves_a_transaction_open)
    {
      struct row
      {
        const char* fail;
        bool commit;
      };

      // BEGIN does not run; a COMMIT that does not run is a commit that
      // failed (rolled back); ROLLBACK runs all the same.
      const row rows[] = {{"BEGIN", true}, {"COMMIT", true},
                          {"ROLLBACK", false}};

      for (const row& r: rows)
      {
        SCOPED_TRACE (r.fail);
        tracer.fail = r.fail;

        std::vector<unsigned short> events;
        try
        {
          vesk::transaction t (db->begin ());
          t.callback_register (
            [] (unsigned short e, void* k, std::size_t)
            {
              static_cast<std::vector<unsigned short>*> (k)->push_back (e);
            },
            &events);
          db->execute ("INSERT INTO person (id) VALUES (1)");

          if (r.commit)
            t.commit ();
          else
            t.rollback ();
          ADD_FAILURE () << "no exception";
        }
        catch (const tracer_error&)
        {
        }

        EXPECT_FALSE (vesk::transaction::has_current ());
        EXPECT_EQ (ids (), (std::vector<long long> {}));
        EXPECT_EQ (events, std::string (r.fail) == "BEGIN"
                             ? std::vector<unsigned short> ()
                             : std::vector<unsigned short> {
                                 vesk::transaction::event_rollback});
      }
    }
  }
}
