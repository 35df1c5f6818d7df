// vesk::transact on SQLite: a write that finds the database locked fails
// with vesk::timeout and succeeds when the function runs again.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include <vesk/transact.hpp>

#include <vesk/sqlite/database.hpp>

#include "support/temp-dir.hpp"

namespace
{
  TEST (sqlite_transact, a_locked_database_is_written_on_the_next_attempt)
  {
    vesk_test::temp_dir dir;
    std::string path (dir.file ("transact.db"));

    vesk::sqlite::database writer (path), other (path);
    {
      vesk::transaction t (writer.begin ());
      writer.execute ("CREATE TABLE t (a INTEGER)");
      t.commit ();
    }

    // The other database holds the write lock, outside this thread's
    // current transaction, until the function's second run releases it.
    vesk::transaction held (other.begin_immediate (), false);

    std::size_t runs (0);
    vesk::transact (
      writer,
      [&] ()
      {
        if (++runs == 2)
          held.commit ();
        writer.execute ("INSERT INTO t VALUES (1)");
      },
      3, std::chrono::milliseconds (0));

    EXPECT_EQ (runs, 2u);

    vesk::transaction t (writer.begin ());
    EXPECT_EQ (writer.execute ("UPDATE t SET a = 2"), 1u);
    t.commit ();
  }
}
