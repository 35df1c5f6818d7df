// Threads sharing a connection pool lose no row and see no corruption.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <vesk/exceptions.hpp>

#include "conformance/fixture.hpp"

namespace vesk_conformance
{
  namespace
  {
    typedef conformance concurrency_conformance;

    TEST_F (concurrency_conformance, threads_sharing_a_pool_lose_no_row)
    {
      // Twice as many threads as connections, so threads have to share them while 8 * 1000 = 8000
      // transactions run.
      const std::size_t threads (8), transactions (1000), connections (4);

      std::unique_ptr<vesk::database> db (open_with_tables (connections));
      {
        vesk::transaction t (db->begin ());
        db->execute ("CREATE TABLE counter (n " +
                     b.sql_type (backend::integer_type) + " NOT NULL);"
                     "INSERT INTO counter (n) VALUES (0)");
        t.commit ();
      }

      std::atomic<std::size_t> retries (0), failures (0);

      auto work = [&] (std::size_t thread)
      {
        for (std::size_t i (0); i != transactions; ++i)
        {
          // Ids are disjoint across threads: thread 0 takes 1 to 1000, thread 7 takes 7001 to
          // 8000. An insert that returns false is therefore a failure. Built outside the retry
          // loop, so a retry writes the same row.
          person p (make_person (static_cast<long long> (
                                   thread * transactions + i + 1),
                                 "thread " + std::to_string (thread)));
          for (;;)
          {
            try
            {
              // Local to the try block, so it is destroyed before a handler runs and a retry
              // begins a new transaction.
              vesk::transaction t (b.begin_write (*db));
              if (!b.insert (p, col_person) ||
                  db->execute ("UPDATE counter SET n = n + 1") != 1)
                ++failures;
              t.commit ();
              break;
            }
            catch (const vesk::recoverable&)
            {
              ++retries; // the whole transaction again
            }
            catch (...)
            {
              // An exception leaving a thread's function would terminate the process, so it is
              // counted here instead.
              ++failures;
              break;
            }
          }
        }
      };

      std::vector<std::thread> ts;
      for (std::size_t i (0); i != threads; ++i)
        ts.emplace_back (work, i);
      // The threads use this function's locals by reference, so all must end before the results
      // are read.
      for (std::thread& t: ts)
        t.join ();

      EXPECT_EQ (failures.load (), 0u);

      vesk::transaction t (db->begin ());
      std::vector<person> all (b.query (vesk::query_base ()));
      ASSERT_EQ (all.size (), threads * transactions);
      // Rows come in id order, so index 1000 must hold id 1001, written by thread 1000 / 1000 = 1.
      for (std::size_t i (0); i != all.size (); ++i)
      {
        ASSERT_EQ (all[i].id, static_cast<long long> (i + 1));
        ASSERT_EQ (all[i].first,
                   "thread " + std::to_string (i / transactions));
      }

      // UPDATE ... WHERE n = 8000 changes exactly one row when no increment
      // was lost.
      EXPECT_EQ (db->execute ("UPDATE counter SET n = n WHERE n = " +
                              std::to_string (threads * transactions)),
                 1u);
      // The consistency check below runs outside any transaction.
      t.commit ();

      EXPECT_TRUE (b.integrity_ok (*db));
    }
  }
}
