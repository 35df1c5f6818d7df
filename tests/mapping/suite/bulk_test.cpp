// Changes of rows by condition on a backend: m::update_query with m::set
// and m::erase_query, their row counts, the rows read back by hand, and
// the objects that the session held before.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vesk/exceptions.hpp>
#include <vesk/mapping.hpp>
#include <vesk/session.hpp>
#include <vesk/transaction.hpp>

#include VESK_MAPPING_SUITE_TRAITS

#include "mapping/backend.hpp"

namespace bulk
{
  namespace m = vesk::mapping;

  // Tests updates and erasures by condition against two small tables of members and loans. The
  // fixture creates and fills the tables in one committed transaction, then attaches a statement
  // log, so each test starts from the same five loans and can count or compare the statements it
  // causes. Results are checked twice: through the mapping layer's counts and objects, and through
  // rows read with handwritten SQL. The tests with a session also check that objects it already
  // holds follow the changed rows.
  struct member
  {
    std::int64_t id = 0;
    std::string name;
  };

  // Covers the kinds of column that a change by condition has to handle: a relation, plain values,
  // a nullable value and a version.
  struct loan
  {
    std::int64_t id = 0;
    std::shared_ptr<bulk::member> who;
    int due = 0;
    bool closed = false;
    // An empty optional is stored as NULL, which rows () shows as "-".
    std::optional<int> fee;
    // Stands at 1 once the loan is persisted and goes up by one with each update of its row, even
    // one that leaves the other values as they were.
    std::uint32_t version = 0;
  };

  constexpr auto
  vesk_mapping (const member*)
  {
    return m::table<member> ("bulk_member",
      m::id (&member::id, "id"),
      m::column (&member::name, "name"));
  }

  constexpr auto
  vesk_mapping (const loan*)
  {
    // Mapping the version is what adds "version"="version"+1 to the updates, and the version
    // comparison to the update of a single object.
    return m::table<loan> ("bulk_loan",
      m::id (&loan::id, "id"),
      m::to_one (&loan::who, "who"),
      m::column (&loan::due, "due"),
      m::column (&loan::closed, "closed"),
      m::column (&loan::fee, "fee"),
      m::version (&loan::version, "version"));
  }
}

namespace vesk_mapping_test
{
  namespace
  {
    namespace m = vesk::mapping;
    using bulk::loan;
    using bulk::member;

    typedef VESK_MAPPING_SUITE_DATABASE database_type;
    typedef m::traits_of<database_type>::type traits;

    // Two members, Ann (1) and Bob (2), and five loans (ids 1 to 5) due on
    // days 1 to 5, those of odd days Ann's, none closed, no fee.
    class bulk_change: public ::testing::TestWithParam<options>
    {
    protected:
      void
      SetUp () override
      {
        // FAIL and GTEST_SKIP both return from SetUp here, so db stays null and the test body does
        // not run.
        backend& b (current_backend ());
        std::string why (b.unavailable ());
        if (!why.empty ())
        {
          if (b.unavailable_is_failure ())
            FAIL () << why;
          GTEST_SKIP () << why;
        }

        db = open_as<database_type> (b, dir.path (), GetParam ());
        // The tables and their rows are committed together, so each test begins its own
        // transaction on a complete set.
        vesk::transaction t (db->begin ());
        db->execute (std::string ("CREATE TABLE \"bulk_member\" (\"id\" ") +
                     traits::auto_id_column + ", \"name\" TEXT NOT NULL)");
        // The reference to "bulk_member" is not deferred, so this table comes second and the
        // members have to be stored before the loans.
        db->execute (std::string ("CREATE TABLE \"bulk_loan\" (\"id\" ") +
                     traits::auto_id_column +
                     ", \"who\" BIGINT REFERENCES \"bulk_member\" (\"id\"),"
                     " \"due\" INTEGER NOT NULL,"
                     " \"closed\" BOOLEAN NOT NULL, \"fee\" INTEGER,"
                     " \"version\" INTEGER NOT NULL DEFAULT 1)");
        // The order fixes the generated ids: Ann gets 1 and Bob 2, in an empty table.
        for (const char* n: {"Ann", "Bob"})
        {
          members.push_back (std::make_shared<member> ());
          members.back ()->name = n;
          m::persist (*db, *members.back ());
        }
        for (int d (1); d != 6; ++d)
        {
          loan l;
          // Odd days go to Ann and even ones to Bob: d = 3 gives a loan of Ann's due on day 3, and
          // Bob ends up with loans 2 and 4.
          l.who = members[d % 2 == 1 ? 0 : 1];
          l.due = d;
          m::persist (*db, l);
        }
        t.commit ();
        // Attached only now, so that the statements of the setup stay out of the log.
        db->tracer (log);
      }

