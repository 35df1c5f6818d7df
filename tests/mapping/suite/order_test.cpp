// Order and pages of m::query on a backend: m::order_by (through a
// relation, NULLS FIRST/LAST), m::limit, m::offset and m::keyset, checked
// against the ids that the rows must come in, with the statements watched
// through the log.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vesk/mapping.hpp>
#include <vesk/session.hpp>
#include <vesk/transaction.hpp>

#include VESK_MAPPING_SUITE_TRAITS

#include "mapping/backend.hpp"

namespace paging
{
  namespace m = vesk::mapping;

  struct writer
  {
    // Stays 0 until m::persist stores the object and puts the generated key here; the keyset test
    // later binds writers[0]->id as a value.
    std::int64_t id = 0;
    std::string name;
  };

  struct title
  {
    std::int64_t id = 0;
    std::string name;
    // In the table this is the key of a writer, in the column "by", so a condition or a keyset on
    // &title::by takes an id, while ordering by the writer's name needs a path on to
    // &writer::name.
    std::shared_ptr<paging::writer> by;
    int year = 0;
    // Empty stands for NULL, which the tests of nulls_first and nulls_last need.
    std::optional<int> rating;
  };

  // The unnamed pointer is only a tag: its type picks the overload and its value is not read. The
  // function stays in the namespace of writer, where argument-dependent lookup finds it.
  constexpr auto
  vesk_mapping (const writer*)
  {
    return m::table<writer> ("order_writer",
      m::id (&writer::id, "id"),
      m::column (&writer::name, "name"));
  }

  constexpr auto
  vesk_mapping (const title*)
  {
    // The order of the columns here is their order in the SELECT list. A test below compares that
    // text in full, so a column moved or added here changes the text expected there.
    return m::table<title> ("order_title",
      m::id (&title::id, "id"),
      m::column (&title::name, "name"),
      m::to_one (&title::by, "by"),
      m::column (&title::year, "year"),
      m::column (&title::rating, "rating"));
  }
}

namespace vesk_mapping_test
{
  namespace
  {
    namespace m = vesk::mapping;
    using paging::title;
    using paging::writer;

    typedef VESK_MAPPING_SUITE_DATABASE database_type;
    typedef m::traits_of<database_type>::type traits;
    typedef std::vector<std::int64_t> ids_type;

    // Three writers and seven titles (ids 1 to 7): two of 1944 (1 and 7),
    // two without a rating (2 and 4).
    class order: public ::testing::TestWithParam<options>
    {
    protected:
      // FAIL and GTEST_SKIP both return from here, with db still null. GoogleTest then leaves out
      // the test's body but still calls TearDown.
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
        // The tables are written by hand and not made from the mapping, so their names and columns
        // must be kept equal to those in vesk_mapping. The writers' table comes first because
        // order_title refers to it.
        db->execute (std::string ("CREATE TABLE \"order_writer\" (\"id\" ") +
                     traits::auto_id_column + ", \"name\" TEXT NOT NULL)");
        db->execute (std::string ("CREATE TABLE \"order_title\" (\"id\" ") +
                     traits::auto_id_column +
                     ", \"name\" TEXT NOT NULL,"
                     " \"by\" BIGINT REFERENCES \"order_writer\" (\"id\"),"
                     " \"year\" INTEGER NOT NULL, \"rating\" INTEGER)");
        // Covers the two columns of by_year. The expected rows do not depend on it.
        db->execute ("CREATE INDEX \"order_title_year\" ON \"order_title\" "
                     "(\"year\", \"id\")");

        // Stored in this order on a new table, the writers get the ids 1, 2 and 3. That is not the
        // order of their names, so a sort by key and a sort by name give different results.
        for (const char* n: {"Borges", "Calvino", "Austen"})
        {
          writers.push_back (std::make_shared<writer> ());
          writers.back ()->name = n;
          m::persist (*db, *writers.back ());
        }

