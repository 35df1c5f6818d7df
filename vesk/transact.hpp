// Transactions that are run again when the database asks for it.
//
//   long long n = vesk::transact (db, [&] {return count_books (db);});
//   vesk::transact (db, [&] (vesk::transaction& t) {... t.tracer (log);});
//
//   vesk::retry_policy p;                  // 30 s, pauses of 10 ms to 100 ms
//   p.on_retry = [] (const vesk::retry_event& e) {log (e.cause.what ());};
//   vesk::transact (db, [&] {...}, p);
//
// transact runs a function in a new transaction of db and commits it. When
// the function, the begin or the commit fails with vesk::recoverable, the
// transaction is rolled back and the whole function runs again in a fresh
// one, after a pause, until it commits or the policy gives up (the last
// failure then reaches the caller).
//
// What is retried: vesk::recoverable and every class derived from it
// (vesk::connection_lost, vesk::timeout, vesk::deadlock and a backend's own
// recoverable classes): a deadlock, a serialization failure, a lock or pool
// timeout, a connection lost before anything was committed, and a statement
// that provably never ran (the backends raise such failures as recoverable:
// vesk-pgsql a prepared statement that a pooler's session does not know, a
// write refused as read-only after a switchover, a session terminated or a
// server starting up at BEGIN). Every other exception reaches the caller at
// once.
//
// Unknown commits: vesk::commit_unknown, whose transaction may or may not
// have committed, is never answered by running the function again on the
// chance. When the backend's exception can be settled
// (vesk::settleable_commit: vesk-pgsql's, whose transaction's id came
// before the COMMIT), transact asks the database, once the attempt's
// transaction has let its connection go:
//   - committed: returns what the function returned;
//   - not committed (or nothing written): runs the function again, as
//     after a recoverable failure;
//   - not known yet (the COMMIT still running on the server, no server
//     serving yet, a standby behind): asks again after the policy's next
//     pause, each question again counting as an attempt, so within its
//     deadline and count;
//   - not knowable (the id never reached the client, too old), a
//     question that fails otherwise, or the policy gives up: the
//     commit_unknown reaches the caller.
// A commit_unknown that cannot be settled, and one of a commit that the
// function made itself, reach the caller at once.
//
// The function may register transaction callbacks: each attempt's
// callbacks belong to that attempt's transaction, so the rollback callbacks
// run for every attempt that failed and the commit callbacks once, for the
// attempt that committed. An attempt whose COMMIT's outcome was lost counts
// as failed for its callbacks (they run before anyone can know), even when
// transact then finds that it committed: its rollback callbacks have run,
// its commit callbacks never do. The function must not leave effects
// outside the database that a second run would repeat, or must undo them
// in a rollback callback. It may commit the transaction itself; transact
// then only returns. Each run again is counted in db.statistics ()
// (transaction_retries).
#ifndef VESK_TRANSACT_HPP
#define VESK_TRANSACT_HPP

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <random>
#include <thread>
#include <type_traits>
#include <utility>

#include <vesk/database.hpp>
#include <vesk/details/assert.hpp>
#include <vesk/exceptions.hpp>
#include <vesk/transaction.hpp>

namespace vesk
{
  // What a retry policy's hook learns of each retry, before its pause.
  struct retry_event
  {
    const vesk::recoverable& cause; // what ended the attempt
    std::size_t attempt;            // the attempt that failed, from 1
    std::chrono::milliseconds pause; // the pause before the next attempt
  };

  // How transact runs a transaction again. The defaults fit a failover of a
  // replicated database, which takes seconds: attempts go on for 30 s, with
  // pauses that double from 10 ms to at most 100 ms (so that an attempt
  // follows within 100 ms of the database serving again), each shortened by
  // a random part of up to half of it (so that many clients that failed
  // together do not come back together). A value, copied or shared freely;
  // its functions are called on the thread that runs transact.
  struct retry_policy
  {
    typedef std::chrono::steady_clock clock;

    // Attempts in all; 0: as many as the deadline allows.
    std::size_t attempts = 0;

    // From the start of the first attempt: no attempt starts after it (a
    // failure whose pause would end past it reaches the caller). Zero: no
    // deadline. With neither a deadline nor a count, attempts go on until
    // one commits.
    std::chrono::milliseconds deadline = std::chrono::seconds (30);

