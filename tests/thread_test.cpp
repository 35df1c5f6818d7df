/*
 * Tests vesk::details::thread, which runs a function taking and returning void* and hands the
 * result back through join. The cases check that join waits for the function, that memory the
 * function wrote is visible to the joining thread, and that a second join fails with an error
 * instead of blocking.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include <vesk/details/thread.hpp>

namespace
{
  using vesk::details::thread;

  // Since a thread can be neither copied nor moved, the test with several threads below holds them
  // through unique_ptr.
  static_assert (!std::is_copy_constructible<thread>::value, "");
  static_assert (!std::is_move_constructible<thread>::value, "");
  static_assert (!std::is_copy_assignable<thread>::value, "");
  static_assert (!std::is_move_assignable<thread>::value, "");

  void*
  identity (void* arg)
  {
    return arg;
  }

  // Writes plain memory that the joining thread reads without a lock of its
  // own: the hand-off must make it visible.
  struct work
  {
    std::size_t input;
    std::vector<std::size_t> output;
    std::thread::id ran_on;
  };

  void*
  compute (void* arg)
  {
    work& w (*static_cast<work*> (arg));
    w.ran_on = std::this_thread::get_id ();
    for (std::size_t i (0); i != w.input; ++i)
      w.output.push_back (i * i);
    return &w.output;
  }

  void*
  slow (void* arg)
  {
    // Gives join time to be called while the function is still running; a join that returned early
    // would most likely find the flag still false.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    *static_cast<bool*> (arg) = true;
    return nullptr;
  }

  TEST (thread, join_returns_the_result)
  {
    int x (0);
    thread t (&identity, &x);
    EXPECT_EQ (t.join (), &x);

    thread n (&identity, nullptr);
    EXPECT_EQ (n.join (), nullptr);
  }

  TEST (thread, join_waits_for_a_long_function)
  {
    bool done (false);
    thread t (&slow, &done);
    EXPECT_EQ (t.join (), nullptr);
    EXPECT_TRUE (done);
  }

  TEST (thread, results_are_handed_to_the_joining_thread)
  {
    std::vector<std::unique_ptr<work>> ws;
    std::vector<std::unique_ptr<thread>> ts;

    for (std::size_t i (0); i != 8; ++i)
    {
      // Each work item is allocated on its own, so the pointer passed to its thread stays valid
      // when ws grows.
      ws.emplace_back (new work {1000 + i, {}, {}});
      ts.emplace_back (new thread (&compute, ws.back ().get ()));
    }

    for (std::size_t i (0); i != 8; ++i)
    {
      SCOPED_TRACE (i);
      void* r (ts[i]->join ());
      ASSERT_EQ (r, &ws[i]->output);

      const std::vector<std::size_t>& out (
        *static_cast<std::vector<std::size_t>*> (r));
      ASSERT_EQ (out.size (), 1000 + i);
      // The last index is input - 1, so for i = 0 the last of the 1000 entries is 999 * 999.
      EXPECT_EQ (out.back (), (999 + i) * (999 + i));
      EXPECT_NE (ws[i]->ran_on, std::this_thread::get_id ());
    }
  }

  TEST (thread, a_second_join_has_no_state)
  {
    int x (0);
    thread t (&identity, &x);
    EXPECT_EQ (t.join (), &x);

    try
    {
      t.join ();
      ADD_FAILURE () << "nothing thrown";
    }
    catch (const std::future_error& e)
    {
      // The first join used up the shared state of the future, so the second has nothing to wait
      // for.
      EXPECT_EQ (e.code (), std::make_error_code (std::future_errc::no_state));
    }

    // Nothing changed: it fails the same way again.
    EXPECT_THROW (t.join (), std::future_error);
  }
}
