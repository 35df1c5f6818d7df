// Writing an object whether or not its row exists, on a backend: m::upsert
// (one statement for the row, its container rewritten) and m::try_persist,
// the rows read back by hand, the session's instances after them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <vesk/mapping.hpp>
#include <vesk/session.hpp>
#include <vesk/transaction.hpp>

#include VESK_MAPPING_SUITE_TRAITS

#include "mapping/backend.hpp"

namespace upserted
{
  namespace m = vesk::mapping;

  struct shelf
  {
    std::int64_t id = 0;
    std::string name;
    int size = 0;
    std::vector<std::string> labels;
  };

  constexpr auto
  vesk_mapping (const shelf*)
  {
    return m::table<shelf> ("upsert_shelf",
      m::id (&shelf::id, "id"),
      m::column (&shelf::name, "name"),
      m::column (&shelf::size, "size"),
      m::container (&shelf::labels, "upsert_shelf_labels"));
  }
}

namespace vesk_mapping_test
{
  namespace
  {
    namespace m = vesk::mapping;
    using upserted::shelf;

    typedef VESK_MAPPING_SUITE_DATABASE database_type;
    typedef m::traits_of<database_type>::type traits;
    typedef std::vector<std::string> rows_type;

    // One shelf, "oak" (id 1, size 3, labels a and b).
    class upsert: public ::testing::TestWithParam<options>
    {
    protected:
      void
      SetUp () override
      {
        backend& b (current_backend ());
        std::string why (b.unavailable ());
        if (!why.empty ())
        {
          if (b.unavailable_is_failure ())
            FAIL () << why;
          GTEST_SKIP () << why;
        }

        db = open_as<database_type> (b, dir.path (), GetParam ());
        vesk::transaction t (db->begin ());
        db->execute (std::string ("CREATE TABLE \"upsert_shelf\" (\"id\" ") +
                     traits::auto_id_column +
                     ", \"name\" TEXT NOT NULL, \"size\" INTEGER NOT NULL)");
        db->execute ("CREATE TABLE \"upsert_shelf_labels\" ("
                     "\"object_id\" BIGINT NOT NULL, \"index\" BIGINT NOT "
                     "NULL, \"value\" TEXT NOT NULL, PRIMARY KEY "
                     "(\"object_id\", \"index\"))");
        shelf s;
        s.name = "oak";
        s.size = 3;
        s.labels = {"a", "b"};
        m::persist (*db, s);
        t.commit ();
        db->tracer (log);
      }

      void
      TearDown () override
      {
        if (db != nullptr)
          db->tracer (nullptr);
      }

      // Each shelf's row as "id:name:size:labels", read by hand.
      rows_type
      rows ()
      {
        rows_type r;
        for (const auto& x: m::details::text_rows<traits> (
               traits::connection (*db),
               "SELECT CAST (\"id\" AS TEXT), \"name\", CAST (\"size\" AS "
               "TEXT) FROM \"upsert_shelf\" ORDER BY \"id\"",
               nullptr, 3))
        {
          std::string s (*x[0] + ':' + *x[1] + ':' + *x[2] + ':');
          for (const auto& l: m::details::text_rows<traits> (
                 traits::connection (*db),
                 "SELECT \"value\" FROM \"upsert_shelf_labels\" WHERE "
                 "CAST (\"object_id\" AS TEXT) = '" + *x[0] +
                   "' ORDER BY \"index\"",
                 nullptr, 1))
            s += *l[0];
          r.push_back (s);
        }
        return r;
      }

      temp_dir dir;
      std::unique_ptr<database_type> db;
      statement_log log;
    };

    INSTANTIATE_TEST_SUITE_P (
      variants, upsert, ::testing::ValuesIn (current_backend ().variants ()),
      [] (const ::testing::TestParamInfo<options>& i) {return i.param.name;});

