// Running a transaction again on recoverable failures.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vesk/transact.hpp>

#include "support/test-backend.hpp"

namespace
{
  using std::chrono::milliseconds;

  struct events
  {
    std::vector<std::string> seen;

    static void
    callback (unsigned short e, void* key, std::size_t attempt)
    {
      static_cast<events*> (key)->seen.push_back (
        (e == vesk::transaction::event_commit ? "commit " : "rollback ") +
        std::to_string (attempt));
    }
  };

  class transact_test: public ::testing::Test
  {
  protected:
    // One call of the function: registers a callback for its attempt, then
    // throws failures[attempt] when there is one.
    template <class E>
    void
    attempt (std::size_t fail_until)
    {
      ++calls;
      vesk::transaction::current ().callback_register (
        &events::callback, &log, vesk::transaction::event_all, calls);
      if (calls <= fail_until)
        throw E ();
    }

    vesk_test::test_database db;
    events log;
    std::size_t calls = 0;
  };

  TEST_F (transact_test, recoverable_failures_run_the_function_again)
  {
    int r (vesk::transact (
      db,
      [this] ()
      {
        attempt<vesk::deadlock> (2);
        return 42;
      },
      5, milliseconds (0)));

    EXPECT_EQ (r, 42);
    EXPECT_EQ (calls, 3u);
    EXPECT_EQ (log.seen, (std::vector<std::string> {"rollback 1",
                                                    "rollback 2", "commit 3"}));
    EXPECT_FALSE (vesk::transaction::has_current ());
  }

  TEST_F (transact_test, the_last_failure_reaches_the_caller)
  {
    auto f ([this] () {attempt<vesk::timeout> (100);});
    EXPECT_THROW (vesk::transact (db, f, 3, milliseconds (0)), vesk::timeout);
    EXPECT_EQ (calls, 3u);
    EXPECT_EQ (log.seen, (std::vector<std::string> {"rollback 1", "rollback 2",
                                                    "rollback 3"}));
    EXPECT_FALSE (vesk::transaction::has_current ());
  }

  // An unknown commit outcome and failures that are not recoverable are
  // never answered by a second run.
  TEST_F (transact_test, other_failures_reach_the_caller_at_once)
  {
    auto unknown ([this] () {attempt<vesk::commit_unknown> (1);});
    EXPECT_THROW (vesk::transact (db, unknown, 5, milliseconds (0)),
                  vesk::commit_unknown);
    EXPECT_EQ (calls, 1u);

    calls = 0;
    auto plain ([this] () {attempt<vesk::object_not_persistent> (1);});
    EXPECT_THROW (vesk::transact (db, plain, 5, milliseconds (0)),
                  vesk::object_not_persistent);
    EXPECT_EQ (calls, 1u);
  }

  TEST_F (transact_test, a_failed_commit_is_retried_and_the_function_may_commit)
  {
    std::size_t commits (0);
    vesk::transact (
      db,
      [&] (vesk::transaction& t)
      {
        static_cast<vesk_test::test_transaction_impl&> (t.implementation ())
          .deadlock_at_commit = ++commits == 1;
        if (commits == 1)
          return;
        t.commit (); // transact leaves a finished transaction alone
      },
      2, milliseconds (0));
    EXPECT_EQ (commits, 2u);
  }
}

namespace
{
  using std::chrono::milliseconds;

  // A policy on a clock of its own, which only the pauses move.
  class retry_policy_test: public ::testing::Test
  {
  protected:
    retry_policy_test ()
    {
      p.now = [this] {return now;};
      p.sleep = [this] (milliseconds d) {now += d;};
      p.on_retry = [this] (const vesk::retry_event& e)
      {
        pauses.push_back (e.pause.count ());
        causes.push_back (std::to_string (e.attempt) + " " + e.cause.what ());
      };
    }

    // Fails with a timeout, then with a lost connection, in turn, until
    // attempt fail_until has failed.
    void
    attempt (std::size_t fail_until)
    {
      ++calls;
      if (calls <= fail_until)
      {
        if (calls % 2 != 0)
          throw vesk::timeout ();
        throw vesk::connection_lost ();
      }
    }

