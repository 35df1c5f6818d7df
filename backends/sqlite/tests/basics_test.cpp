// Opening databases, connections, plain execution and transactions of the
// SQLite backend.
#include <gtest/gtest.h>

#include <vesk/exceptions.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/connection-factory.hpp>
#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/exceptions.hpp>
#include <vesk/sqlite/statement.hpp>
#include <vesk/sqlite/transaction.hpp>

#include "support/temp-dir.hpp"

namespace
{
  // Runs several statements through one database object and checks the affected-row counts, first
  // in a transaction that commits and then in a second one that rolls back.
  TEST (sqlite_basics, open_execute_commit)
  {
    vesk_test::temp_dir d;
    vesk::sqlite::database db (d.file ("a.db"));
    {
      vesk::transaction t (db.begin ());
      db.execute ("CREATE TABLE t (a INTEGER)");
      // The count is summed over the whole text: one row from each INSERT makes 2.
      EXPECT_EQ (db.execute ("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"), 2u);
      t.commit ();
    }
    vesk::transaction t (db.begin ());
    EXPECT_EQ (db.execute ("UPDATE t SET a = a + 1"), 2u);
    t.rollback ();
  }
}
