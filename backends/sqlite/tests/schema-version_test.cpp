// The SQLite database's schema-version records: the core's records are the
// only copy, each schema may have a version table of its own, and reading a
// version never waits for a pooled connection.
#include <string>

#include <gtest/gtest.h>

#include <vesk/transaction.hpp>

#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/schema-version.hpp>

#include "support/temp-dir.hpp"

namespace
{
  class sqlite_schema_version: public ::testing::Test
  {
  protected:
    sqlite_schema_version (): path (dir.file ("test.db")) {}

    void
    save (vesk::sqlite::database& db, const std::string& name,
          std::size_t version)
    {
      vesk::transaction t (db.begin ());
      vesk::sqlite::save_schema_version (db, name, version, false);
      t.commit ();
    }

    vesk_test::temp_dir dir;
    std::string path;
  };

  TEST_F (sqlite_schema_version, a_load_fills_the_core_record)
  {
    {
      vesk::sqlite::database db (path);
      save (db, "lib", 4);
    }

    vesk::sqlite::database db (path);
    unsigned int sequence (db.schema_version_sequence ());

    // The reference that the load returns is the record that later reads
    // find cached.
    const vesk::schema_version_migration& loaded (
      db.schema_version_migration ("lib"));
    EXPECT_EQ (loaded, vesk::schema_version_migration (4, false));
    EXPECT_EQ (db.schema_version_sequence (), sequence + 1);
    EXPECT_EQ (&db.schema_version_migration ("lib"), &loaded);

    // A schema that the table does not know reads as version 0, is not
    // counted as a change and is asked for again on the next read.
    EXPECT_EQ (db.schema_version_migration ("other"),
               vesk::schema_version_migration ());
    EXPECT_EQ (db.schema_version_sequence (), sequence + 1);
  }

  TEST_F (sqlite_schema_version, each_schema_may_have_a_table_of_its_own)
  {
    {
      vesk::sqlite::database db (path);
      db.schema_version_table ("versions");
      db.schema_version_table ("lib versions", "lib");
      EXPECT_EQ (db.version_table ("lib"), "lib versions");
      EXPECT_EQ (db.version_table ("app"), "versions");

      save (db, "lib", 3);
      save (db, "app", 5);
    }

    // Each row is in its schema's table, and is found there only.
    vesk::sqlite::database db (path);
    db.schema_version_table ("versions");
    EXPECT_EQ (db.schema_version ("lib"), 0u);
    EXPECT_EQ (db.schema_version ("app"), 5u);

    db.schema_version_table ("lib versions", "lib");
    EXPECT_EQ (db.schema_version ("lib"), 3u);

    {
      vesk::transaction t (db.begin ());
      vesk::sqlite::drop_schema_version (db, "lib");
      t.commit ();
    }

    vesk::sqlite::database again (path);
    again.schema_version_table ("lib versions", "lib");
    EXPECT_EQ (again.schema_version ("lib"), 0u);
    EXPECT_EQ (again.version_table (), "schema_version");
  }
}
