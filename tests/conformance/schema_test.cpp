// Schema creation, migration through three versions with data migration,
// the version table, and a migration killed between its steps.
#include <csignal>
#include <string>
#include <vector>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vesk/exceptions.hpp>
#include <vesk/schema-catalog.hpp>

#include "conformance/fixture.hpp"

namespace vesk_conformance
{
  namespace
  {
    // Takes a book table through three schema versions, by creation and by migration, and checks
    // the table and the recorded version after each. Objects with static lifetime register the
    // functions below with vesk's schema catalog before any test runs; the tests then call the
    // catalog, which calls the functions back. A version step changes the table, lets the data
    // migration fill it and finishes in a second call, with save recording the version in both
    // calls. Since all this happens inside the caller's transaction, a step that is cut short must
    // leave no trace.
    const char schema[] = "conformance_library";

    // Set in a forked child: the data migration of this version kills the
    // process, in the middle of that step's transaction.
    std::size_t kill_in_version (0);

    // The flag is true while a version's migration is under way and false once the version is
    // complete.
    void
    save (vesk::database& db, std::size_t v, bool migration)
    {
      current_backend ().save_schema_version (db, schema, v, migration);
    }

    std::string
    type (backend::column_type t)
    {
      return current_backend ().sql_type (t);
    }

    // Version 3 as a whole: what a new database gets.
    bool
    create_library (vesk::database& db, unsigned short pass, bool drop)
    {
      // All work is done in pass 1; a further pass changes nothing, so the table is not created
      // twice.
      if (pass != 1)
        return false;

      // IF EXISTS lets the drop succeed on a database that has no book table yet.
      if (drop)
        db.execute ("DROP TABLE IF EXISTS book");
      else
      {
        // Has to match what version 1 plus both migrations lead to, or new and migrated databases
        // would differ. A new version therefore needs a change here as well as a migrate function.
        db.execute ("CREATE TABLE book (\n"
                    "  id " + type (backend::key_type) + ",\n"
                    "  title " + type (backend::text_type) + " NOT NULL,\n"
                    "  pages " + type (backend::integer_type) +
                    " NOT NULL DEFAULT 0,\n"
                    "  isbn " + type (backend::text_type) + ");\n"
                    "CREATE UNIQUE INDEX book_isbn ON book (isbn)");
        // There is no data to migrate in a new table, so version 3 is recorded as complete at
        // once.
        save (db, 3, false);
      }
      return false;
    }

    bool
    migrate_v1 (vesk::database&, unsigned short, bool)
    {
      return false; // the base version: nothing to migrate to it
    }

    // Version 2 adds pages, filled from the title by the data migration.
    bool
    migrate_v2 (vesk::database& db, unsigned short pass, bool pre)
    {
      if (pass == 1)
      {
        // Existing rows need a value for a NOT NULL column, so they get 0 until data_v2 replaces
        // it. The second call has no table change to make and only records the end of the
        // migration.
        if (pre)
          db.execute ("ALTER TABLE book ADD COLUMN pages " +
                      type (backend::integer_type) + " NOT NULL DEFAULT 0");
        save (db, 2, pre);
      }
      return false;
    }

    // Version 3 adds isbn (pre), fills it (data), then makes it unique
    // (post).
    bool
    migrate_v3 (vesk::database& db, unsigned short pass, bool pre)
    {
      if (pass == 1)
      {
        // Unlike pages, isbn may be NULL, so it can be added to existing rows without a default.
        if (pre)
          db.execute ("ALTER TABLE book ADD COLUMN isbn " +
                      type (backend::text_type));
        else
          db.execute ("CREATE UNIQUE INDEX book_isbn ON book (isbn)");
        save (db, 3, pre);
      }
      return false;
    }

    void
    data_v2 (vesk::database& db)
    {
      // Gives values that the tests can predict: Emma has 4 letters and gets 40 pages, Middlemarch
      // has 11 and gets 110.
      db.execute ("UPDATE book SET pages = length (title) * 10");
    }