      void
      TearDown () override
      {
        // TearDown also runs after a skipped or failed SetUp, when db is still null. The tracer
        // has to be detached here because log is destroyed before db.
        if (db != nullptr)
          db->tracer (nullptr);
      }

      // Each loan's row as "id:closed:fee:version", read by hand.
      std::vector<std::string>
      rows ()
      {
        std::vector<std::string> r;
        // The CASE gives "closed" as 1 or 0 however a backend would print a boolean. Only "fee"
        // can be NULL, so the other three columns are dereferenced without a check. A fresh loan 3
        // reads "3:0:-:1".
        for (const auto& x: m::details::text_rows<traits> (
               traits::connection (*db),
               "SELECT CAST (\"id\" AS TEXT), CAST (CASE WHEN \"closed\" "
               "THEN 1 ELSE 0 END AS TEXT), CAST (\"fee\" AS TEXT), "
               "CAST (\"version\" AS TEXT) FROM \"bulk_loan\" ORDER BY \"id\"",
               nullptr, 4))
          r.push_back (*x[0] + ':' + *x[1] + ':' + x[2].value_or ("-") + ':' +
                       *x[3]);
        return r;
      }

      // Members are destroyed in reverse order, so the directory outlives the database that may
      // have its file in it.
      temp_dir dir;
      std::unique_ptr<database_type> db;
      std::vector<std::shared_ptr<member>> members;
      statement_log log;
    };

    // Each variant the backend reports becomes its own run of every test, named after the variant.
    INSTANTIATE_TEST_SUITE_P (
      variants, bulk_change,
      ::testing::ValuesIn (current_backend ().variants ()),
      [] (const ::testing::TestParamInfo<options>& i) {return i.param.name;});

    typedef std::vector<std::string> rows_type;

    TEST_P (bulk_change, update_query_sets_the_matching_rows_and_counts_them)
    {
      vesk::transaction t (db->begin ());
      log.clear ();
      EXPECT_EQ (m::update_query<loan> (*db, m::set (m::q<&loan::closed>, true),
                                        m::set (m::q<&loan::fee>, 7),
                                        m::q<&loan::due> < 3),
                 2u);
      ASSERT_EQ (log.texts ().size (), 1u);
      // The condition sits in a subquery that selects ids, which leaves room for a JOIN when it
      // goes through a relation. The version is raised although the caller did not set it.
      EXPECT_EQ (log.texts ().front (),
                 current_backend ().expect (
                   "UPDATE \"bulk_loan\" SET \"closed\"=?, \"fee\"=?, "
                   "\"version\"=\"version\"+1 WHERE \"id\" IN (SELECT "
                   "\"bulk_loan\".\"id\" FROM \"bulk_loan\" WHERE "
                   "(\"bulk_loan\".\"due\" < ?))"));
      EXPECT_EQ (rows (), (rows_type {"1:1:7:2", "2:1:7:2", "3:0:-:1",
                                      "4:0:-:1", "5:0:-:1"}));

      // Through the relation's JOIN, NULL written back, every row, none.
      database_type& d (*db);
      // The cases run in order on the same rows, each starting from what the one before left, so
      // they cannot be reordered or removed singly. Loan 2 shows it: fee 7 at version 2, then 9 at
      // 3, then NULL at 4.
      struct
      {
        const char* what;
        std::function<std::size_t ()> run;
        std::size_t changed;
        rows_type after;
      } cases[] = {
        {"the member's name",
         [&d] ()
         {
           return m::update_query<loan> (
             d, m::set (m::q<&loan::fee>, 9),
             m::q<&loan::who, &member::name> == "Bob");
         },
         2,
         {"1:1:7:2", "2:1:9:3", "3:0:-:1", "4:0:9:2", "5:0:-:1"}},
        {"NULL",
         [&d] ()
         {
           // Only loan 1 still has fee 7, since the case before gave loan 2 a 9; hence one row and
           // not two.
           return m::update_query<loan> (
             d, m::set (m::q<&loan::fee>, std::nullopt),
             m::q<&loan::fee> == 7);
         },
         1,
         {"1:1:-:3", "2:1:9:3", "3:0:-:1", "4:0:9:2", "5:0:-:1"}},
        {"an empty optional and a value, every row",
         [&d] ()
         {
           // The empty query_base sets no condition. All five rows count, including loan 3, whose
           // values stay the same while its version goes from 1 to 2. The optional's type need not
           // be the member's own.
           return m::update_query<loan> (
             d, m::set (m::q<&loan::closed>, false),
             m::set (m::q<&loan::fee>, std::optional<short> ()),
             vesk::query_base ());
         },
         5,
         {"1:0:-:4", "2:0:-:4", "3:0:-:2", "4:0:-:3", "5:0:-:2"}},
        {"no row",
         [&d] ()
         {
           // Without a match the count is 0 and no version moves.
           return m::update_query<loan> (d, m::set (m::q<&loan::due>, 0),
                                         m::q<&loan::due> > 100);
         },
         0,
         {"1:0:-:4", "2:0:-:4", "3:0:-:2", "4:0:-:3", "5:0:-:2"}}};
      for (const auto& c: cases)
      {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (c.run (), c.changed);
        EXPECT_EQ (rows (), c.after);
      }
      t.commit ();
    }

