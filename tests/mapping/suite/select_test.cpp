// Projections and aggregates (m::select) on the backend: the rows read are
// checked against the fixture's data, written by hand, and the statements
// against the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <vesk/mapping.hpp>
#include <vesk/mapping-schema.hpp>
#include <vesk/session.hpp>
#include <vesk/transaction.hpp>
#include <vesk/types.hpp>

#include VESK_MAPPING_SUITE_TRAITS

#include "mapping/backend.hpp"

namespace select_model
{
  namespace m = vesk::mapping;

  struct writer
  {
    std::int64_t id = 0;
    std::string name;
  };

  struct work
  {
    std::int64_t id = 0;
    std::string title;
    // Holds the writer's key until load () fetches the object, and is null for a work by nobody.
    m::lazy_ptr<writer> author;
    int year = 0;
    // NULL when unknown; the aggregates over this column skip such works.
    std::optional<int> pages;
  };

  constexpr auto
  vesk_mapping (const writer*)
  {
    return m::table<writer> ("select_writer",
      m::id (&writer::id, "id"),
      m::column (&writer::name, "name"));
  }

  constexpr auto
  vesk_mapping (const work*)
  {
    // Native queries for a work are read by position, so their SELECT lists must give these five
    // columns in this order.
    return m::table<work> ("select_work",
      m::id (&work::id, "id"),
      m::column (&work::title, "title"),
      m::to_one (&work::author, "author"),
      m::column (&work::year, "year"),
      m::column (&work::pages, "pages"));
  }

  // Has no mapping: m::select fills its members in the order in which they are declared, so that
  // order must match the columns asked for.
  struct title_year
  {
    std::string title;
    int year;
  };

  // A view over a SELECT: the works of each writer since 1900.
  struct writer_stats
  {
    std::string name;
    long works = 0;
    std::optional<int> last;
  };

  constexpr auto
  vesk_mapping (const writer_stats*)
  {
    // Each member is paired with the expression that it is read from, and group_by repeats the
    // path used for name. A group has at least one row, so the HAVING drops none here.
    return m::view<writer_stats> ("select_writer_stats",
      m::column (&writer_stats::name, "name",
                 m::q<&work::author, &writer::name>),
      m::column (&writer_stats::works, "works", m::count ()),
      m::column (&writer_stats::last, "last", m::max (m::q<&work::year>)),
      m::where ([] {
        // Without the second condition the work by nobody would form a group whose name is NULL,
        // and name is a plain std::string.
        return m::q<&work::year> > 1900 && m::q<&work::author>.is_not_null ();
      }),
      m::group_by (m::q<&work::author, &writer::name>),
      m::having ([] {return m::count () > 0;}));
  }

  // A database view by name.
  struct titled
  {
    std::string title;
    int year = 0;
  };

  constexpr auto
  vesk_mapping (const titled*)
  {
    // Only names the view and its columns. The fixture does not create it; the test that reads it
    // does.
    return m::view<titled> ("select_titles",
      m::column (&titled::title, "title"),
      m::column (&titled::year, "year"));
  }
}

namespace
{
  namespace m = vesk::mapping;
  using namespace vesk_mapping_test;
  using namespace select_model;

  typedef VESK_MAPPING_SUITE_DATABASE database_type;
  typedef m::traits_of<database_type>::type traits;