        struct
        {
          const char* name;
          // An index into writers, counted from 0, and not a key: 2 is Austen, whose id is 3.
          int by;
          int year;
          std::optional<int> rating;
        } rows[] = {{"Ficciones", 0, 1944, 5},
                    {"Invisible Cities", 1, 1972, std::nullopt},
                    {"Emma", 2, 1815, 4},
                    {"The Aleph", 0, 1949, std::nullopt},
                    {"Mr Palomar", 1, 1983, 3},
                    {"Persuasion", 2, 1817, 5},
                    {"Labyrinths", 0, 1944, 4}};
        // The rows are stored one by one, so the row at index i gets the id i + 1. Every list of
        // ids expected below rests on that; a new row belongs at the end.
        for (const auto& x: rows)
          add (x.name, x.by, x.year, x.rating);
        t.commit ();

        // Set only after the commit, so the log holds nothing of the schema or of the rows stored
        // above.
        db->tracer (log);
      }

      void
      TearDown () override
      {
        // The log is declared after db and so is destroyed before it; the database must let go of
        // it first. The pointer is null when SetUp skipped or failed.
        if (db != nullptr)
          db->tracer (nullptr);
      }

      // Stores one title inside the caller's transaction. The new id is not handed back: callers
      // count on the next one, which is 8 for the first title added by a test.
      void
      add (const char* name, int by, int year,
           std::optional<int> rating = std::nullopt)
      {
        title x;
        x.name = name;
        x.by = writers[static_cast<std::size_t> (by)];
        x.year = year;
        x.rating = rating;
        m::persist (*db, x);
      }

      // Keeps the order of the rows, which is what the tests compare.
      static ids_type
      ids (const std::vector<std::shared_ptr<title>>& r)
      {
        ids_type v;
        for (const auto& x: r)
          v.push_back (x->id);
        return v;
      }

      std::string
      last () const
      {
        return log.texts ().empty () ? std::string () : log.texts ().back ();
      }

      // Declared before db, so that the directory outlives the database opened in it.
      temp_dir dir;
      std::unique_ptr<database_type> db;
      std::vector<std::shared_ptr<writer>> writers;
      statement_log log;
    };

    // Runs each test once for every variant of the backend. The variant's name becomes part of the
    // test's name, so it must be unique and made of letters, digits and underscores.
    INSTANTIATE_TEST_SUITE_P (
      variants, order, ::testing::ValuesIn (current_backend ().variants ()),
      [] (const ::testing::TestParamInfo<options>& i) {return i.param.name;});

    // The id breaks ties: titles 1 and 7 are both of 1944, and without a second term the database
    // could return them in either order. A total order is also what lets a keyset name exactly one
    // place between two rows.
    constexpr auto by_year = m::order_by (m::q<&title::year>.desc (),
                                          m::q<&title::id>);