    void
    data_v3 (vesk::database& db)
    {
      // The id is unique, so the values are too, and the unique index that follows can be built.
      db.execute ("UPDATE book SET isbn = 'isbn-' || id");
      // SIGKILL can't be caught and runs no destructors, so no rollback is sent: the database
      // itself has to discard the column and the values of this step.
      if (kill_in_version == 3)
        ::raise (SIGKILL);
    }

    // Stays ahead of the entries: static objects of one source file are constructed in the order
    // of their definitions.
    vesk::schema_catalog_init init;
    vesk::schema_catalog_create_entry create_entry (backend_id (), schema,
                                                    &create_library);
    vesk::schema_catalog_migrate_entry m1 (backend_id (), schema, 1,
                                           &migrate_v1);
    vesk::schema_catalog_migrate_entry m2 (backend_id (), schema, 2,
                                           &migrate_v2);
    vesk::schema_catalog_migrate_entry m3 (backend_id (), schema, 3,
                                           &migrate_v3);

    // Exists for its constructor, which registers the data migrations when data_migrations_ is
    // initialised.
    struct data_migrations
    {
      data_migrations ()
      {
        vesk::schema_catalog::data_migration_function (backend_id (), 2,
                                                       &data_v2, schema);
        // Registered for any database, while version 2 is registered for this backend only; a
        // migration has to find both kinds.
        vesk::schema_catalog::data_migration_function (vesk::id_any, 3,
                                                       &data_v3, schema);
      }
    } data_migrations_;

    class schema_conformance: public conformance
    {
    protected:
      // A database as version 1 left it: books with titles only.
      std::unique_ptr<vesk::database>
      open_version_1 ()
      {
        std::unique_ptr<vesk::database> db (b.open (name));
        vesk::transaction t (db->begin ());
        db->execute ("CREATE TABLE book (id " + type (backend::key_type) +
                     ", title " + type (backend::text_type) + " NOT NULL);"
                     "INSERT INTO book (id, title) VALUES (1, 'Emma');"
                     "INSERT INTO book (id, title) VALUES (2, 'Middlemarch')");
        // Recorded in the transaction that creates the table, so the two can't disagree.
        save (*db, 1, false);
        t.commit ();
        return db;
      }

      // One transaction per version step, so that a failure (or the end
      // of the process) leaves the last completed step committed.
      void
      migrate_stepwise (vesk::database& db)
      {
        // The newest version in the catalog, here 3. From version 1 the loop makes three turns: to
        // 2, to 3, and one that finds nothing left to do.
        std::size_t current (
          vesk::schema_catalog::current_version (db, schema));
        for (;;)
        {
          // The version is read inside the write transaction that also makes the step, and anew on
          // each turn, so the loop starts from whatever is committed.
          vesk::transaction t (b.begin_write (db));
          std::size_t v (db.schema_version (schema));
          if (v >= current)
          {
            t.commit ();
            return;
          }

          // Version 0 means that there is no schema yet: it goes straight to the current version,
          // which is the creation path, and not through 1 and 2.
          vesk::schema_catalog::migrate (
            db, v == 0 ? current : vesk::schema_catalog::next_version (
                                     db, v, schema),
            schema);
          t.commit ();
        }
      }

      // Whether exactly one book meets condition.
      bool
      has_row (vesk::database& db, const std::string& condition)
      {
        vesk::transaction t (db.begin ());
        // Setting id to itself changes nothing, but the statement returns the number of rows that
        // it matched. The condition goes into the SQL text as it is.
        std::size_t n (db.execute ("UPDATE book SET id = id WHERE " +
                                   condition));
        t.commit ();
        return n == 1;
      }
    };

    TEST_F (schema_conformance, new_database_is_created_at_the_current_version)
    {
      std::unique_ptr<vesk::database> db (b.open (name));
      EXPECT_EQ (db->schema_version (schema), 0u);

      migrate_stepwise (*db);

      EXPECT_EQ (db->schema_version (schema), 3u);
      EXPECT_EQ (b.schema_version_rows (*db),
                 std::vector<std::string> {std::string (schema) + " 3 0"});

      vesk::transaction t (db->begin ());
      EXPECT_EQ (db->execute ("INSERT INTO book (id, title, pages, isbn) "
                              "VALUES (1, 'Persuasion', 250, 'x')"), 1u);
      // Only the isbn repeats, as id and title are new, so the refusal must come from the unique
      // index that create_library made.
      EXPECT_THROW (db->execute ("INSERT INTO book (id, title, isbn) "
                                 "VALUES (2, 'Again', 'x')"),
                    vesk::database_exception);
      // After a failed statement some databases accept nothing more in the transaction, so it is
      // not simply committed.
      end_after_failure (t);
    }

