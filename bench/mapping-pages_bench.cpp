// Pages of 20 rows of a table of 20,000, in the order of an index (day
// descending, then id), through m::query with m::order_by and m::limit,
// by offset and by key (m::keyset), against the same statements prepared
// once and read into the same objects on SQLite's C API, in one run.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <vesk/mapping.hpp>
#include <vesk/tracer.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/connection-factory.hpp>
#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/mapping.hpp>

#include "support/ratio.hpp"

namespace bench
{
  struct item
  {
    long long id = 0;
    std::string title;
    long long day = 0;
    double score = 0;
  };

  namespace m = vesk::mapping;

  // The columns are listed in the order in which page_text and keyset_text select them. The three
  // have to stay in step, since mapping_pages compares the layer's statement with those texts.
  constexpr auto
  vesk_mapping (const item*)
  {
    return m::table<item> ("item",
      m::id (&item::id, "id"),
      m::column (&item::title, "title"),
      m::column (&item::day, "day"),
      m::column (&item::score, "score"));
  }
}

namespace
{
  using bench::item;
  namespace m = vesk::mapping;

  // With four rows a day, a page of 20 covers five days. The 500 pages of an iteration are 20
  // rounds over the first 25 pages, that is, over the first 500 rows of the order.
  const long long rows = 20000;
  const long long page_rows = 20;
  const long long pages = 500;

  // A step reports a row or its end by codes other than SQLITE_OK, so those pass too. The message
  // is the connection's latest, so call this before using the connection again.
  void
  must (int e, sqlite3* db)
  {
    if (e != SQLITE_OK && e != SQLITE_DONE && e != SQLITE_ROW)
      throw std::runtime_error (sqlite3_errmsg (db));
  }

  // The database file, filled once: rows items over 5,000 days, four a
  // day, and the index of the order.
  const std::string&
  items_file ()
  {
    static std::string path;
    // Removes the directory when the program ends. The name is stored before the database is
    // created, so a set-up that fails midway is cleaned up as well.
    static struct remover
    {
      std::string dir;
      ~remover ()
      {
        std::error_code e;
        if (!dir.empty ())
          std::filesystem::remove_all (dir, e);
      }
    } r;
    if (!path.empty ())
      return path;

    std::string t ((std::filesystem::temp_directory_path () /
                    "vesk-pages-bench-XXXXXX").string ());
    // The X characters are replaced in place, hence the writable string.
    if (mkdtemp (&t[0]) == nullptr)
      throw std::runtime_error ("mkdtemp failed");
    r.dir = t;
    path = t + "/items.db";

    sqlite3* db (nullptr);
    must (sqlite3_open (path.c_str (), &db), db);
    // The index has the order of the queries, day descending and then id, so a page can be read
    // along it without a sort. The BEGIN at the end stays open for the inserts, which then share
    // one commit.
    must (sqlite3_exec (db,
                        "CREATE TABLE \"item\" (\"id\" INTEGER PRIMARY KEY, "
                        "\"title\" TEXT NOT NULL, \"day\" INTEGER NOT NULL, "
                        "\"score\" REAL NOT NULL);"
                        "CREATE INDEX \"item_by_day\" ON \"item\" "
                        "(\"day\" DESC, \"id\");"
                        "BEGIN",
                        nullptr, nullptr, nullptr),
          db);
    sqlite3_stmt* s (nullptr);
    must (sqlite3_prepare_v2 (db, "INSERT INTO item VALUES (?, ?, ?, ?)", -1,
                              &s, nullptr),
          db);
    for (long long i (1); i <= rows; ++i)
    {
      std::string title ("title of item " + std::to_string (i));
      sqlite3_bind_int64 (s, 1, i);
      // SQLite makes its own copy of the title, which is gone at the end of the loop body.
      sqlite3_bind_text (s, 2, title.c_str (), -1, SQLITE_TRANSIENT);
      // 7919 shares no factor with 5000, so any 5000 ids in a row meet each day once. Item 1 falls
      // on day 2919 and item 2 on day 838; day 2919 also has the items 5001, 10001 and 15001.
      sqlite3_bind_int64 (s, 3, (i * 7919) % 5000);
      sqlite3_bind_double (s, 4, 0.25 * static_cast<double> (i % 100));
      must (sqlite3_step (s), db);
      sqlite3_reset (s);
    }
    // The statement is finalized first, because sqlite3_close refuses a connection that still has
    // one.
    sqlite3_finalize (s);
    must (sqlite3_exec (db, "COMMIT; ANALYZE", nullptr, nullptr, nullptr), db);
    sqlite3_close (db);
    return path;
  }