  // Two writers with works (Calvino: two, one without pages; Borges: one),
  // one without, and a work by nobody.
  class select: public ::testing::TestWithParam<options>
  {
  protected:
    // Leaves db null when it skips or fails, and GoogleTest then runs TearDown without the test's
    // body.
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
      // The writers' table is created first, since the author of a work points to it.
      db->execute (m::details::ddl<writer, traits>::create_table ());
      db->execute (m::details::ddl<work, traits>::create_table ());
      std::shared_ptr<writer> w[3];
      const char* names[] = {"Calvino", "Borges", "Le Guin"};
      for (int i (0); i != 3; ++i)
      {
        w[i] = std::make_shared<writer> ();
        w[i]->name = names[i];
        m::persist (*db, *w[i]);
      }
      struct
      {
        const char* title;
        // An index into w, or -1 for a work without an author.
        int author;
        int year;
        std::optional<int> pages;
      } works[] = {{"Invisible Cities", 0, 1972, 165},
                   {"The Baron in the Trees", 0, 1957, std::nullopt},
                   {"Ficciones", 1, 1944, 174},
                   {"Anonymous Verses", -1, 1960, 90}};
      // Stored in this order in a new table, the works get the ids 1 to 4. The native tests use
      // the id 2 for "The Baron in the Trees", the one work without pages.
      for (const auto& x: works)
      {
        work k;
        k.title = x.title;
        if (x.author >= 0)
          k.author = w[x.author];
        k.year = x.year;
        k.pages = x.pages;
        m::persist (*db, k);
      }
      t.commit ();
      // Only now, so that the counts and texts in the log start with the test's own statements.
      db->tracer (log);
    }

    void
    TearDown () override
    {
      // The log is destroyed before db, being declared after it, so the database must drop its
      // pointer here.
      if (db != nullptr)
        db->tracer (nullptr);
    }

