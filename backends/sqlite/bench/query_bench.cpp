// Translation of dynamic queries into SQLite SQL stays linear in the size
// of the expression: an OR chain of 1,000,000 comparisons against the same
// number of comparisons translated as 100 chains of 10,000, so that both
// iterations render the same number of parts and their ratio is the ratio
// of the times per part (goal: within 1.2). Each benchmark also shows its
// time per part as the counter per_part.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <vesk/query.hpp>
#include <vesk/sqlite/query.hpp>

#include "support/ratio.hpp"

namespace
{
  using vesk::query_base;
  typedef query_base::clause_part part;

  const vesk::query_column<long long> id ("person", "id");

  // id = 0 OR id = 1 OR ... OR id = n - 1, as || builds it (left-deep),
  // without copying the chain at every step.
  query_base
  or_chain (std::size_t n)
  {
    query_base q (id == 0LL);
    for (std::size_t i (1); i != n; ++i)
    {
      std::size_t end (q.clause ().size ());
      q.append (id == static_cast<long long> (i));
      q.append (part::part_or, end - 1);
    }
    return q;
  }

  // Translates the chain of n comparisons 1,000,000 / n times per
  // iteration.
  void
  translate_or_chain (benchmark::State& s)
  {
    const std::size_t n (static_cast<std::size_t> (s.range (0)));
    const std::size_t times (1000000 / n);
    const query_base q (or_chain (n));

    std::string sql;
    std::vector<vesk::sqlite::query_parameter> params;

    for (auto _: s)
    {
      for (std::size_t i (0); i != times; ++i)
      {
        vesk::sqlite::translate (q, sql, params);
        benchmark::DoNotOptimize (sql.data ());
        benchmark::DoNotOptimize (params.data ());
      }
    }

    double parts (static_cast<double> (q.clause ().size () * times));
    s.counters["per_part"] = benchmark::Counter (
      parts, benchmark::Counter::kIsIterationInvariantRate |
               benchmark::Counter::kInvert);
    s.counters["parts"] = parts;
  }
}

BENCHMARK (translate_or_chain)
  ->Arg (10000)
  ->Arg (1000000)
  ->Unit (benchmark::kMillisecond);

int
main (int argc, char** argv)
{
  return vesk_bench::run (argc, argv,
                          {{"translate_or_chain/1000000",
                            "translate_or_chain/10000", 1.2}});
}
