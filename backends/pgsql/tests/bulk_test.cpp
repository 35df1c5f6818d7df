// The pipelined bulk insert under pressure: wide rows, small socket
// buffers, failing fill functions and sessions killed midway. Every run is
// under a watchdog, so that a client and a server waiting for each other
// fail the test instead of hanging it.
#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <vesk/exceptions.hpp>
#include <vesk/pgsql/pgsql.hpp>
#include <vesk/transaction.hpp>

#include "support/fixture.hpp"
#include "support/watchdog.hpp"

namespace
{
  using vesk_test::pgsql_test;
  using vesk_test::watchdog;
  namespace pg = vesk::pgsql;

  // libpq's definition of the function that the wrapper w replaces.
  template <class F>
  F*
  libpq (F* w, const char* name)
  {
    F* f (w);
    void* p (dlsym (RTLD_NEXT, name));
    std::memcpy (&f, &p, sizeof (f));
    return f;
  }

  // A socket that libpq reports full after it took everything: once armed,
  // PQflush on the watched connection says output is left (1) for as long
  // as an answer to what was sent there is unread. It is the state of a
  // partial flush whose rest PQconsumeInput sent at once, the server
  // answering all of it before the client looked again: the client saw
  // output left, and then nothing due. libpq's calls reach the wrappers
  // below through the dynamic linker, which takes the program's first.
  struct stale_flush
  {
    std::atomic<PGconn*> watched {nullptr};
    std::atomic<bool> armed {false};
    std::atomic<long> due {0};     // queries and syncs sent, answers unread
    std::atomic<long> reports {0}; // flushes reported short that were not

    void
    watch (PGconn* c)
    {
      due = 0;
      reports = 0;
      armed = false;
      watched = c;
    }

    void
    count (PGconn* c, long d)
    {
      if (c == watched)
        due += d;
    }
  };

  stale_flush fault;

  pg::connection&
  current ()
  {
    return static_cast<pg::connection&> (
      vesk::transaction::current ().connection ());
  }

  const char* const insert_text = "INSERT INTO w\n(id,\nt)\nVALUES\n($1,\n$2)\n"
                                  "ON CONFLICT (id) DO NOTHING";

  // An element of the wide table: an id and a text of 500 to 2,000 bytes.
  struct wide_row
  {
    long long id = 0;
    std::string t;
    std::size_t t_size = 0;
    pg::bind b[2];
    pg::binding image;

    wide_row ()
    {
      t.reserve (2048);
      b[0] = pg::bind_value (id);
      b[1] = pg::bind_value (&t[0], t_size);
      image = pg::binding (b, 2);
    }

    void
    load (long long i)
    {
      id = i;
      t.assign (500 + static_cast<std::size_t> (i * 7919 % 1501),
                static_cast<char> ('a' + i % 26));
      b[1].buffer = &t[0];
      t_size = t.size ();
    }
  };