    vesk_test::test_database db;
    vesk::retry_policy p;
    vesk::retry_policy::clock::time_point now;
    std::vector<long long> pauses;
    std::vector<std::string> causes;
    std::size_t calls = 0;
  };

  // Doubling from the first pause up to the cap, less the random part that
  // the jitter allows; the hook sees each failure, attempt and pause, and
  // each attempt begins through the policy.
  TEST_F (retry_policy_test, pauses_double_up_to_the_cap_less_the_jitter)
  {
    struct row
    {
      double jitter, random;
      std::vector<long long> pauses;
    } rows[] = {{0, 0.9, {10, 20, 40, 50, 50, 50}},
                {0.5, 0.5, {8, 15, 30, 38, 38, 38}},
                {1, 0.999, {1, 1, 1, 1, 1, 1}}};

    for (const row& r: rows)
    {
      SCOPED_TRACE ("jitter " + std::to_string (r.jitter));
      pauses.clear ();
      causes.clear ();
      calls = 0;

      std::size_t begins (0);
      p.attempts = 0;
      p.deadline = milliseconds::zero ();
      p.initial_pause = milliseconds (10);
      p.max_pause = milliseconds (50);
      p.jitter = r.jitter;
      p.random = [&r] {return r.random;};
      p.begin = [&] {++begins; return db.begin ();};

      EXPECT_EQ (vesk::transact (db, [this] {attempt (6); return 7;}, p), 7);
      EXPECT_EQ (calls, 7u);
      EXPECT_EQ (begins, 7u);
      EXPECT_EQ (pauses, r.pauses);
      EXPECT_EQ (causes.front (), "1 " + std::string (vesk::timeout ().what ()));
      EXPECT_EQ (causes.back (),
                 "6 " + std::string (vesk::connection_lost ().what ()));
    }
  }

  // No attempt starts past the deadline, and a count stops earlier: the
  // last failure then reaches the caller.
  TEST_F (retry_policy_test, the_deadline_or_the_count_ends_the_retries)
  {
    struct row
    {
      std::size_t attempts;
      long long deadline;
      std::size_t calls;
    } rows[] = {{0, 100, 4},  // pauses 10, 20, 40: the next one ends at 110
                {0, 111, 5},
                {3, 1000, 3},
                {1, 1000, 1}};

    for (const row& r: rows)
    {
      SCOPED_TRACE ("attempts " + std::to_string (r.attempts) +
                    ", deadline " + std::to_string (r.deadline));
      pauses.clear ();
      calls = 0;

      p.attempts = r.attempts;
      p.deadline = milliseconds (r.deadline);
      p.initial_pause = milliseconds (10);
      p.max_pause = milliseconds (40);
      p.jitter = 0;

      EXPECT_THROW (vesk::transact (db, [this] {attempt (100);}, p),
                    vesk::recoverable);
      EXPECT_EQ (calls, r.calls);
      EXPECT_EQ (pauses.size (), r.calls - 1);
      EXPECT_FALSE (vesk::transaction::has_current ());
    }
  }

  // A COMMIT whose outcome was lost, and which the database settles with
  // the answers given, in turn (lost: it cannot be asked; the last answer
  // repeats).
  enum class answer {committed, not_committed, pending, unknown, lost};

  struct settleable_loss: vesk::commit_unknown, vesk::settleable_commit
  {
    explicit settleable_loss (std::vector<answer>& a): answers (&a) {}

    vesk::commit_outcome
    outcome (vesk::database&) const override
    {
      answer a (answers->front ());
      if (answers->size () > 1)
        answers->erase (answers->begin ());
      if (a == answer::lost)
        throw vesk::connection_lost ();
      return static_cast<vesk::commit_outcome> (a);
    }

    settleable_loss*
    clone () const override {return new settleable_loss (*this);}

    std::vector<answer>* answers;
  };