  // The layer's texts of the two pages, as they reach SQLite.
  const char page_text[] =
    "SELECT \"item\".\"id\", \"item\".\"title\", \"item\".\"day\", "
    "\"item\".\"score\" FROM \"item\" ORDER BY \"item\".\"day\" DESC, "
    "\"item\".\"id\" LIMIT ? OFFSET ?";

  // The first test bounds the range in the index, and the second drops the rows of the last day
  // already seen. Page 0 ends with the fourth row of day 4995: the next page's range starts at
  // that day, its four rows fail the second test, and the page begins with day 4994.
  const char keyset_text[] =
    "SELECT \"item\".\"id\", \"item\".\"title\", \"item\".\"day\", "
    "\"item\".\"score\" FROM \"item\" WHERE ((\"item\".\"day\" <= ?) AND "
    "((\"item\".\"day\" < ?) OR (\"item\".\"id\" > ?))) ORDER BY "
    "\"item\".\"day\" DESC, \"item\".\"id\" LIMIT ?";

  // Both mapping benchmarks use this order. A keyset takes its values in the same sequence, day
  // and then id.
  constexpr auto by_day = m::order_by (m::q<&item::day>.desc (),
                                        m::q<&item::id>);

  // The offset of page k: the first 25 pages in turn.
  long long
  offset_of (long long k)
  {
    // Page 0 starts at 0, page 24 at 480 and page 25 at 0 again.
    return (k % 25) * page_rows;
  }

  typedef std::vector<std::shared_ptr<item>> page_type;

  // The rows of s, run, as new objects.
  page_type
  read_page (sqlite3_stmt* s)
  {
    // A failed step ends the loop just as the last row does; run_pages notices the short page.
    page_type r;
    while (sqlite3_step (s) == SQLITE_ROW)
    {
      r.push_back (std::make_shared<item> ());
      item& x (*r.back ());
      x.id = sqlite3_column_int64 (s, 0);
      // The column's memory is valid only until the next step or reset, so the text is copied
      // here.
      x.title.assign (
        reinterpret_cast<const char*> (sqlite3_column_text (s, 1)),
        static_cast<std::size_t> (sqlite3_column_bytes (s, 1)));
      x.day = sqlite3_column_int64 (s, 2);
      x.score = sqlite3_column_double (s, 3);
    }
    // The reset ends the read and allows new values to be bound for the next page.
    sqlite3_reset (s);
    return r;
  }

  // Runs pages () pages per iteration in one transaction: next (k, last)
  // gives page k, last the page before it (empty at first).
  template <class Open, class Next>
  void
  run_pages (benchmark::State& state, Open&& begin, Next&& next)
  {
    for (auto _: state)
    {
      auto t (begin ());
      // Empty again in each iteration. That suits the keyset benchmarks, which do not look at it
      // for page 0.
      page_type last;
      for (long long k (0); k != pages; ++k)
      {
        page_type p (next (k, last));
        if (p.size () != static_cast<std::size_t> (page_rows))
          state.SkipWithError ("rows missing");
        benchmark::DoNotOptimize (p);
        last = std::move (p);
      }
      t->commit ();
    }
    // The items counted are pages, not rows.
    state.SetItemsProcessed (state.iterations () * pages);
  }

  // A transaction of the C API's connection.
  struct c_transaction
  {
    sqlite3* db;

