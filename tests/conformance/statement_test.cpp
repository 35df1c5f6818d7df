// Generated INSERT, SELECT and UPDATE statements with absent entries, run by
// the database and read back; unused joins removed; bulk persist.
#include <vector>

#include <vesk/exceptions.hpp>

#include "conformance/fixture.hpp"

namespace vesk_conformance
{
  namespace
  {
    // Writes and reads persons through statements in which a bit mask says which columns take
    // part, then checks both the stored values and the generated joins. SetUp commits one city and
    // two teams, of which only the first has a city; each test adds its own persons in one
    // transaction and reads them back in a later one. The last test hands over a whole list at
    // once and checks how the failures of single elements are reported and what stays in the
    // table.
    class statement_conformance: public conformance
    {
    protected:
      void
      SetUp () override
      {
        conformance::SetUp ();
        if (not_set_up ())
          return;
        db = open_with_tables ();
        vesk::transaction t (db->begin ());
        // The city goes in first because team 1 refers to it. Team 2 is there for the update test
        // to move a person to.
        db->execute ("INSERT INTO city (id, name) VALUES (1, 'Turin');"
                     "INSERT INTO team (id, name, city)"
                     " VALUES (1, 'Engines', 1), (2, 'Looms', NULL)");
        t.commit ();
      }

      std::unique_ptr<vesk::database> db;
    };

    TEST_F (statement_conformance, insert_leaves_absent_columns_to_defaults)
    {
      struct row
      {
        unsigned mask;
        person expected;
      };

      // The same person is inserted each time, so expected shows the default of each column that
      // is left out: an empty first name, "unknown", 0, 1.5, and a team that reads as 0. The id is
      // written even with mask 0.
      const row rows[] = {
        {col_person, make_person (1, "Ada", "Lovelace", 36, 9.5, 1)},
        {col_first | col_age, make_person (1, "Ada", "unknown", 36, 1.5, 0)},
        {col_last | col_score | col_team,
         make_person (1, "", "Lovelace", 0, 9.5, 1)},
        {0, make_person (1, "", "unknown", 0, 1.5, 0)}};

      for (const row& r: rows)
      {
        SCOPED_TRACE ("mask " + std::to_string (r.mask));

        vesk::transaction t (db->begin ());
        ASSERT_TRUE (b.insert (make_person (1, "Ada", "Lovelace", 36, 9.5, 1),
                               r.mask));
        t.commit ();

        person p;
        ASSERT_TRUE (load (*db, 1, p));
        EXPECT_EQ (p, r.expected);

        vesk::transaction d (db->begin ());
        // Each turn inserts id 1 again, which would be refused if the row were still there.
        db->execute ("DELETE FROM person");
        d.commit ();
      }
    }

    TEST_F (statement_conformance, insert_of_an_existing_id_is_refused)
    {
      vesk::transaction t (db->begin ());
      EXPECT_TRUE (b.insert (make_person (1), col_person));
      // A repeated id is reported by the return value, not by an exception, and the transaction
      // can still be committed. The first row stays as it was.
      EXPECT_FALSE (b.insert (make_person (1, "Grace"), col_person));
      t.commit ();

      person p;
      ASSERT_TRUE (load (*db, 1, p));
      EXPECT_EQ (p.first, "Ada");
    }

    TEST_F (statement_conformance, select_loads_present_columns_and_joins)
    {
      {
        vesk::transaction t (db->begin ());
        ASSERT_TRUE (b.insert (make_person (1, "Ada", "Lovelace", 36, 9.5, 1),
                               col_person));
        t.commit ();
      }

      struct row
      {
        unsigned mask;
        bool team_join;
        bool city_join;
        std::string team_name;
        std::string city_name;
      };

      // The city join needs the team join, and goes with the city name.
      const row rows[] = {
        {col_all, true, true, "Engines", "Turin"},
        {col_person | col_team_name, true, false, "Engines", "?"},
        {col_first | col_city_name, true, true, "?", "Turin"},
        {col_first | col_age, false, false, "?", "?"}};

      for (const row& r: rows)
      {
        SCOPED_TRACE ("mask " + std::to_string (r.mask));

        person_view v;
        // Marker values that the stored row doesn't have: a field that still holds one after the
        // select was not loaded. The id must change from 0 to 1 with each mask.
        v.p = make_person (0, "?", "?", -1, -1, -1);
        v.team_name = v.city_name = "?";

        std::string text;
        vesk::transaction t (db->begin ());
        ASSERT_TRUE (b.select (1, r.mask, v, text));
        t.commit ();

        // Looks at the generated statement itself, since a join that is left in without need would
        // not show in the loaded values.
        EXPECT_EQ (text.find ("JOIN \"team\"") != std::string::npos,
                   r.team_join) << text;
        EXPECT_EQ (text.find ("JOIN \"city\"") != std::string::npos,
                   r.city_join) << text;

        EXPECT_EQ (v.p.id, 1);
        EXPECT_EQ (v.p.first, r.mask & col_first ? "Ada" : "?");
        EXPECT_EQ (v.p.last, r.mask & col_last ? "Lovelace" : "?");
        EXPECT_EQ (v.p.age, r.mask & col_age ? 36 : -1);
        EXPECT_EQ (v.p.team, r.mask & col_team ? 1 : -1);
        EXPECT_EQ (v.team_name, r.team_name);
        EXPECT_EQ (v.city_name, r.city_name);
      }

      person_view v;
      std::string text;
      vesk::transaction t (db->begin ());
      // An id without a row gives false, even with all columns and joins.
      EXPECT_FALSE (b.select (2, col_all, v, text));
      t.commit ();
    }

