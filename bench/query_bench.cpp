// Cost of building and copying query expressions, as ratios against copying
// a std::vector of the same number of parts in the same run; and the cost of
// a condition of 100,000 terms built in a loop, term by term, against the
// same clause built at once by query_base::append (goal: within 1.5). The
// loop q = q && x copies q at every step (its operands stay unchanged), so
// it is measured at 1,000 and 4,000 terms only, to show its quadratic cost;
// q = std::move (q) && x grows q in place.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <vesk/query.hpp>

#include "support/ratio.hpp"

namespace
{
  using vesk::query_base;
  typedef query_base::clause_part part;

  constexpr vesk::query_column<int> col_a ("a"), col_b ("b"), col_c ("c");

  // A comparison of a column with a value parameter: three parts.
  query_base
  compare (const vesk::native_column_info& c, int v)
  {
    query_base q (&c);
    q.append_val (v, &c);
    q.append (part::part_ext_16, 0);
    return q;
  }

  // (a && b) || !c: 12 parts.
  query_base
  build (const query_base& a, const query_base& b, const query_base& c)
  {
    return (a && b) || !c;
  }

  void
  copy_parts (const std::vector<part>& v)
  {
    std::vector<part> x (v);
    benchmark::DoNotOptimize (x.data ());
    benchmark::ClobberMemory ();
  }

  void
  vector_copy (benchmark::State& s)
  {
    query_base a (compare (col_a, 1)), b (compare (col_b, 2)),
      c (compare (col_c, 3));
    const std::vector<part> v (build (a, b, c).clause ());

    for (auto _: s)
      copy_parts (v);
  }

  void
  build_and_or_not (benchmark::State& s)
  {
    query_base a (compare (col_a, 1)), b (compare (col_b, 2)),
      c (compare (col_c, 3));

    for (auto _: s)
    {
      query_base q (build (a, b, c));
      benchmark::DoNotOptimize (q.clause ().data ());
      benchmark::ClobberMemory ();
    }
  }

  void
  copy_expression (benchmark::State& s)
  {
    query_base a (compare (col_a, 1)), b (compare (col_b, 2)),
      c (compare (col_c, 3));
    const query_base q (build (a, b, c));

    for (auto _: s)
    {
      query_base x (q);
      benchmark::DoNotOptimize (x.clause ().data ());
      benchmark::ClobberMemory ();
    }
  }

  // Appending one three-part comparison at a time to a growing expression,
  // per appended expression.
  void
  append_many (benchmark::State& s)
  {
    query_base a (compare (col_a, 1));
    const int n (static_cast<int> (s.range (0)));

    for (auto _: s)
    {
      query_base q;
      for (int i (0); i != n; ++i)
        q += a;
      benchmark::DoNotOptimize (q.clause ().data ());
    }
    s.SetItemsProcessed (s.iterations () * n);
  }

  enum loop_form
  {
    and_copied, // q = q && x
    and_moved,  // q = std::move (q) && x
    or_moved,   // q = std::move (q) || x
    concat,     // q += x
    appended    // q.append (x); q.append (part_and, end): the baseline
  };

  // n comparisons joined into one condition by the loop form f.
  void
  build_loop (benchmark::State& s, loop_form f)
  {
    const std::size_t n (static_cast<std::size_t> (s.range (0)));
    const query_base x (compare (col_a, 1));

    for (auto _: s)
    {
      query_base q (x);
      for (std::size_t i (1); i != n; ++i)
      {
        switch (f)
        {
        case and_copied:
          q = q && x;
          break;
        case and_moved:
          q = std::move (q) && x;
          break;
        case or_moved:
          q = std::move (q) || x;
          break;
        case concat:
          q += x;
          break;
        case appended:
          {
            std::size_t end (q.clause ().size () - 1);
            q.append (x);
            q.append (part::part_and, end);
            break;
          }
        }
      }
      benchmark::DoNotOptimize (q.clause ().data ());
      benchmark::ClobberMemory ();
    }
    s.SetItemsProcessed (s.iterations () * static_cast<std::int64_t> (n));
  }
}

BENCHMARK_CAPTURE (build_loop, and_copied, and_copied)
  ->Arg (1000)
  ->Arg (4000)
  ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (build_loop, and_moved, and_moved)
  ->Arg (100000)
  ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (build_loop, or_moved, or_moved)
  ->Arg (100000)
  ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (build_loop, concat, concat)
  ->Arg (100000)
  ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (build_loop, appended, appended)
  ->Arg (100000)
  ->Unit (benchmark::kMillisecond);

BENCHMARK (vector_copy);
BENCHMARK (build_and_or_not);
BENCHMARK (copy_expression);
BENCHMARK (append_many)->Arg (16)->Arg (1024);

int
main (int argc, char** argv)
{
  return vesk_bench::run (argc, argv,
                          {{"build_and_or_not", "vector_copy", 0},
                           {"copy_expression", "vector_copy", 0},
                           {"build_loop/and_moved/100000",
                            "build_loop/appended/100000", 1.5},
                           {"build_loop/or_moved/100000",
                            "build_loop/appended/100000", 1.5},
                           {"build_loop/concat/100000",
                            "build_loop/appended/100000", 1.5},
                           {"build_loop/and_copied/4000",
                            "build_loop/and_copied/1000", 0}});
}
