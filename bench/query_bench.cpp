// Cost of building and copying query expressions, as ratios against copying
// a std::vector of the same number of parts in the same run.
#include <benchmark/benchmark.h>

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
}

BENCHMARK (vector_copy);
BENCHMARK (build_and_or_not);
BENCHMARK (copy_expression);
BENCHMARK (append_many)->Arg (16)->Arg (1024);

int
main (int argc, char** argv)
{
  return vesk_bench::run (argc, argv,
                          {{"build_and_or_not", "vector_copy", 0},
                           {"copy_expression", "vector_copy", 0}});
}