    temp_dir dir;
    std::unique_ptr<database_type> db;
    statement_log log;
  };

  INSTANTIATE_TEST_SUITE_P (
    variants, select, ::testing::ValuesIn (current_backend ().variants ()),
    [] (const ::testing::TestParamInfo<options>& i) {return i.param.name;});

  // For queries without an ORDER BY, whose rows may come in any order. It sorts a copy with
  // operator<: tuples compare member by member, and an empty optional comes before any value, so a
  // NULL is expected first.
  template <class R>
  std::vector<R>
  sorted (std::vector<R> r)
  {
    std::sort (r.begin (), r.end ());
    return r;
  }

  TEST_P (select, a_projection_reads_columns_through_relations)
  {
    // The name is optional because a work without an author still gives a row.
    typedef std::tuple<std::string, std::optional<std::string>> row;
    vesk::transaction t (db->begin ());
    std::vector<row> r (m::select<row> (
      *db, m::q<&work::title>, m::q<&work::author, &writer::name>,
      m::q<&work::year> > 1950));
    EXPECT_EQ (sorted (r),
               (std::vector<row> {{"Anonymous Verses", std::nullopt},
                                  {"Invisible Cities", "Calvino"},
                                  {"The Baron in the Trees", "Calvino"}}));
    ASSERT_FALSE (log.texts ().empty ());
    // An inner join would lose "Anonymous Verses". A projection loads no objects, so the last
    // statement in the log is the SELECT itself.
    EXPECT_NE (log.texts ().back ().find ("LEFT JOIN"), std::string::npos);

    std::vector<std::optional<int>> pages (
      m::select<std::optional<int>> (*db, m::q<&work::pages>,
                                     m::q<&work::year> < 1960));
    // The works of 1957 and 1944 match; the one of 1960 is just outside. The row with NULL pages
    // stays in the result as an empty optional.
    EXPECT_EQ (sorted (pages), (std::vector<std::optional<int>> {
                                 std::nullopt, 174}));
    // The columns used here all belong to work, so no join is needed.
    EXPECT_EQ (log.texts ().back ().find ("JOIN"), std::string::npos)
      << log.texts ().back ();
    t.commit ();
  }

  TEST_P (select, aggregates_group_and_filter_groups)
  {
    typedef std::tuple<std::optional<std::string>, long, std::optional<int>,
                       double>
      row;
    vesk::transaction t (db->begin ());
    std::vector<row> r (sorted (m::select<row> (
      *db, m::q<&work::author, &writer::name>, m::count (),
      m::max (m::q<&work::pages>), m::avg (m::q<&work::year>),
      m::group_by (m::q<&work::author, &writer::name>))));
    // The works without an author form a group of their own, under NULL. For Calvino the maximum
    // skips the NULL pages and gives 165, and the average is (1972 + 1957) / 2 = 1964.5, which a
    // double holds exactly.
    EXPECT_EQ (r, (std::vector<row> {{std::nullopt, 1, 90, 1960.0},
                                     {"Borges", 1, 174, 1944.0},
                                     {"Calvino", 2, 165, 1964.5}}));

    std::vector<row> h (m::select<row> (
      *db, m::q<&work::author, &writer::name>, m::count (),
      m::max (m::q<&work::pages>), m::avg (m::q<&work::year>),
      m::group_by (m::q<&work::author, &writer::name>),
      m::having (m::count () > 1)));
    // Only Calvino has more than one work, so a single group is left and needs no sorting.
    EXPECT_EQ (h, (std::vector<row> {{"Calvino", 2, 165, 1964.5}}));
    t.commit ();
  }

  TEST_P (select, an_aggregate_over_no_rows_is_null_but_a_count)
  {
    typedef std::tuple<long long, std::optional<long long>,
                       std::optional<double>, std::optional<int>>
      row;
    vesk::transaction t (db->begin ());
    // No work is later than 3000, yet an aggregate without GROUP BY still returns one row: the
    // count is 0 and the others are NULL, so all but the count are optional. The first column,
    // count (), names no class, and work is given as the second template argument.
    EXPECT_EQ ((m::select<row, work> (*db, m::count (),
                                      m::sum (m::q<&work::year>),
                                      m::avg (m::q<&work::year>),
                                      m::min (m::q<&work::pages>),
                                      m::q<&work::year> > 3000)),
               (std::vector<row> {{0, std::nullopt, std::nullopt,
                                   std::nullopt}}));

    // The counts skip NULLs; the distinct count its repeats too.
    typedef std::tuple<int, int, long> counts;
    // Three works have pages, 165 + 174 + 90 = 429. Two different authors are counted, as
    // Calvino's second work repeats and the NULL author is skipped.
    EXPECT_EQ ((m::select<counts> (*db, m::count (m::q<&work::pages>),
                                   m::count_distinct (m::q<&work::author>),
                                   m::sum (m::q<&work::pages>))),
               (std::vector<counts> {{3, 2, 429}}));

    // An average and a sum read exactly into vesk::decimal, whatever
    // scale the database gives them.
    typedef std::tuple<vesk::decimal, vesk::decimal> exact;
    std::vector<exact> d (m::select<exact> (
      *db, m::avg (m::q<&work::year>), m::sum (m::q<&work::pages>),
      m::q<&work::author, &writer::name> == "Calvino"));
    ASSERT_EQ (d.size (), 1u);
    // Compared as numbers, since the text may carry trailing zeros that depend on the backend's
    // scale.
    EXPECT_EQ (std::stod (std::get<0> (d[0]).str ()), 1964.5);
    EXPECT_EQ (std::stod (std::get<1> (d[0]).str ()), 165.0);

    try
    {
      // The count fits, but the sum over no rows is NULL and a long cannot hold that. The message
      // counts columns from 1, so the sum is column 2.
      m::select<std::tuple<long, long>, work> (
        *db, m::count (), m::sum (m::q<&work::year>),
        m::q<&work::year> > 3000);
      ADD_FAILURE () << "a NULL sum read into a long";
    }
    catch (const m::result_mismatch& x)
    {
      EXPECT_STREQ (x.what (), "vesk::mapping: result column 2 is NULL; "
                               "read it into a std::optional");
    }
    t.commit ();
  }

  TEST_P (select, a_struct_or_one_value_takes_the_columns)
  {
    vesk::transaction t (db->begin ());
    // The condition goes through the author although no column of the writer is selected.
    std::vector<title_year> r (m::select<title_year> (
      *db, m::q<&work::title>, m::q<&work::year>,
      m::q<&work::author, &writer::name> == "Borges"));
    ASSERT_EQ (r.size (), 1u);
    EXPECT_EQ (r[0].title, "Ficciones");
    EXPECT_EQ (r[0].year, 1944);

    // A single column needs no tuple around it. The key is never NULL, so all four works are
    // counted.
    EXPECT_EQ (m::select<long> (*db, m::count (m::q<&work::id>)),
               std::vector<long> {4});
    t.commit ();
  }

  TEST_P (select, a_select_takes_an_order_and_a_page)
  {
    vesk::transaction t (db->begin ());
    // By the author's name (through the JOIN), then the newest first.
    auto page = [this] (long long offset)
    {
      // The order leaves no ties: Borges has one work, Calvino's two differ in year, and the work
      // by nobody comes last by nulls_last. With ties, two pages could repeat or miss a row.
      return m::select<std::string> (
        *db, m::q<&work::title>, m::q<&work::year> > 1900,
        m::order_by (m::q<&work::author, &writer::name>.asc ().nulls_last (),
                     m::q<&work::year>.desc ()),
        m::limit (2), m::offset (offset));
    };
    EXPECT_EQ (page (0), (std::vector<std::string> {
                           "Ficciones", "Invisible Cities"}));
    // Taken after the first page, which prepares the statement; the second page only binds another
    // offset.
    std::size_t prepared (log.prepared ());
    EXPECT_EQ (page (2), (std::vector<std::string> {
                           "The Baron in the Trees", "Anonymous Verses"}));
    EXPECT_EQ (log.prepared (), prepared);

    // A view is ordered and paged like a table.
    std::vector<std::shared_ptr<writer_stats>> top (m::query<writer_stats> (
      *db, m::order_by (m::q<&writer_stats::works>.desc ()), m::limit (1)));
    // The order is by an aggregate of the view: Calvino has 2 works and Borges 1, so the limit of
    // 1 leaves no choice.
    ASSERT_EQ (top.size (), 1u);
    EXPECT_EQ (top[0]->name, "Calvino");
    t.commit ();
  }

  TEST_P (select, a_select_is_prepared_once_per_list_and_condition)
  {
    vesk::transaction t (db->begin ());
    auto titles = [this] (int year)
    {
      return sorted (m::select<std::string> (*db, m::q<&work::title>,
                                             m::q<&work::year> > year));
    };
    EXPECT_EQ (titles (1958).size (), 2u);
    // The first call has prepared the statement. The later ones change only the bound year, so the
    // number must stay as it is.
    std::size_t prepared (log.prepared ());
    EXPECT_EQ (titles (1950).size (), 3u);
    EXPECT_EQ (titles (1900).size (), 4u);
    EXPECT_EQ (log.prepared (), prepared);

    // Another column of the same type is another statement.
    typedef std::optional<int> number;
    EXPECT_EQ ((m::select<number> (*db, m::q<&work::pages>,
                                   m::q<&work::year> > 1960)),
               std::vector<number> {165});
    EXPECT_EQ ((m::select<number> (*db, m::q<&work::year>,
                                   m::q<&work::year> > 1960)),
               std::vector<number> {1972});
    // Both selects read a std::optional<int> under the same condition and differ only in the
    // column. If statements were told apart by the result type alone, the second would return the
    // pages, 165, and not 1972.
    EXPECT_EQ (log.prepared (), prepared + 2);
    t.commit ();
  }
}

