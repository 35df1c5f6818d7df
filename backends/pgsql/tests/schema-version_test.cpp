// The version table and the migration lock on a real server.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <vesk/exceptions.hpp>
#include <vesk/pgsql/pgsql.hpp>
#include <vesk/schema-catalog.hpp>
#include <vesk/transaction.hpp>

#include "support/fixture.hpp"

namespace
{
  using vesk_test::pgsql_test;
  namespace pg = vesk::pgsql;

  // Both the catalog entries and the saved version rows use this name, so the functions below run
  // only for a migration of this schema.
  const char schema[] = "lock_test";
  // Atomic because two migrating threads may both reach migrate_v2. It outlives a single test, so
  // each test that checks it sets it to zero first.
  std::atomic<int> v2_runs (0);

  bool
  create_v2 (vesk::database& db, unsigned short pass, bool drop)
  {
    // Creation goes straight to the version 2 shape, with the extra column already in the table,
    // and records version 2 as finished. A drop or a later pass does nothing.
    if (pass == 1 && !drop)
    {
      db.execute ("CREATE TABLE m (id bigint, extra bigint)");
      pg::save_schema_version (db, schema, 2, false);
    }
    return false;
  }

  bool
  migrate_v1 (vesk::database&, unsigned short, bool)
  {
    return false;
  }

  // Slow enough that a second migrator has to wait for the first.
  bool
  migrate_v2 (vesk::database& db, unsigned short pass, bool pre)
  {
    if (pass == 1)
    {
      // A migration calls this once with pre true and once with pre false. Counting only the first
      // makes one whole migration add exactly 1 to v2_runs.
      if (pre)
      {
        ++v2_runs;
        db.execute ("ALTER TABLE m ADD COLUMN extra bigint");
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
      }
      // The flag follows the stage: the row reads version 2, migration true after the pre stage,
      // then version 2, migration false after the post stage.
      pg::save_schema_version (db, schema, 2, pre);
    }
    return false;
  }

  // Objects in one source file are constructed in order of declaration, so this one exists before
  // the entries below and is destroyed after them.
  vesk::schema_catalog_init init;
  vesk::schema_catalog_create_entry create_entry (vesk::id_pgsql, schema,
                                                  &create_v2);
  vesk::schema_catalog_migrate_entry m1 (vesk::id_pgsql, schema, 1,
                                         &migrate_v1);
  vesk::schema_catalog_migrate_entry m2 (vesk::id_pgsql, schema, 2,
                                         &migrate_v2);

  class migration: public pgsql_test
  {
  protected:
    // A database at version 1 of the schema.
    std::unique_ptr<pg::database>
    at_v1 ()
    {
      std::unique_ptr<pg::database> db (open ());
      vesk::transaction t (db->begin ());
      db->execute ("CREATE TABLE m (id bigint)");
      // The row-lock test selects this row FOR UPDATE. Without it that SELECT would match nothing
      // and lock nothing.
      pg::save_schema_version (*db, schema, 1, false);
      t.commit ();
      return db;
    }
  };

  TEST_F (migration, version_rows_upsert_and_honour_a_per_schema_table)
  {
    std::unique_ptr<pg::database> db (open ());
    db->schema_version_table ("own_versions", "other");

    vesk::transaction t (db->begin ());
    // The same name is saved twice: the second call must replace 3 and true with 4 and false, not
    // add a row.
    pg::save_schema_version (*db, "", 3, true);
    pg::save_schema_version (*db, "", 4, false);
    pg::save_schema_version (*db, "other", 7, false);
    t.commit ();

    EXPECT_EQ (scalar ("SELECT version || ' ' || migration FROM "
                       "schema_version WHERE name = ''"),
               "4 false");
    EXPECT_EQ (scalar ("SELECT version FROM own_versions WHERE name = 'other'"),
               "7");
    // A count of 1 shows that the row for "other" went to own_versions alone.
    EXPECT_EQ (scalar ("SELECT count (*) FROM schema_version"), "1");

    // Read back by a database that has cached nothing.
    std::unique_ptr<pg::database> fresh (open ());
    fresh->schema_version_table ("own_versions", "other");
    EXPECT_EQ (fresh->schema_version (), 4u);
    EXPECT_EQ (fresh->schema_version ("other"), 7u);
    // A name with no row reads as version 0 and does not throw.
    EXPECT_EQ (fresh->schema_version ("missing"), 0u);

    vesk::transaction t2 (fresh->begin ());
    pg::drop_schema_version (*fresh, "other");
    t2.commit ();
    EXPECT_EQ (scalar ("SELECT count (*) FROM own_versions"), "0");
  }

  TEST_F (migration, two_migrators_at_once_migrate_once)
  {
    std::unique_ptr<pg::database> a (at_v1 ());
    std::unique_ptr<pg::database> b (open ());
    v2_runs = 0;

    // Both read version 1 before either migrates.
    EXPECT_EQ (a->schema_version (schema), 1u);
    EXPECT_EQ (b->schema_version (schema), 1u);

    // An exception leaving this lambda would end the process. A second ALTER TABLE would raise
    // one, since the column would already exist, so the migrator that waited has to notice the new
    // version once it holds the lock.
    std::thread other ([&b] {pg::migrate (*b, schema);});
    pg::migrate (*a, schema);
    other.join ();

    EXPECT_EQ (v2_runs.load (), 1);
    EXPECT_EQ (a->schema_version (schema), 2u);
    EXPECT_EQ (b->schema_version (schema), 2u);
    EXPECT_FALSE (b->schema_migration (schema));
  }

  TEST_F (migration, a_held_lock_times_out_a_killed_one_is_gone)
  {
    for (pg::migration_lock kind: {pg::migration_lock::advisory,
                                   pg::migration_lock::row})
    {
      SCOPED_TRACE (kind == pg::migration_lock::advisory ? "advisory" : "row");
      // Each kind of lock gets an empty schema, as at_v1 would fail on a table m left by the
      // previous round.
      schema_.reset (new vesk_test::test_schema);
      std::unique_ptr<pg::database> db (at_v1 ());
      v2_runs = 0;

      // Another migrator holds the lock and then dies.
      vesk_test::pgconn_ptr holder (schema_->raw ());
      // Both locks last until their transaction ends. Outside a transaction block each statement
      // would commit by itself and release its lock at once.
      vesk_test::raw_exec (holder.get (), "BEGIN");
      std::string key (std::to_string (pg::migration_lock_key (*db, schema)));
      if (kind == pg::migration_lock::advisory)
        vesk_test::raw_exec (holder.get (),
                             "SELECT pg_advisory_xact_lock (" + key + ")");
      else
        vesk_test::raw_exec (holder.get (),
                             "SELECT 1 FROM schema_version WHERE name = '" +
                               std::string (schema) + "' FOR UPDATE");

      EXPECT_THROW (pg::migrate (*db, schema, std::chrono::milliseconds (100),
                                 0, kind),
                    vesk::timeout);
      EXPECT_EQ (v2_runs.load (), 0);

      vesk_test::pgconn_ptr k (schema_->raw ());
      vesk_test::raw_exec (k.get (), "SELECT pg_terminate_backend (" +
                                       std::to_string (PQbackendPID (
                                         holder.get ())) +
                                       ")");

      // pg_terminate_backend only signals the backend, so the lock may be held a moment longer.
      // The long timeout covers that gap until the server rolls the holder's transaction back.
      pg::migrate (*db, schema, std::chrono::milliseconds (5000), 0, kind);
      EXPECT_EQ (v2_runs.load (), 1);
      EXPECT_EQ (db->schema_version (schema), 2u);
    }
  }
}
