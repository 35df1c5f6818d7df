// The class and the loop of the page benchmarks (mapping-pages_bench on
// SQLite, pgsql_pages_bench on PostgreSQL): items in the order of an index
// (day descending, then id), read 20 at a time, and the tracer that checks
// which statement the layer runs.
#ifndef VESK_BENCH_SUPPORT_PAGE_ITEMS_HPP
#define VESK_BENCH_SUPPORT_PAGE_ITEMS_HPP

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include <vesk/mapping.hpp>
#include <vesk/tracer.hpp>

namespace pages_bench
{
  struct item
  {
    long long id = 0;
    std::string title;
    long long day = 0;
    double score = 0;
  };

  namespace m = vesk::mapping;

  constexpr auto
  vesk_mapping (const item*)
  {
    return m::table<item> ("pages_item",
      m::id (&item::id, "id"),
      m::column (&item::title, "title"),
      m::column (&item::day, "day"),
      m::column (&item::score, "score"));
  }

  const long long page_rows = 20;

  constexpr auto by_day = m::order_by (m::q<&item::day>.desc (),
                                       m::q<&item::id>);

  // The offset of page k: the first 25 pages in turn.
  inline long long
  offset_of (long long k)
  {
    return (k % 25) * page_rows;
  }

  // Whether page k starts from the top again (after the 25th).
  inline bool
  top (long long k)
  {
    return k % 25 == 0;
  }

  typedef std::vector<std::shared_ptr<item>> page_type;

  // Runs pages pages per iteration, in a transaction that begin () returns
  // (with commit ()): next (k, last) gives page k, last the page before it
  // (empty at first).
  template <class Begin, class Next>
  void
  run_pages (benchmark::State& state, long long pages, Begin&& begin,
             Next&& next)
  {
    for (auto _: state)
    {
      auto t (begin ());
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
    state.SetItemsProcessed (state.iterations () * pages);
  }

  // The text of the last SELECT run.
  struct last_select: vesk::tracer
  {
    void
    execute (vesk::connection&, const char* t) override
    {
      if (std::strncmp (t, "SELECT", 6) == 0)
        text = t;
    }

    std::string text;
  };
}

#endif // VESK_BENCH_SUPPORT_PAGE_ITEMS_HPP