    TEST_P (upsert, inserts_or_updates_the_row_of_the_id_in_one_statement)
    {
      vesk::transaction t (db->begin ());
      shelf s;
      s.id = 1;
      s.name = "pine";
      s.size = 5;
      s.labels = {"c"};
      log.clear ();
      m::upsert (*db, s);
      // One statement, whose clause after the values is the update (a
      // backend may add what reads an assigned id back).
      ASSERT_EQ (log.texts ().size (), 3u); // the labels' clear and insert
      EXPECT_EQ (log.texts ().front ().find (
                   current_backend ().expect (
                     "INSERT INTO \"upsert_shelf\" (\"id\", \"name\", "
                     "\"size\") VALUES (?, ?, ?)").substr (0, 40)),
                 0u);
      EXPECT_NE (log.texts ().front ().find (
                   ") ON CONFLICT (\"id\") DO UPDATE SET "
                   "\"name\"=excluded.\"name\", \"size\"=excluded.\"size\""),
                 std::string::npos)
        << log.texts ().front ();
      EXPECT_EQ (rows (), (rows_type {"1:pine:5:c"}));

      // A new id given, and one left to the database (which may be any
      // other: PostgreSQL's sequence does not see the ids given).
      shelf n;
      n.id = 7;
      n.name = "elm";
      n.size = 2;
      n.labels = {"x", "y"};
      m::upsert (*db, n);
      EXPECT_EQ (n.id, 7);
      EXPECT_EQ (rows (), (rows_type {"1:pine:5:c", "7:elm:2:xy"}));

      n.id = 0;
      n.name = "fir";
      m::upsert (*db, n);
      EXPECT_NE (n.id, 0);
      rows_type r (rows ());
      EXPECT_EQ (r.size (), 3u);
      EXPECT_NE (std::find (r.begin (), r.end (),
                            std::to_string (n.id) + ":fir:2:xy"),
                 r.end ());
      t.commit ();
    }

    TEST_P (upsert, try_persist_says_whether_it_inserted)
    {
      vesk::transaction t (db->begin ());
      vesk::session session;
      std::shared_ptr<shelf> held (m::load<shelf> (*db, 1));

      auto s (std::make_shared<shelf> ());
      s->id = 1;
      s->name = "pine";
      EXPECT_FALSE (m::try_persist (*db, s));
      EXPECT_EQ (m::load<shelf> (*db, 1), held); // the session's, unchanged
      EXPECT_EQ (held->name, "oak");

      s->id = 5;
      EXPECT_TRUE (m::try_persist (*db, s));
      EXPECT_EQ (m::load<shelf> (*db, 5), s);

      // The transaction goes on after the refusal, on every backend.
      EXPECT_EQ (rows (), (rows_type {"1:oak:3:ab", "5:pine:0:"}));
      t.commit ();
    }

    TEST_P (upsert, the_session_keeps_its_instances_consistent)
    {
      vesk::transaction t (db->begin ());
      vesk::session session;
      std::shared_ptr<shelf> held (m::load<shelf> (*db, 1));

      // Another instance of a held id: the held one reads the row again.
      shelf other;
      other.id = 1;
      other.name = "birch";
      other.size = 4;
      m::upsert (*db, other);
      EXPECT_EQ (held->name, "oak");
      EXPECT_EQ (m::load<shelf> (*db, 1), held);
      EXPECT_EQ (held->name, "birch");
      EXPECT_TRUE (held->labels.empty ());

      // The held instance itself: stored as written, so that an update
      // writes only what changed after.
      held->labels = {"z"};
      m::upsert (*db, held);
      held->size = 6;
      log.clear ();
      m::update (*db, held);
      EXPECT_EQ (log.texts (),
                 (std::vector<std::string> {current_backend ().expect (
                   "UPDATE \"upsert_shelf\" SET \"size\"=? WHERE \"id\"=?")}));

      // A std::shared_ptr becomes the session's object of its id.
      auto p (std::make_shared<shelf> ());
      p->id = 1;
      p->name = "cedar";
      m::upsert (*db, p);
      EXPECT_EQ (m::load<shelf> (*db, 1), p);
      EXPECT_EQ (rows (), (rows_type {"1:cedar:0:"}));
      t.commit ();
    }
  }
}