    void
    commit ()
    {
      must (sqlite3_exec (db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
  };

  template <class Bind>
  void
  c_api_pages (benchmark::State& state, const char* text, Bind&& bind)
  {
    sqlite3* db (nullptr);
    must (sqlite3_open (items_file ().c_str (), &db), db);
    sqlite3_stmt* s (nullptr);
    // Prepared once, outside the timed loop, with the hint that the statement will be kept and
    // used many times.
    must (sqlite3_prepare_v3 (db, text, -1, SQLITE_PREPARE_PERSISTENT, &s,
                              nullptr),
          db);
    run_pages (state,
               [db] ()
               {
                 must (sqlite3_exec (db, "BEGIN", nullptr, nullptr, nullptr),
                       db);
                 return std::unique_ptr<c_transaction> (
                   new c_transaction {db});
               },
               [s, &bind] (long long k, const page_type& last)
               {
                 bind (s, k, last);
                 return read_page (s);
               });
    sqlite3_finalize (s);
    sqlite3_close (db);
  }

  // The text of the last SELECT run.
  struct last_text: vesk::tracer
  {
    // Statements that do not start with SELECT are passed over, so the COMMIT that follows the
    // query does not replace its text.
    void
    execute (vesk::connection&, const char* t) override
    {
      if (std::strncmp (t, "SELECT", 6) == 0)
        text = t;
    }

    std::string text;
  };

  // Runs the pages through the layer, whose first statement must be text.
  template <class Query>
  void
  mapping_pages (benchmark::State& state, const char* text, Query&& query)
  {
    vesk::sqlite::database db (items_file (), SQLITE_OPEN_READWRITE);
    {
      // One untimed page 0 shows which statement the layer sends, so that both sides are known to
      // run the same SQL. The tracer is taken off before log goes out of scope, and the timed
      // pages run without it.
      last_text log;
      db.tracer (log);
      vesk::transaction t (db.begin ());
      query (db, 0, page_type ());
      t.commit ();
      db.tracer (nullptr);
      if (log.text != text)
        state.SkipWithError (("another statement: " + log.text).c_str ());
    }
    run_pages (state,
               [&db] ()
               {
                 return std::unique_ptr<vesk::transaction> (
                   new vesk::transaction (db.begin ()));
               },
               [&db, &query] (long long k, const page_type& last)
               {
                 return query (db, k, last);
               });
  }

  void
  BM_page_c_api (benchmark::State& state)
  {
    c_api_pages (state, page_text,
                 [] (sqlite3_stmt* s, long long k, const page_type&)
                 {
                   // The parameters follow the text: LIMIT is the first, OFFSET the second.
                   sqlite3_bind_int64 (s, 1, page_rows);
                   sqlite3_bind_int64 (s, 2, offset_of (k));
                 });
  }
  BENCHMARK (BM_page_c_api)->Unit (benchmark::kMillisecond);

  void
  BM_page_mapping (benchmark::State& state)
  {
    mapping_pages (state, page_text,
                   [] (vesk::sqlite::database& db, long long k,
                       const page_type&)
                   {
                     return m::query<item> (db, by_day,
                                            m::limit (page_rows),
                                            m::offset (offset_of (k)));
                   });
  }
  BENCHMARK (BM_page_mapping)->Unit (benchmark::kMillisecond);

  // The next page after the last row of the one before, from the top
  // again after the 25th.
  void
  BM_keyset_c_api (benchmark::State& state)
  {
    c_api_pages (state, keyset_text,
                 [] (sqlite3_stmt* s, long long k, const page_type& last)
                 {
                   // A round starts with a key ahead of every row: the days end at 4999 and the
                   // ids start at 1, so day 1000000 and id 0 let all rows through. The other pages
                   // start from the last row of the page before.
                   bool top (k % 25 == 0);
                   long long day (top ? 1000000 : last.back ()->day);
                   long long id (top ? 0 : last.back ()->id);
                   // The day is bound twice, once for the range and once for the strict
                   // comparison.
                   sqlite3_bind_int64 (s, 1, day);
                   sqlite3_bind_int64 (s, 2, day);
                   sqlite3_bind_int64 (s, 3, id);
                   sqlite3_bind_int64 (s, 4, page_rows);
                 });
  }
  BENCHMARK (BM_keyset_c_api)->Unit (benchmark::kMillisecond);

  void
  BM_keyset_mapping (benchmark::State& state)
  {
    mapping_pages (state, keyset_text,
                   [] (vesk::sqlite::database& db, long long k,
                       const page_type& last)
                   {
                     // The same starting key as in the C API version, so both read the same rows.
                     bool top (k % 25 == 0);
                     return m::query<item> (
                       db,
                       m::keyset (by_day,
                                  top ? 1000000 : last.back ()->day,
                                  top ? 0 : last.back ()->id),
                       m::limit (page_rows));
                   });
  }
  BENCHMARK (BM_keyset_mapping)->Unit (benchmark::kMillisecond);
}

int
main (int argc, char** argv)
{
  return vesk_bench::run (
    argc, argv,
    {{"BM_page_mapping", "BM_page_c_api", 1.10},
     {"BM_keyset_mapping", "BM_keyset_c_api", 1.10},
     // A page after a key against one after an offset (of 240 rows on
     // average): the same rows read, fewer skipped.
     {"BM_keyset_c_api", "BM_page_c_api", 0}});
}