namespace
{
  // Native SQL, read by position, with the same fixture.
  typedef select native;

  // GoogleTest registers suites by name, so the alias needs its own instantiation although it is
  // the same class as select.
  INSTANTIATE_TEST_SUITE_P (
    variants, native, ::testing::ValuesIn (current_backend ().variants ()),
    [] (const ::testing::TestParamInfo<options>& i) {return i.param.name;});

  TEST_P (native, a_query_reads_objects_by_position)
  {
    vesk::transaction t (db->begin ());
    // The ? in the literal and in the comment are no markers.
    std::vector<std::shared_ptr<work>> r (m::query<work> (
      *db,
      "SELECT \"id\", \"title\", \"author\", \"year\", \"pages\"\n"
      "FROM \"select_work\" -- one marker?\n"
      "WHERE \"year\" < ? AND \"title\" <> '?' AND \"title\" <> ?",
      1960, std::string ("Ficciones")));
    ASSERT_EQ (r.size (), 1u);
    EXPECT_EQ (r[0]->title, "The Baron in the Trees");
    EXPECT_EQ (r[0]->year, 1957);
    EXPECT_EQ (r[0]->pages, std::nullopt);
    // The third column held only the author's key; the writer is fetched by load (), which needs
    // the transaction still open.
    ASSERT_NE (r[0]->author.load (), nullptr);
    EXPECT_EQ (r[0]->author.load ()->name, "Calvino");

    // In a session the rows of objects it holds are its instances.
    {
      vesk::session s;
      // Puts the work into the session. The one in r was read before the session began, so it is
      // another instance with the same id.
      std::shared_ptr<work> held (m::load<work> (*db, r[0]->id));
      std::vector<std::shared_ptr<work>> again (m::query<work> (
        *db, "SELECT \"id\", \"title\", \"author\", \"year\", \"pages\" "
             "FROM \"select_work\" WHERE \"id\" = ?", r[0]->id));
      ASSERT_EQ (again.size (), 1u);
      // Compares the pointers, not the contents.
      EXPECT_EQ (again[0], held);
    }

    // A text that is no statement is a condition, as it was.
    EXPECT_EQ (m::query<work> (*db, "\"select_work\".\"year\" > 1970").size (),
               1u);
    t.commit ();
  }

