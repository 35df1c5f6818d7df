// The pool's bookkeeping: its bound on open connections, the order in which
// waiters are served, and its acquire timeout.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <vesk/connection-pool.hpp>
#include <vesk/exceptions.hpp>

#include "support/test-backend.hpp"

namespace
{
  using std::chrono::milliseconds;
  using vesk::connection_pool;

  class connection_pool_test: public ::testing::Test
  {
  protected:
    vesk::connection*
    open ()
    {
      ++alive;
      for (std::size_t n (alive.load ()), m (most.load ()); n > m;)
        if (most.compare_exchange_weak (m, n))
          break;
      return new vesk_test::test_connection (factory, log);
    }

    void
    close (connection_pool& pool, vesk::connection* c)
    {
      // Some work between the decision and the close, as a backend's
      // close has (a terminate message, a socket to shut).
      std::this_thread::yield ();
      --alive;
      delete c;
      pool.closed ();
    }

    // Gives every idle connection back, as a backend's factory does before
    // the pool goes.
    void
    drain (connection_pool& pool)
    {
      while (vesk::connection* c = pool.take_idle ())
        close (pool, c);
    }

    // Waits (with a bound that only a hang reaches) until n callers wait.
    static void
    await_waiters (const connection_pool& pool, std::size_t n)
    {
      for (int i (0); pool.waiters () != n && i != 30000; ++i)
        std::this_thread::sleep_for (milliseconds (1));
      ASSERT_EQ (pool.waiters (), n);
    }

    vesk_test::test_database db;
    vesk_test::test_connection_factory factory {db};
    vesk_test::backend_log log;
    std::atomic<std::size_t> alive {0}, most {0};
  };

  // Released past the minimum, or unusable: the caller closes it, and until
  // it says so the connection fills its place.
  TEST_F (connection_pool_test, a_closing_connection_counts_until_it_is_closed)
  {
    struct row
    {
      std::size_t max, min;
      bool reusable;
    } rows[] = {{1, 0, false}, {2, 1, true}, {2, 1, false}};

    for (const row& r: rows)
    {
      SCOPED_TRACE ("max " + std::to_string (r.max) + ", min " +
                    std::to_string (r.min) +
                    (r.reusable ? ", reusable" : ", broken"));
      connection_pool pool (r.max, r.min, milliseconds::zero ());

      std::vector<vesk::connection*> cs;
      for (std::size_t i (0); i != r.max; ++i)
      {
        EXPECT_EQ (pool.acquire (), nullptr); // the right to open one
        cs.push_back (open ());
      }
      EXPECT_THROW (pool.acquire (), vesk::timeout);

      for (std::size_t i (0); i != r.min; ++i)
        EXPECT_FALSE (pool.release (cs[i], true));

      vesk::connection* last (cs.back ());
      ASSERT_TRUE (pool.release (last, r.reusable));
      EXPECT_EQ (pool.open_connections (), r.max);
      for (std::size_t i (0); i != r.min; ++i)
        pool.acquire ();
      EXPECT_THROW (pool.acquire (), vesk::timeout);

      close (pool, last);
      EXPECT_EQ (pool.open_connections (), r.max - 1);
      EXPECT_EQ (pool.acquire (), nullptr);
      pool.open_failed ();
      EXPECT_EQ (pool.open_connections (), r.max - 1);

      for (std::size_t i (0); i != r.min; ++i)
        EXPECT_FALSE (pool.release (cs[i], true));
      drain (pool);
      EXPECT_EQ (pool.open_connections (), 0u);
    }
  }

  // Many threads taking, giving back and breaking connections: never more
  // connections alive than the maximum, closing ones included.
  TEST_F (connection_pool_test, never_more_alive_than_the_maximum)
  {
    const std::size_t max (4), min (2), threads (16), rounds (400);
    connection_pool pool (max, min, milliseconds (60000));

    std::vector<std::thread> ts;
    for (std::size_t t (0); t != threads; ++t)
      ts.emplace_back ([&, t]
      {
        for (std::size_t i (0); i != rounds; ++i)
        {
          vesk::connection* c (pool.acquire ());
          if (c == nullptr)
            c = open ();
          if ((i + t) % 4 == 0)
            std::this_thread::yield ();
          if (pool.release (c, (i + t) % 7 != 0))
            close (pool, c);
        }
      });
    for (std::thread& t: ts)
      t.join ();

    EXPECT_LE (most.load (), max);
    EXPECT_EQ (pool.waiters (), 0u);
    EXPECT_LE (pool.idle_connections (), min);
    EXPECT_EQ (pool.open_connections (), pool.idle_connections ());
    drain (pool);
  }

  // Waiters are served in the order in which they came, with a released
  // connection or with the right to open one when a close makes room; a
  // thread that gives its connection back and asks again at once queues
  // behind them.
  TEST_F (connection_pool_test, waiters_are_served_first_in_first_out)
  {
    connection_pool pool (1, 0, milliseconds (60000));
    ASSERT_EQ (pool.acquire (), nullptr);
    vesk::connection* held (open ());

    std::mutex m;
    std::vector<std::string> order;

    std::vector<std::thread> ts;
    for (std::size_t i (0); i != 4; ++i)
    {
      ts.emplace_back ([&, i]
      {
        vesk::connection* c (pool.acquire ());
        {
          std::lock_guard<std::mutex> l (m);
          order.push_back (std::to_string (i) +
                          (c != nullptr ? " got" : " opens"));
        }
        if (c == nullptr)
          c = open ();
        // The second closes its connection: the third opens one.
        if (pool.release (c, i != 1))
          close (pool, c);
      });
      await_waiters (pool, i + 1);
    }

    EXPECT_FALSE (pool.release (held, true));
    vesk::connection* again (pool.acquire ());
    ASSERT_NE (again, nullptr);
    order.push_back ("again");

    for (std::thread& t: ts)
      t.join ();

    EXPECT_EQ (order, (std::vector<std::string> {"0 got", "1 got", "2 opens",
                                                 "3 got", "again"}));
    EXPECT_FALSE (pool.release (again, true));
    EXPECT_EQ (pool.open_connections (), 1u);
    drain (pool);
  }

  // A waiter whose timeout passes leaves the queue: what is released later
  // stays idle for the next caller.
  TEST_F (connection_pool_test, a_timed_out_waiter_leaves_the_queue)
  {
    connection_pool pool (1, 0, milliseconds (1));
    ASSERT_EQ (pool.acquire (), nullptr);
    vesk::connection* held (open ());

    EXPECT_THROW (pool.acquire (), vesk::timeout);
    EXPECT_EQ (pool.waiters (), 0u);

    // The timeout says whose it is: the pool's, no code of a database.
    try
    {
      pool.acquire ();
      ADD_FAILURE () << "no timeout";
    }
    catch (const vesk::timeout& e)
    {
      const vesk::database_error* d (vesk::database_error::of (e));
      ASSERT_NE (d, nullptr);
      EXPECT_STREQ (d->code (), "");
      EXPECT_EQ (d->message (), "no connection of the pool became free "
                                "within its acquire timeout of 1 ms");
      EXPECT_EQ (d->category (), vesk::error_category::resource);
    }
    EXPECT_EQ (pool.waiters (), 0u);

    EXPECT_FALSE (pool.release (held, true));
    EXPECT_EQ (pool.idle_connections (), 1u);
    EXPECT_EQ (pool.acquire (), held);
    EXPECT_FALSE (pool.release (held, true));
    drain (pool);
  }
}
