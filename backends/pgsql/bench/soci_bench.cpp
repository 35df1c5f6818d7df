// The same workloads through SOCI, on its PostgreSQL backend.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>

#include "bench-data.hpp"

namespace
{
  using namespace vesk_pgsql_bench;

  void
  BM_persist_soci (benchmark::State& s)
  {
    reset ();
    soci::session sql (soci::postgresql, conninfo ());

    // SOCI binds references to these members, so p is declared before st and must outlive it.
    person p;
    soci::statement st = (sql.prepare << "INSERT INTO bench_person (id, "
                                         "first, last, age, score) VALUES "
                                         "(:id, :first, :last, :age, :score)",
                          soci::use (p.id), soci::use (p.first),
                          soci::use (p.last), soci::use (p.age),
                          soci::use (p.score));

    const std::vector<person>& ps (people ());
    for (auto _: s)
    {
      // Each iteration inserts the same people again, so the table is reset first, with the clock
      // stopped.
      s.PauseTiming ();
      reset ();
      s.ResumeTiming ();

      soci::transaction tr (sql);
      for (const person& x: ps)
      {
        // Copies the person into the bound object. The statement reads its parameters from p, so
        // binding x would not reach it.
        p = x;
        // The argument true makes SOCI exchange data with the bound variables; without it the
        // statement would run without passing them.
        st.execute (true);
      }
      tr.commit ();
    }
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * ps.size ()));
  }

  void
  BM_load_soci (benchmark::State& s)
  {
    reset (true);
    soci::session sql (soci::postgresql, conninfo ());

    person p;
    // Bound by reference like p: changing it before execute selects the next row.
    long long key (0);
    soci::statement st = (sql.prepare << "SELECT id, first, last, age, score "
                                         "FROM bench_person WHERE id = :id",
                          soci::into (p.id), soci::into (p.first),
                          soci::into (p.last), soci::into (p.age),
                          soci::into (p.score), soci::use (key));

    std::size_t n (rows ());
    long long sum (0);
    for (auto _: s)
    {
      soci::transaction tr (sql);
      for (std::size_t j (1); j <= n; ++j)
      {
        key = static_cast<long long> (j);
        // Executing with true also fetches the first row into p, so its age can be read at once.
        // Ids run from 1 to n.
        st.execute (true);
        sum += p.age;
      }
      tr.commit ();
    }
    // Using the sum keeps the compiler from dropping the reads of p.
    benchmark::DoNotOptimize (sum);
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * n));
  }

  BENCHMARK (BM_persist_soci)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_load_soci)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
}
