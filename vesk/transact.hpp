// Transactions that are run again when the database asks for it.
//
//   long long n = vesk::transact (db, [&] {return count_books (db);});
//   vesk::transact (db, [&] (vesk::transaction& t) {... t.tracer (log);});
//
// transact runs a function in a new transaction of db and commits it. When
// the function, the begin or the commit fails with vesk::recoverable (a
// deadlock, a serialization failure, a timeout, a connection lost before
// anything was committed), the transaction is rolled back and the whole
// function runs again in a fresh one, after a pause that doubles each time,
// until it commits or the attempts are used up (the last failure then
// reaches the caller). Every other exception, and vesk::commit_unknown,
// whose transaction may or may not have committed, reaches the caller at
// once: running the function again could apply its changes twice.
//
// The function may register transaction callbacks: each attempt's
// callbacks belong to that attempt's transaction, so the rollback callbacks
// run for every attempt that failed and the commit callbacks once, for the
// attempt that committed. The function must not leave effects outside the
// database that a second run would repeat, or must undo them in a rollback
// callback. It may commit the transaction itself; transact then only
// returns.
#ifndef VESK_TRANSACT_HPP
#define VESK_TRANSACT_HPP

#include <chrono>
#include <cstddef>
#include <thread>
#include <type_traits>

#include <vesk/database.hpp>
#include <vesk/details/assert.hpp>
#include <vesk/exceptions.hpp>
#include <vesk/transaction.hpp>

namespace vesk
{
  namespace details
  {
    template <class F>
    decltype (auto)
    transact_call (F& f, transaction& t)
    {
      if constexpr (std::is_invocable_v<F&, transaction&>)
        return f (t);
      else
        return f ();
    }
  }

  // Runs f () (or f (t) with the attempt's transaction) in a new
  // transaction of db and commits it, at most attempts times in all (at
  // least 1), pausing backoff before the second attempt and twice as long
  // before each further one. Returns what f returned in the attempt that
  // committed. The calling thread must have no current transaction.
  template <class F>
  decltype (auto)
  transact (vesk::database& db, F&& f, std::size_t attempts = 5,
            std::chrono::milliseconds backoff = std::chrono::milliseconds (10))
  {
    VESK_ASSERT (attempts != 0);

    for (std::size_t attempt (1);; ++attempt)
    {
      try
      {
        transaction t (db.begin ());

        if constexpr (std::is_void_v<decltype (details::transact_call (f, t))>)
        {
          details::transact_call (f, t);
          if (!t.finalized ())
            t.commit ();
          return;
        }
        else
        {
          decltype (auto) r (details::transact_call (f, t));
          if (!t.finalized ())
            t.commit ();
          return r;
        }
      }
      catch (const commit_unknown&)
      {
        throw;
      }
      catch (const recoverable&)
      {
        if (attempt == attempts)
          throw;
      }

      // Doubling, with the factor capped so that it cannot overflow.
      unsigned shift (attempt - 1 < 16 ? unsigned (attempt - 1) : 16u);
      std::this_thread::sleep_for (backoff * (1L << shift));
    }
  }
}

#endif // VESK_TRANSACT_HPP
