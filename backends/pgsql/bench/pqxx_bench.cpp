// The same workloads through libpqxx: prepared statements, one round trip
// per object.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <pqxx/pqxx>

#include "bench-data.hpp"

namespace
{
  using namespace vesk_pgsql_bench;

  void
  BM_persist_libpqxx (benchmark::State& s)
  {
    pqxx::connection c (conninfo ());
    reset ();
    c.prepare ("ins", "INSERT INTO bench_person (id, first, last, age, "
                      "score) VALUES ($1, $2, $3, $4, $5)");
    const std::vector<person>& ps (people ());
    for (auto _: s)
    {
      // Stopping the clock keeps the reset out of the measured time, which then covers the
      // transaction up to its commit.
      s.PauseTiming ();
      reset ();
      s.ResumeTiming ();

      // A connection holds one open transaction at a time; w ends with each pass, before the next
      // begins.
      pqxx::work w (c);
      for (const person& p: ps)
        w.exec_prepared ("ins", p.id, p.first, p.last, p.age, p.score);
      w.commit ();
    }
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * ps.size ()));
  }

  void
  BM_load_libpqxx (benchmark::State& s)
  {
    pqxx::connection c (conninfo ());
    reset (true);
    c.prepare ("sel", "SELECT id, first, last, age, score FROM bench_person "
                      "WHERE id = $1");
    // The loop takes ids to run from 1 to n without gaps: r[0] needs a row for each.
    std::size_t n (rows ());
    long long sum (0);
    for (auto _: s)
    {
      pqxx::work w (c);
      for (std::size_t j (1); j <= n; ++j)
      {
        pqxx::result r (w.exec_prepared ("sel", static_cast<long long> (j)));
        // Columns are read by position, so the order must match the SELECT; as throws on a null.
        person p {r[0][0].as<long long> (), r[0][1].as<std::string> (),
                  r[0][2].as<std::string> (), r[0][3].as<long long> (),
                  r[0][4].as<double> ()};
        sum += p.age;
      }
      w.commit ();
    }
    benchmark::DoNotOptimize (sum);
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * n));
  }

  // Wall time counts the waits for the server, which this process's CPU time would miss.
  BENCHMARK (BM_persist_libpqxx)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_load_libpqxx)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
}