    TEST_P (order, orders_and_pages_the_rows)
    {
      vesk::transaction t (db->begin ());
      vesk::session s;
      auto after_1900 = m::q<&title::year> > 1900;
      struct
      {
        const char* what;
        std::vector<std::shared_ptr<title>> rows;
        // The queries run while this array is being built, before the loop. An exception from one
        // of them therefore ends the test without the trace that names its case.
        ids_type expected;
      } cases[] = {
        {"year descending, then id", m::query<title> (*db, by_year),
         {5, 2, 4, 1, 7, 6, 3}},
        {"a condition, a limit and an offset",
         m::query<title> (*db, after_1900, by_year, m::limit (2),
                          m::offset (1)),
         {2, 4}},
        {"the parts in any order",
         m::query<title> (*db, after_1900, m::offset (1), m::limit (2),
                          by_year),
         {2, 4}},
        {"an offset alone", m::query<title> (*db, by_year, m::offset (5)),
         {6, 3}},
        {"a limit of 0", m::query<title> (*db, by_year, m::limit (0)), {}},
        {"an offset beyond the rows",
         m::query<title> (*db, by_year, m::limit (3), m::offset (7)),
         {}},
        {"a native condition",
         m::query<title> (*db, vesk::query_base ("\"order_title\".\"year\" "
                                                 "< 1900"),
                          m::order_by (m::q<&title::name>)),
         {3, 6}},
        {"through the relation: the writer's name, then id",
         m::query<title> (*db, m::order_by (m::q<&title::by, &writer::name>,
                                            m::q<&title::id>.desc ())),
         {6, 3, 7, 4, 1, 5, 2}},
        {"NULLs last in descending order",
         m::query<title> (*db, m::order_by (
                                 m::q<&title::rating>.desc ().nulls_last (),
                                 m::q<&title::id>)),
         {1, 6, 3, 7, 5, 2, 4}},
        {"NULLs first in ascending order",
         m::query<title> (*db, m::order_by (
                                 m::q<&title::rating>.asc ().nulls_first (),
                                 m::q<&title::id>)),
         {2, 4, 5, 3, 7, 1, 6}}};
      for (const auto& c: cases)
      {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (ids (c.rows), c.expected);
      }
      t.commit ();
    }

    TEST_P (order, ordering_through_a_relation_keeps_its_join)
    {
      vesk::transaction t (db->begin ());
      log.clear ();
      // The rows are dropped, as only the statement matters. The title's writer is loaded by a
      // further statement, so the one to look at is the first in the log, not the last.
      m::query<title> (*db, m::q<&title::year> > 1900,
                       m::order_by (m::q<&title::by, &writer::name>),
                       m::limit (1));
      ASSERT_FALSE (log.texts ().empty ());
      EXPECT_EQ (log.texts ().front (),
                 current_backend ().expect (
                   "SELECT \"order_title\".\"id\", \"order_title\".\"name\", "
                   "\"order_title\".\"by\", \"order_title\".\"year\", "
                   "\"order_title\".\"rating\" FROM \"order_title\" "
                   "LEFT JOIN \"order_writer\" AS \"by\" ON "
                   "\"by\".\"id\"=\"order_title\".\"by\" "
                   "WHERE (\"order_title\".\"year\" > ?) "
                   "ORDER BY \"by\".\"name\" LIMIT ?"));

      // Without it the JOIN goes.
      log.clear ();
      m::query<title> (*db, m::q<&title::year> > 1900,
                       m::order_by (m::q<&title::year>), m::limit (1));
      ASSERT_FALSE (log.texts ().empty ());
      EXPECT_EQ (log.texts ().front ().find ("JOIN"), std::string::npos)
        << log.texts ().front ();
      t.commit ();
    }

    TEST_P (order, a_further_page_binds_and_runs_only)
    {
      vesk::transaction t (db->begin ());
      // Pages count from 0 and hold two rows: page 2 has the offset 4 and, of the five titles
      // after 1900, gets only the last, 7.
      auto page = [this] (long long n, int year)
      {
        return ids (m::query<title> (*db, m::q<&title::year> > year, by_year,
                                     m::limit (2), m::offset (2 * n)));
      };
      // The titles' writers load through batch statements sized for one
      // id and for up to four: both prepared here.
      m::query<title> (*db, m::q<&title::id> == 1);
      // Loads all three writers, which prepares the batch for up to four ids; the query before it
      // needed one writer. Without both, the counts of prepared statements below would include
      // batches.
      m::query<title> (*db);
      log.clear ();
      EXPECT_EQ (page (0, 1900), (ids_type {5, 2}));
      EXPECT_EQ (log.prepared (), 1u);

      // Other counts and another value of the condition: bound, not
      // prepared, and never pasted into the text.
      log.clear ();
      EXPECT_EQ (page (1, 1900), (ids_type {4, 1}));
      EXPECT_EQ (page (2, 1900), (ids_type {7}));
      EXPECT_EQ (page (0, 1945), (ids_type {5, 2}));
      EXPECT_EQ (log.prepared (), 0u);
      ASSERT_FALSE (log.texts ().empty ());
      const std::string& text (log.texts ().front ());
      EXPECT_EQ (text.substr (text.find (" WHERE ")),
                 current_backend ().expect (
                   " WHERE (\"order_title\".\"year\" > ?) ORDER BY "
                   "\"order_title\".\"year\" DESC, \"order_title\".\"id\" "
                   "LIMIT ? OFFSET ?"));

      // Another order, or a page without its offset, is another statement.
      log.clear ();
      m::query<title> (*db, m::q<&title::year> > 1900, by_year, m::limit (2));
      m::query<title> (*db, m::q<&title::year> > 1900,
                       m::order_by (m::q<&title::year>), m::limit (2),
                       m::offset (2));
      // The writers add nothing to the count. Titles 5 and 2 share Calvino, a batch of one; the
      // second query gives 4 and 2, by Borges and Calvino, and uses the batch for up to four.
      EXPECT_EQ (log.prepared (), 2u);
      t.commit ();
    }