  // transact settles a lost commit of its own by asking, once the attempt's
  // transaction is gone: it returns that attempt's result when it
  // committed, runs the function again when it did not, asks again after
  // the policy's pauses while the answer is not known yet (each question an
  // attempt), and lets the commit_unknown through when it cannot be known
  // or the policy gives up.
  TEST_F (retry_policy_test, an_unknown_commit_is_settled_by_asking)
  {
    struct row
    {
      const char* name;
      std::vector<answer> answers;
      std::size_t attempts;       // of the policy; 0: the deadline of 100 ms
      int result;                 // -1: commit_unknown reaches the caller
      std::size_t calls;
      std::vector<long long> pauses;
      std::vector<std::string> settled;
      std::vector<std::string> events;
    } rows[] = {
      {"committed", {answer::committed}, 0, 1, 1, {}, {"committed"},
       {"rollback 1"}},
      {"not committed", {answer::not_committed}, 0, 2, 2, {10},
       {"not committed"}, {"rollback 1", "commit 2"}},
      {"asked again", {answer::lost, answer::pending, answer::committed}, 0,
       1, 1, {10, 20}, {"committed"}, {"rollback 1"}},
      {"cannot be known", {answer::pending, answer::unknown}, 0, -1, 1, {10},
       {}, {"rollback 1"}},
      {"past the deadline", {answer::pending}, 0, -1, 1, {10, 20, 40}, {},
       {"rollback 1"}},
      {"past the count", {answer::lost}, 3, -1, 1, {10, 20}, {},
       {"rollback 1"}},
      {"not committed, past the count", {answer::not_committed}, 1, -1, 1,
       {}, {"not committed"}, {"rollback 1"}}};

    for (row& r: rows)
    {
      SCOPED_TRACE (r.name);
      pauses.clear ();
      calls = 0;
      events log;
      std::vector<std::string> settled;
      std::uint64_t retries (db.statistics ().transaction_retries ());

      p.attempts = r.attempts;
      p.deadline = milliseconds (r.attempts == 0 ? 100 : 0);
      p.initial_pause = milliseconds (10);
      p.max_pause = milliseconds (40);
      p.jitter = 0;
      p.on_settled = [&settled] (const vesk::commit_unknown&,
                                 vesk::commit_outcome o)
      {
        settled.push_back (o == vesk::commit_outcome::committed
                             ? "committed"
                             : "not committed");
      };

      auto f = [&] (vesk::transaction& t)
      {
        t.callback_register (&events::callback, &log,
                             vesk::transaction::event_all, ++calls);
        if (calls == 1)
          static_cast<vesk_test::test_transaction_impl&> (t.implementation ())
            .at_commit = [&r] {throw settleable_loss (r.answers);};
        return int (calls);
      };

      int result (-1);
      try
      {
        result = vesk::transact (db, f, p);
      }
      catch (const settleable_loss&)
      {
      }
      EXPECT_EQ (result, r.result);
      EXPECT_EQ (calls, r.calls);
      EXPECT_EQ (pauses, r.pauses);
      EXPECT_EQ (settled, r.settled);
      EXPECT_EQ (log.seen, r.events);
      EXPECT_EQ (db.statistics ().transaction_retries () - retries,
                 r.calls - 1);
      EXPECT_FALSE (vesk::transaction::has_current ());
    }
  }

  // The failover defaults: a deadline rather than a count, short capped
  // pauses with jitter.
  TEST_F (retry_policy_test, the_defaults_retry_for_a_failover)
  {
    vesk::retry_policy d;
    EXPECT_EQ (d.attempts, 0u);
    EXPECT_EQ (d.deadline, std::chrono::seconds (30));
    EXPECT_EQ (d.backoff (1), milliseconds (10));
    EXPECT_EQ (d.backoff (4), milliseconds (80));
    EXPECT_EQ (d.backoff (5), milliseconds (100));
    EXPECT_EQ (d.backoff (1000000), milliseconds (100));
    EXPECT_GT (d.jitter, 0);
  }
}