  // Shrinks the connection's socket buffers, so that the client's output
  // and the server's results fill them after a few rows.
  void
  tiny_buffers (pg::connection& c, int bytes)
  {
    int fd (PQsocket (c.handle ()));
    ASSERT_EQ (setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof (bytes)),
               0);
    ASSERT_EQ (setsockopt (fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof (bytes)),
               0);
  }

  class bulk: public pgsql_test
  {
  protected:
    void
    SetUp () override
    {
      pgsql_test::SetUp ();
      if (IsSkipped ())
        return;
      db = open ();
      exec (*db, "CREATE TABLE w (id int8 PRIMARY KEY, t text NOT NULL, "
                 "u int8 UNIQUE)");
    }

    std::unique_ptr<pg::database> db;
  };

  // Results that arrive while the client is still sending are read into
  // libpq's buffer; they must be parsed before the client waits on the
  // socket again, or client and server wait for each other. Wide rows keep
  // output pending while the window of rows in flight is full, the state
  // in which a synchronised batch's last results were read but not parsed
  // while the server waited for the rows after it.
  TEST_F (bulk, wide_rows_go_in_without_a_hang)
  {
    for (int run (0); run != 4; ++run)
    {
      SCOPED_TRACE (run);
      watchdog w (std::chrono::seconds (30), "a bulk insert of wide rows");

      wide_row r;
      vesk::transaction t (db->begin ());
      if (run % 2 != 0)
        tiny_buffers (current (), 4096);
      pg::insert_statement ins (current (), insert_text, true, r.image);
      vesk::multiple_exceptions mex (typeid (vesk::object_already_persistent));
      const long long base (run * 100000);
      EXPECT_EQ (ins.execute (20000,
                              [&] (std::size_t i)
                              {
                                r.load (base + static_cast<long long> (i));
                              },
                              mex),
                 20000u);
      EXPECT_TRUE (mex.empty ());
      EXPECT_EQ (mex.attempted (), 20000u);
      EXPECT_EQ (current ().execute ("SELECT 1"), 1u);
      t.commit ();
    }
    EXPECT_EQ (scalar ("SELECT count (*) FROM w"), "80000");
  }

  // A bulk insert runs to its end when the socket seemed full at the end of
  // a synchronised batch and then every answer came: nothing due is not
  // the end while rows are left to send. Every read_every-th row that
  // closes a batch flushes and reads: there the client saw output left and
  // then nothing due.
  TEST_F (bulk, a_full_socket_with_nothing_due_stops_nothing)
  {
    const std::size_t batch_ends[] = {8000, 16000};
    for (std::size_t end: batch_ends)
    {
      SCOPED_TRACE (end);
      watchdog w (std::chrono::seconds (30),
                  "a bulk insert past a full socket");

      wide_row r;
      vesk::transaction t (db->begin ());
      pg::insert_statement ins (current (), insert_text, true, r.image);
      vesk::multiple_exceptions mex (typeid (vesk::object_already_persistent));
      const long long base (static_cast<long long> (end) * 10);
      std::size_t n (ins.execute (20000,
                                  [&] (std::size_t i)
                                  {
                                    if (i == 0)
                                      fault.watch (current ().handle ());
                                    else if (i == end - 1)
                                      fault.armed = true;
                                    r.load (base + static_cast<long long> (i));
                                  },
                                  mex));
      const long reports (fault.reports);
      fault.watch (nullptr);

      EXPECT_NE (reports, 0); // the fault took effect
      EXPECT_EQ (n, 20000u);
      EXPECT_TRUE (mex.empty ());
      EXPECT_EQ (mex.attempted (), 20000u);
      t.commit ();
      EXPECT_EQ (scalar ("SELECT count (*) FROM w WHERE id >= " +
                         std::to_string (base) + " AND id < " +
                         std::to_string (base + 20000)),
                 "20000");
    }
  }

  // A unique violation on a column that ON CONFLICT (id) does not cover
  // aborts the transaction: the bulk insert is fatal at that element, and
  // no later element is reported as failed (their 25P02 "current
  // transaction is aborted" is that element's consequence), over batch
  // boundaries too.
  TEST_F (bulk, a_failure_that_aborts_the_transaction_is_fatal_from_there)
  {
    struct row
    {
      std::size_t n;
      std::size_t duplicate; // element whose u repeats element 3's
    } rows[] = {{10, 7}, {2500, 999}, {2500, 1000}, {3000, 1700}};

    long long id, u;
    pg::bind b[2] = {pg::bind_value (id), pg::bind_value (u)};
    pg::binding image (b, 2);

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.duplicate);
      watchdog w (std::chrono::seconds (30), "a failing bulk insert");

      vesk::transaction t (db->begin ());
      pg::insert_statement ins (current (),
                                "INSERT INTO w\n(id,\nt,\nu)\nVALUES\n"
                                "($1,\n'',\n$2)\nON CONFLICT (id) DO NOTHING",
                                false, image);
      vesk::multiple_exceptions mex (typeid (vesk::object_already_persistent));
      ins.execute (r.n,
                   [&] (std::size_t i)
                   {
                     id = static_cast<long long> (i);
                     u = static_cast<long long> (i == r.duplicate ? 3 : i);
                   },
                   mex);

      EXPECT_TRUE (mex.fatal ());
      EXPECT_EQ (mex.attempted (), r.duplicate + 1);
      ASSERT_EQ (mex.failed (), 1u);
      EXPECT_EQ (mex.begin ()->position (), r.duplicate);
      const pg::database_exception* e (
        dynamic_cast<const pg::database_exception*> (
          &mex.begin ()->exception ()));
      ASSERT_NE (e, nullptr);
      EXPECT_EQ (e->sqlstate (), "23505");

      // Out of pipeline mode; the transaction can only be rolled back.
      EXPECT_THROW (current ().execute ("SELECT 1"), pg::database_exception);
      t.rollback ();
    }
    EXPECT_EQ (scalar ("SELECT count (*) FROM w"), "0");
  }

  // Many bulk inserts, each of a random size around the synchronisation
  // points, with tiny socket buffers, fill functions that fail and
  // sessions killed at random moments. Whatever happens, each run ends
  // within its watchdog, reports a consistent outcome, and the database
  // serves the next run (on a new connection after a kill).
  TEST_F (bulk, stress_with_tiny_buffers_failing_fills_and_killed_sessions)
  {
    const unsigned seed (std::random_device {} ());
    SCOPED_TRACE ("seed " + std::to_string (seed));
    std::mt19937 rng (seed);
    auto chance = [&rng] (int percent)
    {
      return std::uniform_int_distribution<int> (0, 99) (rng) < percent;
    };

    const std::size_t sizes[] = {1, 2, 63, 64, 65, 999, 1000, 1001, 2000,
                                 2001, 3500, 8000};
    long long next_id (0);

    for (int run (0); run != 40; ++run)
    {
      SCOPED_TRACE ("run " + std::to_string (run));
      watchdog w (std::chrono::seconds (30), "a stressed bulk insert");

      const std::size_t n (
        sizes[std::uniform_int_distribution<std::size_t> (
          0, sizeof (sizes) / sizeof (sizes[0]) - 1) (rng)]);
      const bool tiny (chance (50));
      const bool kill (chance (25));
      const bool fill_fails (chance (40));
      const bool foreign_fails (chance (15));
      const std::size_t fail_at (
        std::uniform_int_distribution<std::size_t> (0, n - 1) (rng));
      const int kill_after_us (
        std::uniform_int_distribution<int> (0, 20000) (rng));
      const long long base (next_id);
      next_id += static_cast<long long> (n);

      wide_row r;
      std::string pid;
      std::thread killer;
      bool committed (false), unknown (false);
      std::size_t inserted (0);
      try
      {
        vesk::transaction t (db->begin ());
        pg::connection& c (current ());
        c.execute ("SELECT 1"); // the session is open, its pid known
        pid = vesk_test::backend_pid (c);
        if (tiny)
          tiny_buffers (c, 2048 << (run % 4));

        if (kill)
          killer = std::thread ([this, pid, kill_after_us]
          {
            vesk_test::pgconn_ptr k (schema_->raw ());
            std::this_thread::sleep_for (
              std::chrono::microseconds (kill_after_us));
            vesk_test::raw_exec (k.get (), "SELECT pg_terminate_backend (" +
                                             pid + ")");
          });

        pg::insert_statement ins (c, insert_text, true, r.image);
        vesk::multiple_exceptions mex (
          typeid (vesk::object_already_persistent));
        inserted = ins.execute (
          n,
          [&] (std::size_t i)
          {
            if (fill_fails && i == fail_at)
            {
              if (foreign_fails)
                throw std::runtime_error ("fill failed");
              throw vesk::object_not_persistent ();
            }
            r.load (base + static_cast<long long> (i));
          },
          mex);

        if (mex.fatal ())
        {
          // Only a lost session is fatal here.
          EXPECT_TRUE (kill);
          EXPECT_TRUE (c.broken ());
          EXPECT_LE (mex.attempted (), n);
        }
        else
        {
          EXPECT_EQ (mex.attempted (), n);
          EXPECT_EQ (mex.failed (), fill_fails ? 1u : 0u);
          EXPECT_EQ (inserted + mex.failed (), n);
          c.execute ("SELECT 1");
          t.commit ();
          committed = true;
        }
      }
      catch (const vesk::commit_unknown&)
      {
        EXPECT_TRUE (kill);
        unknown = true;
      }
      catch (const vesk::connection_lost&)
      {
        EXPECT_TRUE (kill);
      }
      catch (const std::runtime_error& e)
      {
        EXPECT_TRUE (foreign_fails);
        EXPECT_STREQ (e.what (), "fill failed");
      }

      if (killer.joinable ())
        killer.join ();

      // What the run committed is there, and nothing else.
      std::string rows (scalar (
        "SELECT count (*) FROM w WHERE id >= " + std::to_string (base) +
        " AND id < " + std::to_string (next_id)));
      if (unknown)
        EXPECT_TRUE (rows == "0" || rows == std::to_string (inserted));
      else
        EXPECT_EQ (rows, committed ? std::to_string (inserted) : "0");

      // The database serves the next transaction; a session killed just
      // before may still be handed out once, and is replaced after.
      for (int attempt (0);; ++attempt)
      {
        try
        {
          vesk::transaction t (db->begin ());
          EXPECT_EQ (current ().execute ("SELECT 1"), 1u);
          t.commit ();
          break;
        }
        catch (const vesk::connection_lost&)
        {
          ASSERT_TRUE (kill && attempt == 0);
        }
      }
    }
  }
}

