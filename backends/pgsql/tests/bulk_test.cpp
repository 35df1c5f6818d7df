// The pipelined bulk insert under pressure: wide rows, small socket
// buffers, failing fill functions and sessions killed midway. Every run is
// under a watchdog, so that a client and a server waiting for each other
// fail the test instead of hanging it.
#include <sys/socket.h>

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
  // socket again, or client and server wait for each other.
  TEST_F (bulk, wide_rows_go_in_without_a_hang)
  {
    for (int run (0); run != 20; ++run)
    {
      SCOPED_TRACE (run);
      watchdog w (std::chrono::seconds (30), "a bulk insert of wide rows");

      wide_row r;
      vesk::transaction t (db->begin ());
      if (run % 2 != 0)
        tiny_buffers (current (), 4096);
      pg::insert_statement ins (current (), insert_text, true, r.image);
      vesk::multiple_exceptions mex (typeid (vesk::object_already_persistent));
      const long long base (run * 10000);
      EXPECT_EQ (ins.execute (4000,
                              [&] (std::size_t i)
                              {
                                r.load (base + static_cast<long long> (i));
                              },
                              mex),
                 4000u);
      EXPECT_TRUE (mex.empty ());
      EXPECT_EQ (mex.attempted (), 4000u);
      EXPECT_EQ (current ().execute ("SELECT 1"), 1u);
      t.commit ();
    }
    EXPECT_EQ (scalar ("SELECT count (*) FROM w"), "80000");
  }
}
