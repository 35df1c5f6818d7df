// Tracer output: what a backend reports, and which of the three tracer
// settings it reports to.
#include <string>
#include <vector>

#include <vesk/connection.hpp>
#include <vesk/statement.hpp>
#include <vesk/tracer.hpp>

#include "conformance/fixture.hpp"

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
  }
}
