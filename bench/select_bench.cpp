// m::select on SQLite against the same statements prepared once and read
// by hand on SQLite's C API, in one run, each on an in-memory database of
// its own holding the same 100,000 rows: an aggregate over every row
// (count, sum, avg) and a projection of two columns of every row into a
// vector of tuples.
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <vesk/mapping.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/mapping.hpp>

#include "support/ratio.hpp"
#include "support/select-rows.hpp"

namespace
{
  using namespace select_bench;

  // Both databases are filled by this one text, so they hold equal rows. The recursion counts x
  // from 1 and stops after producing 100,000. For x = 1234 the row has the name "reading-1234",
  // the size 234 and the weight 0.25 * 34 = 8.5.
  const char* const fill_text =
    "CREATE TABLE \"bench_reading\" (\"id\" INTEGER PRIMARY KEY, \"name\" "
    "TEXT NOT NULL, \"size\" INTEGER NOT NULL, \"weight\" REAL NOT "
    "NULL);\n"
    "WITH RECURSIVE g (x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM g WHERE "
    "x < 100000)\n"
    "INSERT INTO \"bench_reading\" SELECT x, 'reading-' || x, x % 1000, "
    "0.25 * (x % 400) FROM g";

  // The texts the layer prepares, written by hand.
  const char* const aggregate_text =
    "SELECT CAST(count(*) AS INTEGER), CAST(sum(\"bench_reading\".\"size\") "
    "AS INTEGER), CAST(avg(\"bench_reading\".\"weight\") AS REAL) FROM "
    "\"bench_reading\"";
  // The order of the columns matters: BM_projection_c_api reads the name from column 0 and the
  // size from column 1.
  const char* const projection_text =
    "SELECT \"bench_reading\".\"name\", \"bench_reading\".\"size\" FROM "
    "\"bench_reading\"";

  // Lets SQLITE_ROW and SQLITE_DONE pass, since run_c_api hands over the last result of
  // sqlite3_step. The handle must not be null, because the message is asked from it.
  void
  must (int e, sqlite3* db)
  {
    if (e != SQLITE_OK && e != SQLITE_DONE && e != SQLITE_ROW)
      throw std::runtime_error (sqlite3_errmsg (db));
  }

  // Created and filled at the first call and shared by both benchmarks of the layer. They call it
  // before entering the measured function, so the filling is not part of it.
  vesk::sqlite::database&
  db ()
  {
    static std::unique_ptr<vesk::sqlite::database> d ([] {
      std::unique_ptr<vesk::sqlite::database> r (
        new vesk::sqlite::database (":memory:"));
      vesk::transaction t (r->begin ());
      r->execute (fill_text);
      t.commit ();
      return r;
    } ());
    return *d;
  }

  // An in-memory database lives only as long as its handle, so a single static handle has to serve
  // the filling, the statements and the transactions.
  sqlite3*
  c_api ()
  {
    static sqlite3* d ([] {
      sqlite3* r (nullptr);
      must (sqlite3_open (":memory:", &r), r);
      must (sqlite3_exec (r, fill_text, nullptr, nullptr, nullptr), r);
      return r;
    } ());
    return d;
  }

  // Runs text's prepared statement s once in a transaction, each row given
  // to f.
  template <class F>
  void
  run_c_api (sqlite3_stmt* s, F f)
  {
    // The transaction is opened on this handle, so s must have been prepared on it too, as prepare
    // does. The callback f has to copy what it needs, because the next step invalidates the text
    // of the row.
    sqlite3* d (c_api ());
    must (sqlite3_exec (d, "BEGIN", nullptr, nullptr, nullptr), d);
    int e;
    while ((e = sqlite3_step (s)) == SQLITE_ROW)
      f (s);
    // The loop ends on SQLITE_DONE as well as on an error; only the error throws here.
    must (e, d);
    sqlite3_reset (s);
    must (sqlite3_exec (d, "COMMIT", nullptr, nullptr, nullptr), d);
  }

  // The first call also fills the database through c_api (), which is why the benchmarks prepare
  // before their timed loop. The caller owns the statement and finalizes it.
  sqlite3_stmt*
  prepare (const char* text)
  {
    sqlite3_stmt* s (nullptr);
    must (sqlite3_prepare_v2 (c_api (), text, -1, &s, nullptr), c_api ());
    return s;
  }

  void
  BM_aggregate_vesk (benchmark::State& s)
  {
    aggregate_vesk (s, db ());
  }

  void
  BM_aggregate_c_api (benchmark::State& s)
  {
    sqlite3_stmt* st (prepare (aggregate_text));
    for (auto _: s)
    {
      // A new vector for each iteration, so its allocation is timed. The aggregate yields one row,
      // hence one element.
      std::vector<totals> r;
      run_c_api (st, [&r] (sqlite3_stmt* x)
                 {
                   r.emplace_back (sqlite3_column_int64 (x, 0),
                                   sqlite3_column_int64 (x, 1),
                                   sqlite3_column_double (x, 2));
                 });
      benchmark::DoNotOptimize (r);
    }
    sqlite3_finalize (st);
  }

  void
  BM_projection_vesk (benchmark::State& s)
  {
    projection_vesk (s, db ());
  }

  void
  BM_projection_c_api (benchmark::State& s)
  {
    sqlite3_stmt* st (prepare (projection_text));
    for (auto _: s)
    {
      std::vector<pair> r;
      run_c_api (st, [&r] (sqlite3_stmt* x)
                 {
                   // Builds the string from pointer and byte count, which saves a search for the
                   // terminating zero, and copies the text before the next step makes the pointer
                   // invalid.
                   r.emplace_back (
                     std::string (reinterpret_cast<const char*> (
                                    sqlite3_column_text (x, 0)),
                                  static_cast<std::size_t> (
                                    sqlite3_column_bytes (x, 0))),
                     sqlite3_column_int64 (x, 1));
                 });
      benchmark::DoNotOptimize (r);
    }
    sqlite3_finalize (st);
  }

  BENCHMARK (BM_aggregate_vesk)->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_aggregate_c_api)->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_projection_vesk)->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_projection_c_api)->Unit (benchmark::kMillisecond);
}

// Each entry pairs a benchmark of the layer with its counterpart on the C API, by the function
// names registered above.
int
main (int argc, char** argv)
{
  return vesk_bench::run (
    argc, argv,
    {{"BM_aggregate_vesk", "BM_aggregate_c_api", 1.10},
     {"BM_projection_vesk", "BM_projection_c_api", 1.10}});
}