    // The pause after the first failure; it doubles after each further one,
    // up to max_pause.
    std::chrono::milliseconds initial_pause = std::chrono::milliseconds (10);
    std::chrono::milliseconds max_pause = std::chrono::milliseconds (100);

    // The largest part of a pause taken off at random, from 0 (every pause
    // as computed) to 1 (anything from zero to the computed pause).
    double jitter = 0.5;

    // Called before every pause, with the failure, the attempt and the
    // pause; what it throws reaches transact's caller (the attempt's
    // transaction is rolled back already).
    std::function<void (const retry_event&)> on_retry;

    // Called when transact has settled an unknown commit (see the top of
    // this header), with its exception and the answer: committed (transact
    // then returns) or not_committed (the function then runs again, after
    // on_retry and the pause, unless the policy gives up: the
    // commit_unknown then reaches the caller).
    std::function<void (const vesk::commit_unknown&, vesk::commit_outcome)>
      on_settled;

    // Makes each attempt's transaction; null: db.begin (). A backend's
    // other forms go here, a read-only transaction of vesk-pgsql say:
    //
    //   p.begin = [&db] {return db.begin (
    //     vesk::pgsql::transaction_impl::isolation_default, true);};
    std::function<vesk::transaction_impl* ()> begin;

    // The clock, the pause and the random source in [0, 1) (null: the
    // steady clock, std::this_thread::sleep_for and a generator of the
    // calling thread's), replaceable for tests.
    std::function<clock::time_point ()> now;
    std::function<void (std::chrono::milliseconds)> sleep;
    std::function<double ()> random;

    // The pause after attempt (from 1) failed, before the jitter: doubled
    // from initial_pause, never past max_pause.
    std::chrono::milliseconds
    backoff (std::size_t attempt) const
    {
      std::chrono::milliseconds p (initial_pause);
      for (std::size_t i (1); i < attempt && p < max_pause && p.count () > 0;
           ++i)
        p = p > max_pause / 2 ? max_pause : p * 2;
      return p < max_pause ? p : max_pause;
    }
  };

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

    inline double
    retry_random ()
    {
      thread_local std::minstd_rand g (std::random_device {} ());
      return std::uniform_real_distribution<double> (0.0, 1.0) (g);
    }

