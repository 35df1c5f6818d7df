// Translation of dynamic queries into PostgreSQL SQL stays linear in the
// size of the expression, whichever way it nests: a chain of 320,000 native
// texts joined by part_concat, nested to the right (what a += b += c ...
// reads as) and to the left, against a chain of 80,000 translated four
// times, so that both iterations render the same number of parts and their
// ratio is the ratio of the times per part (goal: within 1.2).
#include <cstddef>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <vesk/pgsql/query.hpp>
#include <vesk/query.hpp>

#include "support/ratio.hpp"

namespace
{
  using vesk::query_base;
  typedef query_base::clause_part part;

  // n texts "x = 1", "AND y", ... joined by n - 1 part_concat parts: nested
  // to the right (t0 (t1 (t2 ...))) or to the left (((t0 t1) t2) ...).
  query_base
  concat_chain (std::size_t n, bool right)
  {
    query_base q;
    for (std::size_t i (0); i != n; ++i)
    {
      q.append (i % 2 == 0 ? std::string ("x = 1") : std::string ("AND y"));
      if (!right && i != 0)
        q.append (part::part_concat, q.clause ().size () - 2);
    }
    if (right)
      for (std::size_t i (n - 1); i != 0; --i)
        q.append (part::part_concat, i - 1);
    return q;
  }

  void
  translate_concat (benchmark::State& s)
  {
    const std::size_t n (static_cast<std::size_t> (s.range (0)));
    const std::size_t times (320000 / n);
    const query_base q (concat_chain (n, s.range (1) != 0));

    std::string sql;
    std::vector<vesk::pgsql::query_parameter> params;

    for (auto _: s)
    {
      for (std::size_t i (0); i != times; ++i)
      {
        vesk::pgsql::translate (q, sql, params);
        benchmark::DoNotOptimize (sql.data ());
      }
    }
  }
}

BENCHMARK (translate_concat)
  ->ArgNames ({"parts", "right"})
  ->Args ({80000, 1})
  ->Args ({320000, 1})
  ->Args ({80000, 0})
  ->Args ({320000, 0})
  ->Unit (benchmark::kMillisecond);

int
main (int argc, char** argv)
{
  return vesk_bench::run (
    argc, argv,
    {{"translate_concat/parts:320000/right:1",
      "translate_concat/parts:80000/right:1", 1.2},
     {"translate_concat/parts:320000/right:0",
      "translate_concat/parts:80000/right:0", 1.2}});
}
