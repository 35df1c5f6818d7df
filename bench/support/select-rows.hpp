// What the m::select benchmarks of every backend read: a class of four
// columns in the table bench_reading, its aggregate over every row (count,
// sum, avg) and its projection of two columns, each run through the layer
// in a transaction per iteration.
#ifndef VESK_BENCH_SUPPORT_SELECT_ROWS_HPP
#define VESK_BENCH_SUPPORT_SELECT_ROWS_HPP

#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include <vesk/mapping.hpp>
#include <vesk/transaction.hpp>

namespace select_bench
{
  namespace m = vesk::mapping;

  struct reading
  {
    long long id = 0;
    std::string name;
    long long size = 0;
    double weight = 0;
  };

  constexpr auto
  vesk_mapping (const reading*)
  {
    return m::table<reading> ("bench_reading",
      m::id (&reading::id, "id"),
      m::column (&reading::name, "name"),
      m::column (&reading::size, "size"),
      m::column (&reading::weight, "weight"));
  }

  typedef std::tuple<long long, long long, double> totals;
  typedef std::tuple<std::string, long long> pair;

  template <class DB>
  void
  aggregate_vesk (benchmark::State& s, DB& db)
  {
    for (auto _: s)
    {
      vesk::transaction t (db.begin ());
      std::vector<totals> r (m::select<totals> (
        db, m::count (), m::sum (m::q<&reading::size>),
        m::avg (m::q<&reading::weight>)));
      benchmark::DoNotOptimize (r);
      t.commit ();
    }
  }

  template <class DB>
  void
  projection_vesk (benchmark::State& s, DB& db)
  {
    for (auto _: s)
    {
      vesk::transaction t (db.begin ());
      std::vector<pair> r (m::select<pair> (db, m::q<&reading::name>,
                                            m::q<&reading::size>));
      benchmark::DoNotOptimize (r);
      t.commit ();
    }
  }
}

#endif // VESK_BENCH_SUPPORT_SELECT_ROWS_HPP