    // Whether to run the transaction again after attempt failed with e;
    // pauses first when so.
    inline bool
    retry_after (const retry_policy& p, const recoverable& e,
                 std::size_t attempt, retry_policy::clock::time_point start)
    {
      typedef retry_policy::clock clock;

      if (p.attempts != 0 && attempt >= p.attempts)
        return false;

      std::chrono::milliseconds pause (p.backoff (attempt));
      if (p.jitter > 0 && pause.count () > 0)
      {
        double u (p.random ? p.random () : retry_random ());
        double cut (p.jitter < 1 ? p.jitter * u : u);
        pause -= std::chrono::milliseconds (
          static_cast<std::chrono::milliseconds::rep> (
            static_cast<double> (pause.count ()) * cut));
      }

      if (p.deadline != std::chrono::milliseconds::zero ())
      {
        clock::time_point now (p.now ? p.now () : clock::now ());
        if (now + pause - start >= p.deadline)
          return false;
      }

      if (p.on_retry)
        p.on_retry (retry_event {e, attempt, pause});

      if (p.sleep)
        p.sleep (pause);
      else
        std::this_thread::sleep_for (pause);
      return true;
    }
  }

  namespace details
  {
    // What a function returned in the attempt that committed, kept past
    // the attempt's transaction (whose connection a settlement needs). A
    // reference is kept as one.
    template <class R>
    class transact_result
    {
    public:
      template <class F>
      void
      set (F&& f) {v_.emplace (f ());}

      R
      take () {return std::move (*v_);}

    private:
      std::optional<R> v_;
    };

    template <class R>
    class transact_result<R&>
    {
    public:
      template <class F>
      void
      set (F&& f) {p_ = &f ();}

      R&
      take () {return *p_;}

    private:
      R* p_ = nullptr;
    };

    template <class R>
    class transact_result<R&&>
    {
    public:
      template <class F>
      void
      set (F&& f)
      {
        R&& r (f ());
        p_ = &r;
      }

      R&&
      take () {return static_cast<R&&> (*p_);}

    private:
      R* p_ = nullptr;
    };

    template <>
    class transact_result<void>
    {
    public:
      template <class F>
      void
      set (F&& f) {f ();}

      void
      take () {}
    };

    // Settles the unknown commit that lost holds (a settleable one) of
    // attempt on db: true when it committed; false when it did not, and the
    // function is to run again, after the policy's pause. Asks again after
    // the policy's pauses while db cannot tell yet, attempt counting each
    // question; rethrows lost when db can never tell, when the question
    // fails otherwise, or when the policy gives up.
    inline bool
    settle_commit (vesk::database& db, const std::exception_ptr& lost,
                   const retry_policy& p, std::size_t& attempt,
                   retry_policy::clock::time_point start)
    {
      try
      {
        std::rethrow_exception (lost);
      }
      catch (const commit_unknown& e)
      {
        const settleable_commit& s (*settleable_commit::of (e));
        for (;; ++attempt)
        {
          commit_outcome o;
          try
          {
            o = s.outcome (db);
          }
          catch (const recoverable& x)
          {
            // Nobody to ask yet, as during a failover.
            if (!retry_after (p, x, attempt, start))
              std::rethrow_exception (lost);
            continue;
          }
          catch (const vesk::exception&)
          {
            std::rethrow_exception (lost);
          }

          if (o == commit_outcome::unknown)
            std::rethrow_exception (lost);

          if (o != commit_outcome::pending && p.on_settled)
            p.on_settled (e, o);
          if (o == commit_outcome::committed)
            return true;

          if (!retry_after (p, e, attempt, start))
            std::rethrow_exception (lost);
          if (o == commit_outcome::not_committed)
            return false;
        }
      }
    }
  }

  // Runs f () (or f (t) with the attempt's transaction) in a new
  // transaction of db (or of p.begin) and commits it, running it again as
  // p says, and settling an unknown commit as the top of this header says.
  // Returns what f returned in the attempt that committed. The calling
  // thread must have no current transaction.
  template <class F>
  decltype (auto)
  transact (vesk::database& db, F&& f, const retry_policy& p)
  {
    typedef retry_policy::clock clock;
    typedef decltype (details::transact_call (
      f, std::declval<transaction&> ())) result_type;
    const clock::time_point start (p.now ? p.now () : clock::now ());

    details::transact_result<result_type> r;
    for (std::size_t attempt (1);; ++attempt)
    {
      // The commit_unknown of transact's own COMMIT, when it can be
      // settled: asked about once the transaction is gone.
      std::exception_ptr lost;
      try
      {
        transaction t (p.begin ? p.begin () : db.begin ());
        r.set ([&f, &t] () -> decltype (auto)
               {
                 return details::transact_call (f, t);
               });
        if (t.finalized ())
          return r.take ();

        try
        {
          t.commit ();
          return r.take ();
        }
        catch (const commit_unknown& e)
        {
          if (settleable_commit::of (e) == nullptr)
            throw;
          lost = std::current_exception ();
        }
      }
      catch (const commit_unknown&)
      {
        throw;
      }
      catch (const recoverable& e)
      {
        if (!details::retry_after (p, e, attempt, start))
          throw;
        db.statistics ().count_retry ();
        continue;
      }

      if (details::settle_commit (db, lost, p, attempt, start))
        return r.take ();
      db.statistics ().count_retry ();
    }
  }

  // With the default policy, which rides out a failover (attempts for
  // 30 s, pauses capped at 100 ms, with jitter).
  template <class F>
  decltype (auto)
  transact (vesk::database& db, F&& f)
  {
    return transact (db, std::forward<F> (f), retry_policy {});
  }

  // At most attempts times in all (at least 1), pausing backoff before the
  // second attempt and twice as long before each further one (the factor
  // stops growing at 65536), without jitter or deadline.
  template <class F>
  decltype (auto)
  transact (vesk::database& db, F&& f, std::size_t attempts,
            std::chrono::milliseconds backoff = std::chrono::milliseconds (10))
  {
    VESK_ASSERT (attempts != 0);

    retry_policy p;
    p.attempts = attempts;
    p.deadline = std::chrono::milliseconds::zero ();
    p.initial_pause = backoff;
    p.max_pause = backoff * 65536;
    p.jitter = 0;
    return transact (db, std::forward<F> (f), p);
  }
}

#endif // VESK_TRANSACT_HPP
