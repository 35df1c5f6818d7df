// Running a transaction again on recoverable failures.
#include <chrono>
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
