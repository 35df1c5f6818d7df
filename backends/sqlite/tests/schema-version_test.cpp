// The SQLite database's schema-version records: the core's records are the
// only copy, each schema may have a version table of its own, and reading a
// version never waits for a pooled connection.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <vesk/transaction.hpp>

#include <vesk/sqlite/connection-factory.hpp>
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

  // Aborts the program when it is not dismissed within its limit: a hang
  // is reported instead of stopping the test run. No time is asserted.
  class watchdog
  {
  public:
    explicit watchdog (std::chrono::seconds limit)
        : thread_ ([this, limit]
                   {
                     std::unique_lock<std::mutex> l (mutex_);
                     if (!done_.wait_for (l, limit, [this] {return over_;}))
                     {
                       std::fputs ("watchdog: the test hangs\n", stderr);
                       std::abort ();
                     }
                   })
    {
    }

    ~watchdog ()
    {
      {
        std::lock_guard<std::mutex> l (mutex_);
        over_ = true;
      }
      done_.notify_one ();
      thread_.join ();
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool over_ = false;
    std::thread thread_;
  };

  // Both pooled connections are held by transactions whose threads keep
  // reading versions (so they queue for the schema-version mutex) until a
  // third thread, without a transaction, has read a version that is never
  // cached. Had that read waited for a pooled connection with the mutex
  // held, none of the three would ever finish.
  TEST_F (sqlite_schema_version, a_read_without_transaction_never_waits)
  {
    vesk::sqlite::database db (
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, true, "",
      vesk::sqlite::connection_pool_factory::maker (2));
    save (db, "lib", 1);

    watchdog w (std::chrono::seconds (30));

    std::mutex m;
    std::condition_variable cv;
    int holding (0);
    std::atomic<bool> read (false);

    auto in_transaction = [&]
    {
      vesk::transaction t (db.begin ());
      {
        std::lock_guard<std::mutex> l (m);
        ++holding;
      }
      cv.notify_all ();

      do
        EXPECT_EQ (db.schema_version ("lib"), 1u);
      while (!read.load ());

      t.commit ();
    };

    std::thread a (in_transaction), b (in_transaction);

    std::thread c ([&]
                   {
                     {
                       std::unique_lock<std::mutex> l (m);
                       cv.wait (l, [&holding] {return holding == 2;});
                     }
                     EXPECT_EQ (db.schema_version ("unknown"), 0u);
                     read = true;
                   });

    a.join ();
    b.join ();
    c.join ();

    // The read's own connection was neither taken from the pool nor left
    // in it.
    vesk::sqlite::connection_pool_factory& pool (
      static_cast<vesk::sqlite::connection_pool_factory&> (db.factory ()));
    EXPECT_EQ (pool.open_connections (), 2u);
    EXPECT_EQ (pool.idle_connections (), 2u);
  }
}
