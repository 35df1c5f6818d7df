// A backend's connection pool: one connection serves one transaction after
// another, and callers that wait are served in the order in which they came.
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <vesk/connection-pool.hpp>
#include <vesk/details/shared-ptr.hpp>
#include <vesk/exceptions.hpp>

#include "conformance/fixture.hpp"

namespace vesk_conformance
{
  namespace
  {
    using std::chrono::milliseconds;

    class pool_conformance: public conformance
    {
    protected:
      std::unique_ptr<vesk::database>
      open_pool (std::size_t max, milliseconds acquire_timeout)
      {
        std::unique_ptr<vesk::database> db (
          b.open_pool (name, max, 0, acquire_timeout));
        vesk::transaction t (db->begin ());
        b.create_tables (*db);
        t.commit ();
        return db;
      }

      // Waits (with a bound that only a hang reaches) until n callers wait.
      static void
      await_waiters (const vesk::connection_pool& pool, std::size_t n)
      {
        for (int i (0); pool.waiters () != n && i != 60000; ++i)
          std::this_thread::sleep_for (milliseconds (1));
        ASSERT_EQ (pool.waiters (), n);
      }
    };

    // The handle lets its previous implementation, and with it the
    // connection, go before the next transaction takes one: on a pool of
    // one nothing waits (a wait would end in vesk::timeout).
    TEST_F (pool_conformance, a_pool_of_one_runs_one_transaction_after_another)
    {
      if (not_set_up ())
        return;

      std::unique_ptr<vesk::database> db (open_pool (1, milliseconds (2000)));

      vesk::transaction t (db->begin ());
      ASSERT_TRUE (b.insert (make_person (1), col_person));
      t.commit ();

      t.reset (db->begin ()); // after a commit
      ASSERT_TRUE (b.insert (make_person (2), col_person));
      t.reset (b.begin_write (*db)); // while active: rolled back first
      person_view v;
      std::string text;
      EXPECT_TRUE (b.select (1, col_person, v, text));
      EXPECT_FALSE (b.select (2, col_person, v, text));
      t.rollback ();

      t.reset (db->begin ()); // after a rollback
      t.commit ();
      EXPECT_EQ (b.pool (*db).open_connections (), 1u);
    }

    // Each waiter is served before those that came after it, the thread that
    // gave the connection back and asks again at once included.
    TEST_F (pool_conformance, waiters_are_served_first_in_first_out)
    {
      if (not_set_up ())
        return;

      std::unique_ptr<vesk::database> db (open_pool (1, milliseconds (60000)));
      const vesk::connection_pool& pool (b.pool (*db));

      vesk::details::shared_ptr<vesk::connection> held (db->connection ());

      std::mutex m;
      std::vector<std::string> order;
      auto served ([&] (const std::string& who)
      {
        std::lock_guard<std::mutex> l (m);
        order.push_back (who);
      });

      std::vector<std::thread> ts;
      for (std::size_t i (0); i != 3; ++i)
      {
        ts.emplace_back ([&, i]
        {
          vesk::transaction t (db->begin ());
          served (std::to_string (i));
          t.commit ();
        });
        await_waiters (pool, i + 1);
      }

      held.reset ();
      {
        vesk::transaction t (db->begin ());
        served ("again");
        t.commit ();
      }

      for (std::thread& t: ts)
        t.join ();

      EXPECT_EQ (order, (std::vector<std::string> {"0", "1", "2", "again"}));
      EXPECT_EQ (pool.open_connections (), 1u);
      EXPECT_EQ (pool.waiters (), 0u);
    }
  }
}