    TEST_P (order, a_keyset_page_neither_skips_nor_repeats_under_inserts)
    {
      const long long size (3);
      vesk::transaction t (db->begin ());
      m::query<title> (*db, m::q<&title::id> == 1); // the writers' batches
      // Besides giving the first key, this page has two writers, Calvino and Borges, so it
      // prepares the larger batch before the log is cleared.
      std::vector<std::shared_ptr<title>> page (
        m::query<title> (*db, by_year, m::limit (size)));
      EXPECT_EQ (ids (page), (ids_type {5, 2, 4}));

      // Rows arrive before the key: the next page is where it was.
      add ("Later", 1, 2001);
      // The two new titles get the ids 8 and 9 and sort before the key (1949, 4). An offset of 3
      // would now start at 9 and give 4 a second time.
      add ("Between", 1, 1950);
      log.clear ();
      std::vector<ids_type> pages;
      while (!page.empty ())
      {
        const title& k (*page.back ());
        // The key is the last row's values in the order of by_year's terms. The reference k points
        // into the old page, which is replaced only after the query has returned.
        page = m::query<title> (*db, m::keyset (by_year, k.year, k.id),
                                m::limit (size));
        pages.push_back (ids (page));
      }
      // The empty page that ends the loop is recorded too, hence the last {}.
      EXPECT_EQ (pages, (std::vector<ids_type> {{1, 7, 6}, {3}, {}}));
      EXPECT_EQ (log.prepared (), 1u);

      // A tie in the first term goes on by the second; a condition and a
      // keyset meet in one WHERE; an ascending and a descending term.
      struct
      {
        const char* what;
        std::vector<std::shared_ptr<title>> rows;
        // Titles 8 and 9 exist by now. In the last case the first term is the writer's key: after
        // (1, 1944, 1) come the rest of Borges, 7, then Calvino from the newest, 8, 5, 2, 9, then
        // Austen, 6, 3.
        ids_type expected;
      } cases[] = {
        {"after the first of two of 1944",
         m::query<title> (*db, m::keyset (by_year, 1944, 1)), {7, 6, 3}},
        {"with a condition",
         m::query<title> (*db, m::q<&title::by> == writers[0]->id,
                          m::keyset (by_year, 1949, 4), m::limit (1)),
         {1}},
        {"writer ascending, year descending",
         m::query<title> (*db, m::keyset (m::order_by (m::q<&title::by>,
                                                       m::q<&title::year>
                                                         .desc (),
                                                       m::q<&title::id>),
                                          writers[0]->id, 1944, 1)),
         {7, 8, 5, 2, 9, 6, 3}}};
      for (const auto& c: cases)
      {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (ids (c.rows), c.expected);
      }
      t.commit ();
    }
  }
}
