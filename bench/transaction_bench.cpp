// What a transaction costs the library itself: a begin + commit cycle on a
// backend that does nothing (against SQLite's BEGIN and COMMIT on an
// in-memory database), and callback registration and withdrawal (against a
// std::vector of the same slots).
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
     {"BM_callback_register_unregister", "BM_vector_push_pop", 3.0}});
}