  TEST_P (native, a_query_reads_tuples_and_values_with_parameters)
  {
    typedef std::tuple<std::string, long long> row;
    vesk::transaction t (db->begin ());
    // The inner join leaves out the work by nobody, so even with 0 as the bound only two groups
    // come back.
    const char* text =
      "SELECT \"w\".\"name\", count(*) FROM \"select_work\" AS \"k\"\n"
      "JOIN \"select_writer\" AS \"w\" ON \"w\".\"id\" = \"k\".\"author\"\n"
      "GROUP BY \"w\".\"name\" HAVING count(*) > ?";
    EXPECT_EQ (m::query<row> (*db, text, 1),
               (std::vector<row> {{"Calvino", 2}}));
    std::size_t prepared (log.prepared ());
    EXPECT_EQ (sorted (m::query<row> (*db, text, 0)),
               (std::vector<row> {{"Borges", 1}, {"Calvino", 2}}));
    EXPECT_EQ (log.prepared (), prepared);

    // BETWEEN includes both ends. It finds the works of 1957 and 1960, the first with NULL pages.
    EXPECT_EQ (sorted (m::query<std::optional<int>> (
                 *db, "SELECT \"pages\" FROM \"select_work\" WHERE \"year\" "
                      "BETWEEN ? AND ?", 1950, 1965)),
               (std::vector<std::optional<int>> {std::nullopt, 90}));

    // PostgreSQL's own numbered markers are taken as they are.
    if (traits::id == vesk::id_pgsql)
    {
      // The numbers, not the places in the text, decide what goes where: 2 is the id and 1960 the
      // year. Bound from left to right instead, the condition would be true for all four works.
      EXPECT_EQ (m::query<int> (*db, "SELECT \"year\" FROM \"select_work\" "
                                     "WHERE \"year\" > $2 AND \"id\" <> $1",
                                2, 1960),
                 std::vector<int> {1972});
    }
    t.commit ();
  }

