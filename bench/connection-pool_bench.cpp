// How evenly the pool shares its connections: 64 threads on a pool of 8,
// each taking a connection, holding it for a short transaction (asleep for
// 100 us, as a thread waiting for the server is) and giving it back, against a pool that wakes one waiter per
// release and lets any caller take an idle connection first (a mutex, a
// condition variable and a list: what the backends had before). Each
// benchmark reports, over every acquire of every thread, the longest wait
// over the mean wait (longest_over_mean; the goal for vesk::connection_pool
// is at most 3), the 99.9th percentile over the mean (p999_over_mean), the
// mean wait in microseconds, the longest total wait
// of one thread over the mean total (thread_spread), and the part of the
// longest wait during which the connection it got was already free
// (longest_free_share: near 1, the tail is the time the served thread took
// to run, as on a machine whose cores are all busy; near 0, the time in the
// queue, by its order or by holders that kept their connections long). The
// ratio table gives the cost of the order in time per hand-off.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <vesk/connection-pool.hpp>

#include "support/ratio.hpp"

namespace
{
  typedef std::chrono::steady_clock clock_type;

  const std::size_t connections (8);
  const int threads (64);

  // Stand-ins for connections: the pools only keep and hand out the
  // pointers.
  unsigned char stand_ins[connections];

  // When each stand-in was last released, in clock ticks (0: never).
  std::atomic<clock_type::rep> freed_at[connections];

  std::size_t
  index_of (vesk::connection* c)
  {
    return std::size_t (reinterpret_cast<unsigned char*> (c) - stand_ins);
  }

  vesk::connection*
  stand_in (std::size_t i)
  {
    return reinterpret_cast<vesk::connection*> (&stand_ins[i]);
  }

  // vesk::connection_pool, whose nulls open the next stand-in.
  class fair_pool
  {
  public:
    vesk::connection*
    acquire ()
    {
      vesk::connection* c (pool_.acquire ());
      return c != nullptr ? c : stand_in (opened_++);
    }

    void
    release (vesk::connection* c)
    {
      pool_.release (c, true);
    }

    ~fair_pool ()
    {
      while (pool_.take_idle () != nullptr)
        pool_.closed ();
    }

  private:
    vesk::connection_pool pool_ {connections, 0,
                                 vesk::connection_pool::wait_forever};
    std::atomic<std::size_t> opened_ {0};
  };

  // The baseline: whoever takes the lock first takes an idle connection.
  class barging_pool
  {
  public:
    barging_pool ()
    {
      for (std::size_t i (0); i != connections; ++i)
        idle_.push_back (stand_in (i));
    }

    vesk::connection*
    acquire ()
    {
      std::unique_lock<std::mutex> l (mutex_);
      released_.wait (l, [this] {return !idle_.empty ();});
      vesk::connection* c (idle_.back ());
      idle_.pop_back ();
      return c;
    }

    void
    release (vesk::connection* c)
    {
      {
        std::lock_guard<std::mutex> l (mutex_);
        idle_.push_back (c);
      }
      released_.notify_one ();
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::vector<vesk::connection*> idle_;
  };

  struct wait_figures
  {
    std::mutex mutex;
    double longest = 0;       // one acquire's, in microseconds
    double longest_free = 0;  // of it, with its connection free
    double total = 0;         // every acquire's
    std::size_t acquires = 0;
    std::vector<double> thread_totals;
    std::vector<double> waits;
    int merged = 0;
  };

  template <class Pool>
  void
  BM_pool_waits (benchmark::State& s)
  {
    static Pool* pool;
    static wait_figures* figures;
    if (s.thread_index () == 0)
    {
      pool = new Pool;
      figures = new wait_figures;
    }

    double longest (0), longest_free (0), total (0);
    std::size_t acquires (0);
    std::vector<double> waits;
    waits.reserve (s.max_iterations);
    for (auto _: s)
    {
      clock_type::time_point asked (clock_type::now ());
      vesk::connection* c (pool->acquire ());
      clock_type::time_point got (clock_type::now ());
      clock_type::rep freed (freed_at[index_of (c)].load ());

      std::this_thread::sleep_for (std::chrono::microseconds (100));
      freed_at[index_of (c)].store (
        clock_type::now ().time_since_epoch ().count ());
      pool->release (c);

      double w (std::chrono::duration<double, std::micro> (got - asked)
                  .count ());
      if (w > longest)
      {
        longest = w;
        longest_free =
          freed == 0
            ? 0
            : std::min (w, std::chrono::duration<double, std::micro> (
                             got - clock_type::time_point (
                                     clock_type::duration (freed)))
                             .count ());
      }
      total += w;
      ++acquires;
      waits.push_back (w);
    }

    {
      std::lock_guard<std::mutex> l (figures->mutex);
      if (longest > figures->longest)
      {
        figures->longest = longest;
        figures->longest_free = longest_free;
      }
      figures->total += total;
      figures->acquires += acquires;
      figures->thread_totals.push_back (total);
      figures->waits.insert (figures->waits.end (), waits.begin (),
                             waits.end ());
      ++figures->merged;
    }

    if (s.thread_index () == 0)
    {
      for (;;)
      {
        std::lock_guard<std::mutex> l (figures->mutex);
        if (figures->merged == s.threads ())
          break;
      }

      double mean (figures->total / double (figures->acquires));
      double thread_mean (figures->total / double (s.threads ()));
      double thread_most (*std::max_element (figures->thread_totals.begin (),
                                             figures->thread_totals.end ()));
      std::vector<double>& ws (figures->waits);
      std::nth_element (ws.begin (), ws.begin () + ws.size () * 999 / 1000,
                        ws.end ());
      s.counters["longest_over_mean"] = figures->longest / mean;
      s.counters["p999_over_mean"] = ws[ws.size () * 999 / 1000] / mean;
      s.counters["mean_wait_us"] = mean;
      s.counters["thread_spread"] = thread_most / thread_mean;
      s.counters["longest_free_share"] =
        figures->longest_free / figures->longest;

      for (std::atomic<clock_type::rep>& f: freed_at)
        f.store (0);

      delete figures;
      delete pool;
    }
  }

  BENCHMARK_TEMPLATE (BM_pool_waits, fair_pool)
    ->Threads (threads)->Iterations (2000)->UseRealTime ();
  BENCHMARK_TEMPLATE (BM_pool_waits, barging_pool)
    ->Threads (threads)->Iterations (2000)->UseRealTime ();
}

int
main (int argc, char** argv)
{
  return vesk_bench::run (
    argc, argv,
    {{"BM_pool_waits<fair_pool>/iterations:2000/real_time/threads:64",
      "BM_pool_waits<barging_pool>/iterations:2000/real_time/threads:64",
      0}});
}