// The wrappers of the libpq calls that stale_flush watches.
extern "C" __attribute__ ((visibility ("default"))) int
PQflush (PGconn* c)
{
  static auto f (libpq (&PQflush, "PQflush"));
  int r (f (c));
  if (r == 0 && c == fault.watched && fault.armed)
  {
    if (fault.due > 0)
    {
      ++fault.reports;
      return 1;
    }
    fault.armed = false;
  }
  return r;
}

extern "C" __attribute__ ((visibility ("default"))) int
PQsendQueryPrepared (PGconn* c, const char* name, int n,
                     const char* const* values, const int* lengths,
                     const int* formats, int result_format)
{
  static auto f (libpq (&PQsendQueryPrepared, "PQsendQueryPrepared"));
  int r (f (c, name, n, values, lengths, formats, result_format));
  if (r != 0)
    fault.count (c, 1);
  return r;
}

extern "C" __attribute__ ((visibility ("default"))) int
PQpipelineSync (PGconn* c)
{
  static auto f (libpq (&PQpipelineSync, "PQpipelineSync"));
  int r (f (c));
  if (r != 0)
    fault.count (c, 1);
  return r;
}

extern "C" __attribute__ ((visibility ("default"))) PGresult*
PQgetResult (PGconn* c)
{
  static auto f (libpq (&PQgetResult, "PQgetResult"));
  PGresult* r (f (c));
  if (r != nullptr)
    fault.count (c, -1);
  return r;
}