    TEST_P (bulk_change, objects_held_read_their_rows_again_at_their_next_load)
    {
      vesk::transaction t (db->begin ());
      vesk::session s;
      std::shared_ptr<loan> one (m::load<loan> (*db, 1));
      std::shared_ptr<loan> two (m::load<loan> (*db, 2));
      std::shared_ptr<loan> three (m::load<loan> (*db, 3));

      // Changes the rows of one and two but not of three, and marks the held loans stale without
      // touching the objects themselves.
      EXPECT_EQ (m::update_query<loan> (*db, m::set (m::q<&loan::fee>, 4),
                                        m::q<&loan::id>.in (1, 2)),
                 2u);

      // Held as they were, until they are loaded, found or queried.
      EXPECT_FALSE (one->fee);
      EXPECT_EQ (one->version, 1u);
      log.clear ();
      // The same instance is refreshed in place, so pointers handed out earlier see the new values
      // as well.
      EXPECT_EQ (m::load<loan> (*db, 1), one);
      EXPECT_EQ (one->fee, std::optional<int> (4));
      EXPECT_EQ (one->version, 2u);
      EXPECT_EQ (m::find<loan> (*db, 1), one);
      EXPECT_EQ (log.texts ().size (), 1u); // the second load reads nothing

      // A query refreshes held objects too: two has not been loaded since the change, yet comes
      // back as the same instance with fee 4.
      std::vector<std::shared_ptr<loan>> q (
        m::query<loan> (*db, m::q<&loan::id> <= 3,
                        m::order_by (m::q<&loan::id>)));
      ASSERT_EQ (q.size (), 3u);
      EXPECT_EQ (q[1], two);
      EXPECT_EQ (two->fee, std::optional<int> (4));
      EXPECT_EQ (two->version, 2u);
      EXPECT_EQ (q[2], three);

      // Read again, they write as the session's own: the changed column
      // only, at the new version.
      one->due = 30;
      log.clear ();
      // The WHERE compares the version that one read again, 2; with the earlier 1 it would match
      // no row.
      m::update (*db, one);
      EXPECT_EQ (log.texts (),
                 (std::vector<std::string> {current_backend ().expect (
                   "UPDATE \"bulk_loan\" SET \"due\"=?, "
                   "\"version\"=\"version\"+1 WHERE \"id\"=? AND "
                   "\"version\"=?")}));
      // The version went from 1 to 2 by condition and to 3 by this update. The new due day is not
      // among the columns shown.
      EXPECT_EQ (rows ()[0], "1:0:4:3");

      // A row gone meanwhile: a load fails, a find is null, and the
      // session lets the object go.
      m::update_query<loan> (*db, m::set (m::q<&loan::fee>, 5),
                             m::q<&loan::id> == 3);
      // The session does not see this direct DELETE. It is the update just before that makes the
      // next find go to the database instead of returning the held object.
      db->execute ("DELETE FROM \"bulk_loan\" WHERE \"id\" = 3");
      EXPECT_EQ (m::find<loan> (*db, 3), nullptr);
      EXPECT_THROW (m::load<loan> (*db, 3), vesk::object_not_persistent);
      t.commit ();
    }

    TEST_P (bulk_change, erase_query_erases_through_a_relation_and_counts)
    {
      vesk::transaction t (db->begin ());
      vesk::session s;
      // Two and three are held beforehand so that the session has one object whose row is erased
      // and one whose row stays.
      std::shared_ptr<loan> two (m::load<loan> (*db, 2));
      std::shared_ptr<loan> three (m::load<loan> (*db, 3));
      // Bob's loans are 2 and 4, so one erased row is held by the session and the other was never
      // loaded.
      EXPECT_EQ (m::erase_query<loan> (
                   *db, m::q<&loan::who, &member::name> == "Bob"),
                 2u);
      EXPECT_EQ (rows (), (rows_type {"1:0:-:1", "3:0:-:1", "5:0:-:1"}));
      // The session must not answer from the instance it held, although two still keeps that
      // object alive.
      EXPECT_EQ (m::find<loan> (*db, 2), nullptr);
      // Loan 3 is Ann's and survives, and the session still returns its one instance.
      EXPECT_EQ (m::find<loan> (*db, 3), three);
      EXPECT_EQ (m::erase_query<loan> (*db, m::q<&loan::due> > 100), 0u);
      t.commit ();
    }
  }
}