    TEST_F (schema_conformance, migration_runs_every_step_with_its_data)
    {
      {
        std::unique_ptr<vesk::database> db (open_version_1 ());
        EXPECT_EQ (b.schema_version_rows (*db),
                   std::vector<std::string> {std::string (schema) + " 1 0"});

        vesk::transaction t (b.begin_write (*db));
        // Target 0 stands for the current version, as the check for 3 below shows. Both steps run
        // in this one transaction, unlike in migrate_stepwise.
        vesk::schema_catalog::migrate (*db, 0, schema);
        t.commit ();
        EXPECT_EQ (db->schema_version (schema), 3u);
        EXPECT_FALSE (db->schema_migration (schema));
      }

      // A fresh database object reads what the table says.
      std::unique_ptr<vesk::database> db (b.open (name));
      EXPECT_EQ (db->schema_version (schema), 3u);
      EXPECT_EQ (b.schema_version_rows (*db),
                 std::vector<std::string> {std::string (schema) + " 3 0"});
      EXPECT_TRUE (has_row (*db, "id = 1 AND pages = 40 AND isbn = 'isbn-1'"));
      EXPECT_TRUE (has_row (*db, "id = 2 AND pages = 110 AND isbn = 'isbn-2'"));
    }

    TEST_F (schema_conformance, killed_migration_resumes_from_its_last_step)
    {
      // The returned database is destroyed at the end of this statement, so the child doesn't
      // inherit an open connection through the fork.
      open_version_1 ();

      pid_t pid (fork ());
      ASSERT_NE (pid, -1);
      if (pid == 0)
      {
        // The child migrates step by step and dies inside step 3.
        kill_in_version = 3;
        // No exception may leave this block, or the child would carry on as a second test run.
        try
        {
          std::unique_ptr<vesk::database> db (b.open (name));
          migrate_stepwise (*db);
        }
        catch (...)
        {
        }
        // Reached only if the kill didn't happen. _exit skips the parent's exit handlers and
        // buffered output, and a normal exit makes the WIFSIGNALED check fail.
        _exit (1);
      }

      int status (0);
      // The database is looked at only once the child is gone. Its kill_in_version was set in its
      // own memory, so it is still 0 here.
      ASSERT_EQ (waitpid (pid, &status, 0), pid);
      ASSERT_TRUE (WIFSIGNALED (status)) << status;
      EXPECT_EQ (WTERMSIG (status), SIGKILL);

      {
        // Step 2 committed; nothing of step 3 did.
        std::unique_ptr<vesk::database> db (b.open (name));
        EXPECT_EQ (db->schema_version (schema), 2u);
        EXPECT_FALSE (db->schema_migration (schema));
        EXPECT_EQ (b.schema_version_rows (*db),
                   std::vector<std::string> {std::string (schema) + " 2 0"});
        EXPECT_TRUE (has_row (*db, "id = 1 AND pages = 40"));

        vesk::transaction t (db->begin ());
        // The column itself must be missing, not just its values: adding it belonged to the
        // transaction that was cut off.
        EXPECT_THROW (db->execute ("SELECT isbn FROM book"),
                      vesk::database_exception);
        end_after_failure (t);
      }

      // Running it again completes it.
      std::unique_ptr<vesk::database> db (b.open (name));
      // Starts from the recorded version 2, so only step 3 runs, this time to its end.
      migrate_stepwise (*db);
      EXPECT_EQ (db->schema_version (schema), 3u);
      EXPECT_EQ (b.schema_version_rows (*db),
                 std::vector<std::string> {std::string (schema) + " 3 0"});
      EXPECT_TRUE (has_row (*db, "id = 2 AND pages = 110 AND isbn = 'isbn-2'"));
    }
  }
}
