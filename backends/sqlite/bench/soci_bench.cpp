// The same workloads through SOCI, on its SQLite backend.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "bench-data.hpp"

namespace
{
  using namespace vesk_sqlite_bench;

  // Inserts all the rows in one transaction per iteration, through a statement prepared once
  // before the timing.
  void
  BM_persist_soci (benchmark::State& state)
  {
    std::string path (fresh_file ("persist-soci.db"));
    soci::session sql (soci::sqlite3, "db=" + path);
    sql << "PRAGMA foreign_keys = ON";
    sql << "PRAGMA synchronous = OFF";

    person p;
    // soci::use binds p's members by reference, so p has to outlive the statement, and each row
    // must be copied into this same object before execute.
    soci::statement st = (sql.prepare << "INSERT INTO \"person\" (\"id\", "
                                         "\"first\", \"last\", \"age\", "
                                         "\"score\") VALUES (:id, :first, "
                                         ":last, :age, :score)",
                          soci::use (p.id), soci::use (p.first),
                          soci::use (p.last), soci::use (p.age),
                          soci::use (p.score));

    const std::vector<person>& ps (people ());
    for (auto _: state)
    {
      // The table is emptied off the clock: the ids repeat in each iteration and would otherwise
      // violate the primary key.
      state.PauseTiming ();
      sql << "DELETE FROM person";
      state.ResumeTiming ();

      soci::transaction tr (sql);
      for (const person& x: ps)
      {
        p = x;
        st.execute (true);
      }
      tr.commit ();
    }
    state.SetItemsProcessed (state.iterations () * rows);
  }
  BENCHMARK (BM_persist_soci)->Unit (benchmark::kMillisecond)->Iterations (3);

  // Reads the rows one at a time by primary key, ids 1 to rows, inside one transaction per
  // iteration.
  void
  BM_load_soci (benchmark::State& state)
  {
    soci::session sql (soci::sqlite3, "db=" + loaded_file ());
    sql << "PRAGMA foreign_keys = ON";
    sql << "PRAGMA synchronous = OFF";

    person p;
    // Both the loop counter and the query's parameter: the statement holds a reference to it, so
    // advancing the loop selects the next row.
    long long id (0);
    soci::statement st = (sql.prepare << "SELECT \"person\".\"id\", "
                                         "\"person\".\"first\", "
                                         "\"person\".\"last\", "
                                         "\"person\".\"age\", "
                                         "\"person\".\"score\" FROM "
                                         "\"person\" WHERE \"person\".\"id\"="
                                         ":id",
                          soci::into (p.id), soci::into (p.first),
                          soci::into (p.last), soci::into (p.age),
                          soci::into (p.score), soci::use (id));

    for (auto _: state)
    {
      soci::transaction tr (sql);
      for (id = 1; id <= rows; ++id)
      {
        // execute returns whether a row was fetched; the into bindings have then filled p.
        if (!st.execute (true))
          state.SkipWithError ("row missing");
        benchmark::DoNotOptimize (p);
      }
      tr.commit ();
    }
    state.SetItemsProcessed (state.iterations () * rows);
  }
  // 3 iterations of 100,000 rows make 300,000 objects, the same amount that the backend's and the
  // C API's benchmarks process at this size.
  BENCHMARK (BM_load_soci)->Unit (benchmark::kMillisecond)->Iterations (3);
}