  TEST_P (native, a_result_that_does_not_fit_names_its_column)
  {
    vesk::transaction t (db->begin ());
    // Each case puts its own SELECT list before this. Work 2 serves them all: it has a title, a
    // year and NULL pages.
    const std::string from (" FROM \"select_work\" WHERE \"id\" = 2");
    struct
    {
      // The queries have different result types, so each is wrapped in a function that drops its
      // result and can share the array.
      std::function<void ()> run;
      const char* what;
    } cases[] = {
      {[&] {m::query<std::string> (*db, "SELECT \"title\", \"year\"" + from);},
       "vesk::mapping: the query returns 2 columns and the result reads 1"},
      {[&] {m::query<work> (*db, "SELECT \"id\", \"title\"" + from);},
       "vesk::mapping: the query returns 2 columns and the result reads 5"},
      {[&] {m::query<std::tuple<int, long long>> (
              *db, "SELECT \"year\", \"title\"" + from);},
       "vesk::mapping: result column 2 has a type that its C++ type cannot "
       "read"},
      {[&] {m::query<std::tuple<std::string, int>> (
              *db, "SELECT \"title\", \"pages\"" + from);},
       "vesk::mapping: result column 2 is NULL; read it into a "
       "std::optional"}};
    for (const auto& c: cases)
    {
      SCOPED_TRACE (c.what);
      try
      {
        c.run ();
        // Reached only if the query did not throw.
        ADD_FAILURE () << "no result_mismatch";
      }
      catch (const m::result_mismatch& x)
      {
        EXPECT_STREQ (x.what (), c.what);
      }
    }

    // The added marker has no value to go with it. That is an error in the call, not in the
    // result, hence another type of exception.
    EXPECT_THROW (m::query<int> (*db, "SELECT \"year\"" + from + " OR ?"),
                  std::invalid_argument);

    // The statements run again, the transaction untouched.
    EXPECT_EQ (m::query<std::string> (*db, "SELECT \"title\"" + from),
               std::vector<std::string> {"The Baron in the Trees"});
    t.commit ();
  }
}

namespace
{
  typedef select view;

  INSTANTIATE_TEST_SUITE_P (
    variants, view, ::testing::ValuesIn (current_backend ().variants ()),
    [] (const ::testing::TestParamInfo<options>& i) {return i.param.name;});

  // The query returns shared pointers, which would compare by address, so the members are copied
  // into tuples and sorted.
  std::vector<std::tuple<std::string, long, std::optional<int>>>
  rows_of (const std::vector<std::shared_ptr<writer_stats>>& v)
  {
    std::vector<std::tuple<std::string, long, std::optional<int>>> r;
    for (const auto& x: v)
      r.emplace_back (x->name, x->works, x->last);
    std::sort (r.begin (), r.end ());
    return r;
  }

  TEST_P (view, a_view_over_a_select_is_queried_like_a_table)
  {
    typedef std::tuple<std::string, long, std::optional<int>> row;
    vesk::transaction t (db->begin ());
    EXPECT_EQ (rows_of (m::query<writer_stats> (*db)),
               (std::vector<row> {{"Borges", 1, 1944}, {"Calvino", 2, 1972}}));
    ASSERT_FALSE (log.texts ().empty ());
    // Nothing here creates a view for writer_stats in the database: its SELECT, with the join to
    // the writers, is part of the statement sent.
    EXPECT_NE (log.texts ().back ().find ("LEFT JOIN"), std::string::npos);

    // Conditions on a view name its members, even where a member is an aggregate, as works is.
    EXPECT_EQ (rows_of (m::query<writer_stats> (
                 *db, m::q<&writer_stats::works> > 1 &&
                        m::q<&writer_stats::name> != "Borges")),
               (std::vector<row> {{"Calvino", 2, 1972}}));
    // Counts the rows of the view, one per writer, and not the three works behind them.
    EXPECT_EQ (m::count<writer_stats> (*db), 2u);
    EXPECT_EQ (m::count<writer_stats> (*db, m::q<&writer_stats::last> < 1950),
               1u);
    t.commit ();
  }

  TEST_P (view, a_database_view_is_read_by_name)
  {
    {
      // The block ends this transaction before the next one begins.
      vesk::transaction t (db->begin ());
      db->execute ("CREATE VIEW \"select_titles\" AS SELECT \"title\", "
                   "\"year\" FROM \"select_work\"");
      t.commit ();
    }
    vesk::transaction t (db->begin ());
    std::vector<std::shared_ptr<titled>> r (
      m::query<titled> (*db, m::q<&titled::year> >= 1960));
    std::vector<std::string> titles;
    for (const auto& x: r)
      titles.push_back (x->title);
    EXPECT_EQ (sorted (titles), (std::vector<std::string> {
                                  "Anonymous Verses", "Invisible Cities"}));
    // This view has no condition, so it also holds the work by nobody and the one of 1944.
    EXPECT_EQ (m::count<titled> (*db), 4u);
    t.commit ();
  }
}