    TEST_F (statement_conformance, update_changes_only_present_columns)
    {
      {
        vesk::transaction t (db->begin ());
        ASSERT_TRUE (b.insert (make_person (1, "Ada", "Lovelace", 36, 9.5, 1),
                               col_person));
        t.commit ();
      }

      // Differs from the stored person in each field but the id, so a column written without its
      // bit in the mask would show.
      person changed (make_person (1, "Augusta", "King", 37, 10, 2));

      vesk::transaction t (db->begin ());
      EXPECT_EQ (b.update (changed, col_last | col_team), 1u);
      // With no column present there is nothing to set, so no row counts as updated; the next call
      // gives 0 because person 7 doesn't exist.
      EXPECT_EQ (b.update (changed, 0), 0u);
      EXPECT_EQ (b.update (make_person (7), col_first), 0u);
      t.commit ();

      person p;
      ASSERT_TRUE (load (*db, 1, p));
      // Only King and team 2 come from changed.
      EXPECT_EQ (p, make_person (1, "Ada", "King", 36, 9.5, 2));
    }

    TEST_F (statement_conformance, bulk_persist_reports_each_failed_element)
    {
      {
        vesk::transaction t (db->begin ());
        ASSERT_TRUE (b.insert (make_person (2), col_person));
        t.commit ();
      }

      // 2 exists already; 4 breaks the age check; the rest go in. Where a
      // failed statement aborts the transaction, 4's failure is fatal, 5 is
      // not attempted and nothing of the transaction stays.
      std::vector<person> ps {make_person (1), make_person (2), make_person (3),
                              make_person (4, "Bad", "Age", -5),
                              make_person (5)};

      const bool kept (b.failed_statement_keeps_transaction ());
      // The list stops after its fourth element where that failure is fatal.
      const std::size_t attempted (kept ? 5 : 4);

      vesk::transaction t (db->begin ());
      try
      {
        b.persist_all (ps);
        // Ends the test if persist_all returns normally, as the checks in the handler would
        // otherwise be passed over in silence.
        FAIL () << "no failure reported";
      }
      catch (const vesk::multiple_exceptions& e)
      {
        EXPECT_EQ (e.attempted (), attempted);
        // Two in both cases: persons 2 and 4 fail before the list can be cut short.
        EXPECT_EQ (e.failed (), 2u);
        EXPECT_EQ (e.fatal (), !kept);
        // The index is the position in ps, counted from 0, so e[1] belongs to person 2 and e[3] to
        // person 4. The pointer is checked first because the next line dereferences it.
        ASSERT_NE (e[1], nullptr);
        EXPECT_NE (dynamic_cast<const vesk::object_already_persistent*> (
                     &e[1]->exception ()), nullptr);
        ASSERT_NE (e[3], nullptr);
        EXPECT_NE (dynamic_cast<const vesk::database_exception*> (
                     &e[3]->exception ()), nullptr);
        // Position 0 means that the message begins with this text. It is compared only up to "[3]
        // ", as what follows is the database's own wording.
        EXPECT_EQ (std::string (e.what ()).find (
                     "multiple exceptions, " + std::to_string (attempted) +
                     " elements attempted, 2 failed" +
                     (kept ? "" : ", fatal") +
                     ":\n[1] object already persistent\n[3] "), 0u)
          << e.what ();
      }
      end_after_failure (t);

      person p;
      // The elements that went in stay only if the transaction survived the failure. Person 2 was
      // committed earlier and is there either way.
      for (long long id: {1, 3, 5})
        EXPECT_EQ (load (*db, id, p), kept) << id;
      EXPECT_TRUE (load (*db, 2, p));
      EXPECT_FALSE (load (*db, 4, p));
    }
  }
}
