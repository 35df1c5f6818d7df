// What a transaction costs the library itself: a begin + commit cycle on a
// backend that does nothing (against SQLite's BEGIN and COMMIT on an
// in-memory database), the share of 20 callbacks in that cycle (against
// storing 20 records in an array and calling them), and callback
// registration and withdrawal (against a std::vector of the same slots).
//
// The callbacks' share is the 20-callback cycle less the 0-callback cycle;
// its floor is BM_callback_floor/20. The ratio table gives the share over
// the floor from the medians of the three; BM_callback_share also measures
// them in turn within one benchmark and reports their ratio as x_floor. On
// a shared machine, compare medians of repetitions (one command line):
//
//   taskset -c 2 transaction_bench --benchmark_repetitions=11
//     --benchmark_enable_random_interleaving=true
#include <chrono>
#include <vector>

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <vesk/transaction.hpp>

#include "support/noop-backend.hpp"
#include "support/ratio.hpp"

namespace
{
  void
  ignore (unsigned short, void*, std::size_t)
  {
  }

  void
  BM_sqlite_begin_commit (benchmark::State& state)
  {
    sqlite3* db (nullptr);
    sqlite3_stmt* begin (nullptr);
    sqlite3_stmt* commit (nullptr);
    if (sqlite3_open (":memory:", &db) != SQLITE_OK ||
        sqlite3_prepare_v2 (db, "BEGIN", -1, &begin, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2 (db, "COMMIT", -1, &commit, nullptr) != SQLITE_OK)
    {
      state.SkipWithError ("cannot prepare BEGIN and COMMIT");
      sqlite3_close (db);
      return;
    }

    for (auto _: state)
    {
      if (sqlite3_step (begin) != SQLITE_DONE)
        state.SkipWithError ("BEGIN failed");
      sqlite3_reset (begin);
      if (sqlite3_step (commit) != SQLITE_DONE)
        state.SkipWithError ("COMMIT failed");
      sqlite3_reset (commit);
    }

    sqlite3_finalize (begin);
    sqlite3_finalize (commit);
    sqlite3_close (db);
  }
  BENCHMARK (BM_sqlite_begin_commit);

  void
  BM_transaction_begin_commit (benchmark::State& state)
  {
    vesk_test::noop_database db;
    std::size_t callbacks (static_cast<std::size_t> (state.range (0)));
    int keys[vesk::transaction::stack_callback_count];

    delete db.begin (); // leaves a recycled implementation behind

    for (auto _: state)
    {
      vesk::transaction t (db.begin ());
      for (std::size_t i (0); i != callbacks; ++i)
        t.callback_register (&ignore, &keys[i]);
      t.commit ();
    }
  }
  BENCHMARK (BM_transaction_begin_commit)->Arg (0)->Arg (20);

  // Exposes the slot type.
  struct slots: vesk::transaction
  {
    typedef callback_slot slot;
  };

  // The floor of the callbacks' share: n records of the five fields of a
  // registration stored in a preallocated array, then each called through
  // its function pointer with the commit event. The barrier between the two
  // loops makes the calls read back what was stored, as a commit does.
  inline void
  store_and_call (slots::slot* records, int* keys, std::size_t n)
  {
    for (std::size_t i (0); i != n; ++i)
    {
      slots::slot& r (records[i]);
      r.event = vesk::transaction::event_all;
      r.func = &ignore;
      r.key = &keys[i];
      r.data = 0;
      r.state = nullptr;
    }

    benchmark::ClobberMemory ();

    for (std::size_t i (0); i != n; ++i)
      records[i].func (vesk::transaction::event_commit, records[i].key,
                       records[i].data);

    benchmark::ClobberMemory ();
  }

  void
  BM_callback_floor (benchmark::State& state)
  {
    std::size_t n (static_cast<std::size_t> (state.range (0)));
    int keys[vesk::transaction::stack_callback_count];
    slots::slot records[vesk::transaction::stack_callback_count];

    for (auto _: state)
      store_and_call (records, keys, n);
  }
  BENCHMARK (BM_callback_floor)->Arg (20);

  // One begin + commit cycle with n callbacks.
  inline void
  cycle (vesk_test::noop_database& db, int* keys, std::size_t n)
  {
    vesk::transaction t (db.begin ());
    for (std::size_t i (0); i != n; ++i)
      t.callback_register (&ignore, &keys[i]);
    t.commit ();
  }

  // The callbacks' share against its floor in one benchmark: batches of
  // 0-callback cycles, of 20-callback cycles and of floor runs timed in
  // turn, so that all three see the same machine. Reports the share (the
  // 20-callback cycle less the 0-callback cycle), the floor and x_floor,
  // their ratio (goal: at most 1.5).
  void
  BM_callback_share (benchmark::State& state)
  {
    typedef std::chrono::steady_clock clock;
    typedef std::chrono::duration<double, std::nano> nanoseconds;
    const int batch (256);
    const std::size_t n (vesk::transaction::stack_callback_count);

    vesk_test::noop_database db;
    int keys[n];
    slots::slot records[n];
    nanoseconds none (0), all (0), floor (0);

    delete db.begin (); // leaves a recycled implementation behind

    // The count is opaque to the compiler, as a user's would be.
    std::size_t zero (0), twenty (n);
    benchmark::DoNotOptimize (zero);
    benchmark::DoNotOptimize (twenty);

    for (auto _: state)
    {
      clock::time_point t0 (clock::now ());
      for (int i (0); i != batch; ++i)
        cycle (db, keys, zero);

      clock::time_point t1 (clock::now ());
      for (int i (0); i != batch; ++i)
        cycle (db, keys, twenty);

      clock::time_point t2 (clock::now ());
      for (int i (0); i != batch; ++i)
        store_and_call (records, keys, twenty);

      clock::time_point t3 (clock::now ());
      none += t1 - t0;
      all += t2 - t1;
      floor += t3 - t2;
    }

    double cycles (static_cast<double> (state.iterations ()) * batch);
    state.counters["cycle0_ns"] = none.count () / cycles;
    state.counters["cycle20_ns"] = all.count () / cycles;
    state.counters["share_ns"] = (all - none).count () / cycles;
    state.counters["floor_ns"] = floor.count () / cycles;
    state.counters["x_floor"] = (all - none) / floor;
  }
  BENCHMARK (BM_callback_share);

  const std::size_t registrations = 10000;

  void
  BM_callback_register_unregister (benchmark::State& state)
  {
    std::vector<int> keys (registrations);
    vesk::transaction t;

    for (auto _: state)
    {
      for (std::size_t i (0); i != registrations; ++i)
        t.callback_register (&ignore, &keys[i], vesk::transaction::event_all,
                             i);
      for (std::size_t i (registrations); i != 0; --i)
        t.callback_unregister (&keys[i - 1]);
    }
  }
  BENCHMARK (BM_callback_register_unregister);

  // Each pop_back reads the key of the slot it removes, as a withdrawal
  // does; the read is kept (without forcing the vector to memory), so that
  // the compiler cannot fold the 10,000 pops into one subtraction.
  void
  BM_vector_push_pop (benchmark::State& state)
  {
    std::vector<int> keys (registrations);
    std::vector<slots::slot> v;

    for (auto _: state)
    {
      for (std::size_t i (0); i != registrations; ++i)
      {
        slots::slot s {vesk::transaction::event_all, &ignore, &keys[i], i,
                       nullptr};
        v.push_back (s);
      }
      benchmark::ClobberMemory ();
      for (std::size_t i (registrations); i != 0; --i)
      {
        void* key (v.back ().key);
        asm volatile ("" : : "r" (key));
        v.pop_back ();
      }
      benchmark::DoNotOptimize (v.data ());
    }
  }
  BENCHMARK (BM_vector_push_pop);
}

int
main (int argc, char** argv)
{
  return vesk_bench::run (
    argc, argv,
    {{"BM_transaction_begin_commit/0", "BM_sqlite_begin_commit", 0.10},
     {"BM_transaction_begin_commit/20", "BM_sqlite_begin_commit", 0.10},
     {"BM_transaction_begin_commit/20", "BM_callback_floor/20", 1.5,
      vesk_bench::timed, "BM_transaction_begin_commit/0"},
     {"BM_callback_register_unregister", "BM_vector_push_pop", 3.0}});
}
