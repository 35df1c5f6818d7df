// The schema from the declarations on SQLite: creation, drop, step migration
// with data migrations between the halves, a half-done step finished, and
// the migration check, on a small model with the bookshelf's history:
// release 1 has author and book (with a keywords column), release 2 adds
// book.description, release 3 adds the table review and drops the keywords.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vesk/mapping-schema.hpp>
#include <vesk/mapping.hpp>
#include <vesk/schema-catalog.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/mapping.hpp>
#include <vesk/sqlite/schema-version.hpp>

#include "backend.hpp"
#include "model.hpp"
#include "support/test-backend.hpp"

namespace history
{
  namespace m = vesk::mapping;

  // These classes have release 3's shape only. Release 1 lives on as the SQL in create_release_1,
  // so a member added here also needs a step in shelf_schema::migrate, or check_migrations reports
  // it as missing.
  struct author
  {
    std::int64_t id = 0;
    std::string name;
    int born = 0;
  };

  // The old keywords column has no member here, so the steps and data migrations can reach it only
  // by name, in SQL text or as a string.
  struct book
  {
    std::int64_t id = 0;
    std::string title;
    std::shared_ptr<history::author> author;
    int year = 0;
    int loans = 0;
    std::string description;
  };

  struct review
  {
    std::int64_t id = 0;
    std::shared_ptr<history::book> book;
    int stars = 0;
    // The optional is what makes this column nullable: note comes out as TEXT NULL, while a plain
    // std::string such as the title gives TEXT NOT NULL.
    std::optional<std::string> note;
  };

  // The pointer parameter has no name and is not read; its type alone picks the overload for a
  // class.
  constexpr auto
  vesk_mapping (const author*)
  {
    return m::table<author> ("author",
      m::id (&author::id, "id"),
      m::column (&author::name, "name"),
      m::column (&author::born, "born"));
  }

  // The order of the columns matters beyond the text of CREATE TABLE. Counted from 0, author is
  // column 2 and description column 5, the number that the two-pass test hands to add_column.
  constexpr auto
  vesk_mapping (const book*)
  {
    // A default is given as SQL text, so the empty string needs its own quotes inside the C++
    // literal. SQLite refuses to add a NOT NULL column without a non-null default, so step 2
    // depends on this one.
    return m::table<book> ("book",
      m::id (&book::id, "id"),
      m::column (&book::title, "title"),
      m::to_one (&book::author, "author"),
      m::column (&book::year, "year"),
      m::column (&book::loans, "loans"),
      m::column (&book::description, "description").default_value ("''"));
  }

  constexpr auto
  vesk_mapping (const review*)
  {
    // The default of stars lets review_keywords insert rows without naming that column: such a
    // review gets 0 stars. Its id is left out too, and SQLite assigns it as the integer primary
    // key.
    return m::table<review> ("review",
      m::id (&review::id, "id"),
      m::to_one (&review::book, "book"),
      m::column (&review::stars, "stars").default_value ("0"),
      m::column (&review::note, "note"));
  }

  // What the data migrations saw of the version record when they ran.
  std::vector<vesk::schema_version_migration> seen;

  // Runs between the halves of step 2, when the description column exists and the titles are not
  // yet trimmed. Book 1 gets 'Invisible Cities' || ' (' || 1972 || ')', that is "Invisible Cities
  // (1972)".
  void
  describe_books (vesk::database& db)
  {
    seen.push_back (db.schema_version_migration ("shelf"));
    db.execute ("UPDATE \"book\" SET \"description\" = \"title\" || ' (' || "
                "\"year\" || ')'");
  }

  // Reads the column that the post half drops.
  void
  review_keywords (vesk::database& db)
  {
    // Taken while the step is under way, so it holds version 3 with the migration flag set; once
    // the post half is done the flag is cleared.
    seen.push_back (db.schema_version_migration ("shelf"));
    // Needs both sides of step 3 at once: the review table from the pre half and the keywords
    // column that the post half removes. Of release 1's rows only book 1 has keywords, so exactly
    // one review results.
    db.execute ("INSERT INTO \"review\" (\"book\", \"note\")\n"
                "SELECT \"id\", \"keywords\" FROM \"book\" "
                "WHERE \"keywords\" <> ''");
  }

  // The description that schema_entries and check_migrations are instantiated with. The classes
  // give the schema as it is now, and migrate and data give the way there from older versions.
  struct shelf_schema
  {
    static constexpr const char* name = "shelf";
    typedef m::classes<author, book, review> classes;
    // Version 1 is the oldest that can be migrated from, and versions 2 and 3 each have a case in
    // migrate. A new release raises current and adds its own case.
    static constexpr std::size_t base = 1, current = 3;

    // Declares the changes of one step for the version that s asks about. Additions go in the pre
    // half and removals in the post half, so that the data migration between them sees the old and
    // the new columns together.
    static void
    migrate (m::step& s)
    {
      switch (s.version ())
      {
      case 2:
        s.pre (m::add_column (&book::description));
        // Release 1 created the foreign key on author but no index for it, so a migrated database
        // would lack book_author_idx without this line.
        s.pre (m::add_index (&book::author));
        // Being in the post half, this runs after describe_books, whose descriptions are therefore
        // built from the untrimmed titles.
        s.post (m::sql ("UPDATE \"book\" SET \"title\" = trim (\"title\")"));
        break;
      case 3:
        s.pre (m::add_table<review> ());
        // The column is named by strings because book no longer has a member to point to.
        s.post (m::drop_column ("book", "keywords"));
        break;
      }
    }

    // Ties each function to the version whose halves it runs between. The member is optional:
    // forgetful_schema does without it.
    static void
    data (m::data_steps& d)
    {
      d.add (2, &describe_books);
      d.add (3, &review_keywords);
    }
  };

  // The same history with three steps forgotten: version 2's column and
  // relation index, and version 3's table.
  struct forgetful_schema
  {
    // A name of its own keeps this schema's catalog entries and version record apart from those of
    // "shelf", although both list the same classes.
    static constexpr const char* name = "forgetful";
    typedef m::classes<author, book, review> classes;
    static constexpr std::size_t base = 1, current = 3;

    // Step 2 is left empty and step 3 only drops keywords. Because the drop is kept, that column
    // makes no difference of its own and the check finds just the forgotten additions.
    static void
    migrate (m::step& s)
    {
      if (s.version () == 3)
        s.post (m::drop_column ("book", "keywords"));
    }
  };

  // Constructed at namespace scope, so the schema is in the catalog before a test runs. The tests
  // then refer to it by its name "shelf" and not through this object.
  const m::schema_entries<shelf_schema, vesk::sqlite::mapping_traits>
    shelf_entries;
  const m::schema_entries<forgetful_schema, vesk::sqlite::mapping_traits>
    forgetful_entries;

  // Release 1's tables and rows, written by hand as that release did, at
  // version 1 of schema name.
  void
  create_release_1 (vesk::database& db, const std::string& name)
  {
    db.execute ("CREATE TABLE \"author\" (\n"
                "  \"id\" INTEGER NOT NULL PRIMARY KEY,\n"
                "  \"name\" TEXT NOT NULL,\n"
                "  \"born\" INTEGER NOT NULL)");
    // This differs from today's table in three ways: it has keywords, it lacks description, and no
    // index on author follows it. Those are the changes to book's structure that steps 2 and 3
    // must make.
    db.execute ("CREATE TABLE \"book\" (\n"
                "  \"id\" INTEGER NOT NULL PRIMARY KEY,\n"
                "  \"title\" TEXT NOT NULL,\n"
                "  \"author\" INTEGER NULL,\n"
                "  \"year\" INTEGER NOT NULL,\n"
                "  \"loans\" INTEGER NOT NULL,\n"
                "  \"keywords\" TEXT NOT NULL DEFAULT '',\n"
                "  CONSTRAINT \"author_fk\"\n"
                "    FOREIGN KEY (\"author\")\n"
                "    REFERENCES \"author\" (\"id\")\n"
                "    DEFERRABLE INITIALLY DEFERRED)");
    db.execute ("INSERT INTO \"author\" VALUES (1, 'Italo Calvino', 1923)");
    // The values go in by position and must follow the column order above. The second book has
    // empty keywords, which gives the WHERE clause of review_keywords a row to skip.
    db.execute ("INSERT INTO \"book\" VALUES "
                "(1, 'Invisible Cities', 1, 1972, 0, 'cities,travel'), "
                "(2, 'Cosmicomics', 1, 1965, 2, '')");
    // The false marks version 1 as complete, so migration starts with step 2. Without this record
    // check_migrations would take the database for one that was never migrated.
    vesk::sqlite::save_schema_version (db, name, 1, false);
  }
}

namespace
{
  namespace m = vesk::mapping;
  using vesk_mapping_test::statement_log;
  typedef vesk::sqlite::mapping_traits sqlite_traits;

  // The bookshelf's hand-written CREATE TABLE of its book.
  const char book_table[] =
    "CREATE TABLE \"book\" (\n"
    "  \"id\" INTEGER NOT NULL PRIMARY KEY,\n"
    "  \"title\" TEXT NOT NULL,\n"
    "  \"author\" INTEGER NULL,\n"
    "  \"year\" INTEGER NOT NULL,\n"
    "  \"loans\" INTEGER NOT NULL,\n"
    "  \"description\" TEXT NOT NULL DEFAULT '',\n"
    "  CONSTRAINT \"author_fk\"\n"
    "    FOREIGN KEY (\"author\")\n"
    "    REFERENCES \"author\" (\"id\")\n"
    "    DEFERRABLE INITIALLY DEFERRED)";

  // The name is derived from the declaration as table, column and "idx". The step and the fresh
  // creation must both arrive at it, since the comparison matches indexes by name.
  const char book_index[] =
    "CREATE INDEX \"book_author_idx\" ON \"book\" (\"author\")";

  const char review_table[] =
    "CREATE TABLE \"review\" (\n"
    "  \"id\" INTEGER NOT NULL PRIMARY KEY,\n"
    "  \"book\" INTEGER NULL,\n"
    "  \"stars\" INTEGER NOT NULL DEFAULT 0,\n"
    "  \"note\" TEXT NULL,\n"
    "  CONSTRAINT \"book_fk\"\n"
    "    FOREIGN KEY (\"book\")\n"
    "    REFERENCES \"book\" (\"id\")\n"
    "    DEFERRABLE INITIALLY DEFERRED)";

  const char review_index[] =
    "CREATE INDEX \"review_book_idx\" ON \"review\" (\"book\")";

  // The schema changes among the statements: what is not a version row.
  std::vector<std::string>
  changes (const statement_log& log)
  {
    std::vector<std::string> r;
    for (const std::string& s: log.texts ())
      if (s.find ("\"schema_version\"") == std::string::npos &&
          s.find ("sqlite_master") == std::string::npos &&
          s.find ("pragma_") == std::string::npos)
        r.push_back (s);
    return r;
  }

  // Comparing the texts as one vector checks the number, the order and the wording of the
  // differences at once, and a failure prints them readably.
  std::vector<std::string>
  texts_of (const std::vector<m::difference>& ds)
  {
    std::vector<std::string> r;
    for (const m::difference& d: ds)
      r.push_back (d.text ());
    return r;
  }

  struct schema_test: testing::Test
  {
    // seen is shared by the whole program, and every migration of "shelf" that runs the data
    // migrations adds to it. Without the reset, the tests that expect exactly two entries would
    // depend on which tests ran before.
    schema_test () {history::seen.clear ();}

    statement_log log; // outlives the database, whose statements report
    vesk::sqlite::database db {":memory:"};
  };
}

TEST_F (schema_test, create_and_drop)
{
  db.tracer (log);
  {
    vesk::transaction t (db.begin ());
    // With false nothing is dropped first, so the log holds only the five CREATE statements. The
    // two-pass test below passes true and gets the drops as well.
    vesk::schema_catalog::create_schema (db, "shelf", false);
    EXPECT_EQ (db.schema_version_migration ("shelf").version, 3u);
    EXPECT_FALSE (db.schema_version_migration ("shelf").migration);
    t.commit ();
  }

  // The classes are created in the order that shelf_schema lists them, each table followed
  // directly by its indexes. Author has no relation and so no index, which makes three tables and
  // two indexes.
  std::vector<std::string> created (changes (log));
  ASSERT_EQ (created.size (), 5u);
  EXPECT_EQ (created[0], "CREATE TABLE \"author\" (\n"
                         "  \"id\" INTEGER NOT NULL PRIMARY KEY,\n"
                         "  \"name\" TEXT NOT NULL,\n"
                         "  \"born\" INTEGER NOT NULL)");
  EXPECT_EQ (created[1], book_table);
  EXPECT_EQ (created[2], book_index);
  EXPECT_EQ (created[3], review_table);
  EXPECT_EQ (created[4], review_index);
  // Asks the schema_version table itself, where the checks inside the transaction asked the
  // database object.
  EXPECT_EQ (vesk::sqlite::read_schema_version (
               static_cast<vesk::sqlite::connection&> (
                 *db.connection ()), "schema_version", "shelf").version,
             3u);

  // The migrations were registered from the base version on.
  EXPECT_EQ (vesk::schema_catalog::base_version (db, "shelf"), 1u);
  EXPECT_EQ (vesk::schema_catalog::current_version (db, "shelf"), 3u);

  // Leaves only the statements of the drop for the last comparison.
  log.clear ();
  {
    vesk::transaction t (db.begin ());
    vesk::schema_catalog::drop_schema (db, "shelf");
    // Version 0 stands for a schema that is not there.
    EXPECT_EQ (db.schema_version ("shelf"), 0u);
    std::vector<std::string> left;
    m::schema_structure st (
      sqlite_traits::describe_schema<m::schema_structure> (db));
    for (const m::table_structure& x: st.tables)
      left.push_back (x.name);
    // Dropping the schema removes its version record but leaves the table of versions in place.
    EXPECT_EQ (left, std::vector<std::string> {"schema_version"});
    t.commit ();
  }
  // The reverse of the creation order, so a table goes before the one it references. There is no
  // DROP INDEX because SQLite drops the indexes along with their table.
  EXPECT_EQ (changes (log),
             (std::vector<std::string> {"DROP TABLE IF EXISTS \"review\"",
                                        "DROP TABLE IF EXISTS \"book\"",
                                        "DROP TABLE IF EXISTS \"author\""}));
}

// Each step in its halves, the data migration between them seeing the pre
// half recorded, and the column the post half drops still there for it.
TEST_F (schema_test, migrate_from_release_1)
{
  {
    // Release 1 is set up and committed before the tracer is attached, so its statements stay out
    // of the log.
    vesk::transaction t (db.begin ());
    history::create_release_1 (db, "shelf");
    t.commit ();
  }

  db.tracer (log);
  {
    vesk::transaction t (db.begin ());
    // A version of 0 asks for the current one, here 3, by way of every step in between.
    vesk::schema_catalog::migrate (db, 0, "shelf");
    t.commit ();
  }

  std::vector<std::string> c (changes (log));
  // Four statements for each step: two of the pre half, one data migration, one of the post half.
  // Entries 0 to 3 are step 2 and entries 4 to 7 are step 3.
  ASSERT_EQ (c.size (), 8u);
  EXPECT_EQ (c[0], "ALTER TABLE \"book\"\n"
                   "  ADD COLUMN \"description\" TEXT NOT NULL DEFAULT ''");
  EXPECT_EQ (c[1], book_index);
  // The first 20 characters end with the d of description, which is enough to tell this data
  // migration from the UPDATE of the title that follows it.
  EXPECT_EQ (c[2].compare (0, 20, "UPDATE \"book\" SET \"d"), 0) << c[2];
  EXPECT_EQ (c[3], "UPDATE \"book\" SET \"title\" = trim (\"title\")");
  EXPECT_EQ (c[4], review_table);
  EXPECT_EQ (c[5], review_index);
  EXPECT_EQ (c[6].compare (0, 22, "INSERT INTO \"review\" ("), 0) << c[6];
  EXPECT_EQ (c[7], "ALTER TABLE \"book\" DROP COLUMN \"keywords\"");

  // Both data migrations found their step's own version already recorded with the flag set, so the
  // pre half writes its record before they run.
  ASSERT_EQ (history::seen.size (), 2u);
  EXPECT_EQ (history::seen[0].version, 2u);
  EXPECT_TRUE (history::seen[0].migration);
  EXPECT_EQ (history::seen[1].version, 3u);
  EXPECT_TRUE (history::seen[1].migration);

  // Beyond the statements, the migrated rows must load through today's mapping, including the
  // relation from a review to its book and on to the author.
  vesk::transaction t (db.begin ());
  EXPECT_EQ (db.schema_version ("shelf"), 3u);
  EXPECT_FALSE (db.schema_migration ("shelf"));
  std::shared_ptr<history::book> b (m::load<history::book> (db, 1));
  EXPECT_EQ (b->description, "Invisible Cities (1972)");
  EXPECT_EQ (b->author->name, "Italo Calvino");
  auto rs (m::query<history::review> (db));
  ASSERT_EQ (rs.size (), 1u);
  EXPECT_EQ (rs[0]->note, std::optional<std::string> ("cities,travel"));
  EXPECT_EQ (rs[0]->book->id, 1);
  t.commit ();
}

// A pre half left alone (the process died before the data migration) is
// finished first: its data migration and post half, then the later steps.
TEST_F (schema_test, half_done_step_is_finished)
{
  {
    vesk::transaction t (db.begin ());
    history::create_release_1 (db, "shelf");
    // Runs the pre half of step 2 alone and leaves version 2 recorded as still migrating, as the
    // next block confirms.
    vesk::schema_catalog::migrate_schema_pre (db, 2, "shelf");
    t.commit ();
  }
  {
    vesk::transaction t (db.begin ());
    EXPECT_EQ (db.schema_version ("shelf"), 2u);
    EXPECT_TRUE (db.schema_migration ("shelf"));
    t.commit ();
  }

  db.tracer (log);
  {
    vesk::transaction t (db.begin ());
    // The flag makes the catalog resume step 2 after its pre half. Version 2 alone would look
    // finished, and describe_books and the trim would be skipped.
    vesk::schema_catalog::migrate (db, 0, "shelf");
    EXPECT_EQ (db.schema_version ("shelf"), 3u);
    EXPECT_FALSE (db.schema_migration ("shelf"));
    t.commit ();
  }
  std::vector<std::string> c (changes (log));
  // Of the eight statements of a full migration, the two of step 2's pre half already ran before
  // the tracer was attached, which leaves six.
  ASSERT_EQ (c.size (), 6u); // no second ADD COLUMN nor CREATE INDEX
  EXPECT_EQ (c[0].compare (0, 20, "UPDATE \"book\" SET \"d"), 0) << c[0];
  // Each data migration ran once: the one of the resumed step and the one of step 3.
  EXPECT_EQ (history::seen.size (), 2u);
}

// Migrated from release 1 and from release 2, the database is what a
// fresh creation makes.
TEST_F (schema_test, check_migrations_passes)
{
  for (std::size_t release: {1u, 2u})
  {
    // Each ":memory:" database is separate from the others, so the pair starts out empty on every
    // turn of the loop.
    vesk::sqlite::database migrated (":memory:"), created (":memory:");
    {
      vesk::transaction t (migrated.begin ());
      history::create_release_1 (migrated, "shelf");
      // For release 1 the database stays as it was written by hand. For release 2 it is first
      // brought to version 2, so the check covers step 3 starting from a finished step 2.
      if (release > 1)
        vesk::schema_catalog::migrate (migrated, release, "shelf");
      t.commit ();
    }

    // The check does the remaining work itself: it migrates the first database to the current
    // version, creates the schema in the second and compares the two structures.
    std::vector<m::difference> d (
      m::check_migrations<history::shelf_schema, sqlite_traits> (migrated,
                                                                 created));
    EXPECT_EQ (texts_of (d), std::vector<std::string> ()) << release;
  }
}

TEST_F (schema_test, check_migrations_names_the_forgotten_steps)
{
  vesk::sqlite::database migrated (":memory:"), created (":memory:");
  {
    vesk::transaction t (migrated.begin ());
    history::create_release_1 (migrated, "forgetful");
    t.commit ();
  }

  std::vector<m::difference> d (
    m::check_migrations<history::forgetful_schema, sqlite_traits> (migrated,
                                                                   created));
  // A missing table counts as one difference, so the columns and the index of review are not
  // listed one by one. The column is empty where a difference concerns the table or one of its
  // indexes.
  ASSERT_EQ (d.size (), 3u);
  EXPECT_EQ (d[0].table, "book");
  EXPECT_EQ (d[0].column, "description");
  EXPECT_EQ (d[1].table, "book");
  EXPECT_EQ (d[1].column, "");
  EXPECT_EQ (d[2].table, "review");
  EXPECT_EQ (d[2].column, "");
  EXPECT_EQ (texts_of (d),
             (std::vector<std::string> {
               "book.description: missing in the migrated database",
               "book: index book_author_idx (author) missing in the migrated "
               "database",
               "review: table missing in the migrated database"}));

  // A database that was never at an older version is no check at all.
  vesk::sqlite::database empty (":memory:"), fresh (":memory:");
  // The result must not be an empty list here, since that would read as a passed check although no
  // step had been tried.
  EXPECT_EQ (
    texts_of (m::check_migrations<history::shelf_schema, sqlite_traits> (
      empty, fresh)),
    std::vector<std::string> {
      "schema: the migrated database held no version of the schema: it was "
      "created, not migrated"});
}

// Every kind of difference, by name.
TEST (schema_compare, differences)
{
  // Builds a column from its name, type, NOT NULL flag, default and place in the primary key. The
  // place counts from 1, and 0 means that the column is not part of the key.
  auto col = [] (const char* n, const char* t, bool nn,
                 std::optional<std::string> d = std::nullopt,
                 std::size_t pk = 0)
  {
    return m::column_structure {n, t, nn, std::move (d), pk};
  };

  // Every column here but author differs from its namesake below in exactly one property, so each
  // message can be traced to one cause. Author's column is the same on both sides and only its
  // foreign key differs.
  m::table_structure created {"book",
                              {col ("id", "INTEGER", true, std::nullopt, 1),
                               col ("title", "TEXT", true),
                               col ("year", "INTEGER", true, "0"),
                               col ("note", "TEXT", false),
                               col ("author", "INTEGER", false)},
                              {{"author", "author", "id", "NO ACTION",
                                "CASCADE"}},
                              {{"book_by_year", true, {"year", "title DESC"}},
                               {"book_author_idx", false, {"author"}}}};
  // The two foreign keys cover a changed target and an extra key, and the indexes cover a missing
  // one, a changed one and an extra one. The empty actions of the key on old appear nowhere in its
  // message, just as NO ACTION does not.
  m::table_structure migrated {"book",
                               {col ("id", "INTEGER", true),
                                col ("title", "VARCHAR", true),
                                col ("year", "INTEGER", true),
                                col ("note", "TEXT", true),
                                col ("author", "INTEGER", false),
                                col ("old", "TEXT", false)},
                               {{"author", "person", "id", "NO ACTION",
                                 "NO ACTION"},
                                {"old", "book", "id", "", ""}},
                               {{"book_old_idx", false, {"old"}},
                                {"book_by_year", false, {"year"}}}};

  // The migrated structure is the first argument and the created one the second; swapped,
  // "missing" and "only in" would change places. Within a table come the columns, then the foreign
  // keys, then the indexes by name. The tables of the created schema come before the extra one.
  EXPECT_EQ (
    texts_of (m::compare_schemas (
      m::schema_structure {{migrated, {"extra", {}, {}, {}}}},
      m::schema_structure {{created, {"author", {}, {}, {}}}})),
    (std::vector<std::string> {
      "book.id: primary key position 0 in the migrated database, 1 in the "
      "created one",
      "book.title: type VARCHAR in the migrated database, TEXT in the "
      "created one",
      "book.year: default none in the migrated database, 0 in the created "
      "one",
      "book.note: NOT NULL in the migrated database, NULL in the created "
      "one",
      "book.old: only in the migrated database",
      "book.author: foreign key references person.id in the migrated "
      "database, references author.id on delete CASCADE in the created one",
      "book.old: foreign key (references book.id) only in the migrated "
      "database",
      "book: index book_author_idx (author) missing in the migrated "
      "database",
      "book: index book_by_year (year) in the migrated database, "
      "UNIQUE (year, title DESC) in the created one",
      "book: index book_old_idx (old) only in the migrated database",
      "author: table missing in the migrated database",
      "extra: table only in the migrated database"}));

  // Equal structures give an empty list, which is what the migration checks above take for
  // success.
  EXPECT_TRUE (m::compare_schemas (m::schema_structure {{created}},
                                   m::schema_structure {{created}})
                 .empty ());
}

// The keys of a declaration in the DDL: a column's CHECK inline, the row's
// after the columns, then one CREATE INDEX per index: the relation's
// unless declined, the unique column's, the declared ones in their order.
namespace history
{
  struct loan
  {
    std::int64_t id = 0;
    std::shared_ptr<history::book> book;
    std::shared_ptr<history::author> by;
    std::string code;
    int days = 0;
  };

  // Counted from 0, id is column 0, book 1, by 2 and code 3. The test below uses these positions,
  // so moving a column changes what it must ask for. The index loan_by_days may name days before
  // that column is declared.
  constexpr auto
  vesk_mapping (const loan*)
  {
    return m::table<loan> ("loan",
      m::id (&loan::id, "id"),
      m::to_one (&loan::book, "book"),
      m::to_one (&loan::by, "by").no_index (),
      m::column (&loan::code, "code").unique ().check ("\"code\" <> ''"),
      m::index ("loan_by_days", &loan::by, m::desc (&loan::days)).unique (),
      m::column (&loan::days, "days").default_value ("1"),
      m::unique (&loan::book, &loan::days),
      m::check ("\"days\" > 0"));
  }
}

TEST (schema_ddl, keys_and_checks)
{
  typedef m::details::ddl<history::loan, sqlite_traits> d;
  // Uniqueness does not show up in the table: code carries only its CHECK here, and the unique
  // keys follow as indexes.
  EXPECT_EQ (d::create_table (),
             "CREATE TABLE \"loan\" (\n"
             "  \"id\" INTEGER NOT NULL PRIMARY KEY,\n"
             "  \"book\" INTEGER NULL,\n"
             "  \"by\" INTEGER NULL,\n"
             "  \"code\" TEXT NOT NULL CHECK (\"code\" <> ''),\n"
             "  \"days\" INTEGER NOT NULL DEFAULT 1,\n"
             "  CONSTRAINT \"book_fk\"\n"
             "    FOREIGN KEY (\"book\")\n"
             "    REFERENCES \"book\" (\"id\")\n"
             "    DEFERRABLE INITIALLY DEFERRED,\n"
             "  CONSTRAINT \"by_fk\"\n"
             "    FOREIGN KEY (\"by\")\n"
             "    REFERENCES \"author\" (\"id\")\n"
             "    DEFERRABLE INITIALLY DEFERRED,\n"
             "  CHECK (\"days\" > 0))");
  std::vector<std::string> indexes;
  for (const auto& x: d::indexes ())
    indexes.push_back (d::create_index (x));
  // There is no index for by alone because of no_index. An index declared with a name keeps it,
  // while the unnamed unique ones are called after the table and their columns with "key" at the
  // end: loan_code_key and loan_book_days_key.
  EXPECT_EQ (indexes,
             (std::vector<std::string> {
               "CREATE INDEX \"loan_book_idx\" ON \"loan\" (\"book\")",
               "CREATE UNIQUE INDEX \"loan_code_key\" ON \"loan\" (\"code\")",
               "CREATE UNIQUE INDEX \"loan_by_days\" ON \"loan\" (\"by\", "
               "\"days\" DESC)",
               "CREATE UNIQUE INDEX \"loan_book_days_key\" ON \"loan\" "
               "(\"book\", \"days\")"}));

  // A step names an index by its name or by its column's member.
  EXPECT_EQ (d::create_index ("loan_by_days", m::details::npos), indexes[2]);
  // Column 3 is code and column 1 is book, so these give the unique key of the one and the
  // relation's index of the other.
  EXPECT_EQ (d::create_index ("", 3), indexes[1]);
  EXPECT_EQ (d::create_index ("", 1), indexes[0]);
  // Going by the member yields the same position, 3, that was written out by hand above.
  EXPECT_EQ (m::add_index (&history::loan::code).index, 3u);
}

// A backend that adds foreign keys once every table exists gets tables
// without them and one ALTER TABLE per relation; an added relation column
// carries its reference inline where the backend takes it so.
namespace
{
  // Hides a single constant of the SQLite traits. Types, quoting and the rest stay the same, so a
  // difference in the DDL comes from this switch alone.
  struct late_keys_traits: sqlite_traits
  {
    static constexpr bool inline_foreign_keys = false;
  };
}

TEST (schema_ddl, foreign_keys_inline_or_after)
{
  typedef m::details::ddl<history::review, late_keys_traits> late;
  EXPECT_EQ (late::create_table (),
             "CREATE TABLE \"review\" (\n"
             "  \"id\" INTEGER NOT NULL PRIMARY KEY,\n"
             "  \"book\" INTEGER NULL,\n"
             "  \"stars\" INTEGER NOT NULL DEFAULT 0,\n"
             "  \"note\" TEXT NULL)");
  // One statement for each relation, and book is the only relation of review.
  EXPECT_EQ (late::add_foreign_keys (),
             std::vector<std::string> {"ALTER TABLE \"review\"\n"
                                       "  ADD CONSTRAINT \"book_fk\"\n"
                                       "    FOREIGN KEY (\"book\")\n"
                                       "    REFERENCES \"book\" (\"id\")\n"
                                       "    DEFERRABLE INITIALLY DEFERRED"});

  std::string fk;
  // Column 1 is the relation book. The reference cannot be part of this statement, so add_column
  // hands the separate one back through the pointer.
  EXPECT_EQ (late::add_column (1, &fk),
             "ALTER TABLE \"review\"\n  ADD COLUMN \"book\" INTEGER NULL");
  EXPECT_EQ (fk, late::add_foreign_keys ()[0]);

  // Emptied so that the last check can show that the inline form leaves it alone.
  fk.clear ();
  typedef m::details::ddl<history::review, sqlite_traits> inline_keys;
  // As part of a column the constraint has no FOREIGN KEY list, because the column is already
  // known. SQLite needs this form, as it cannot add a foreign key to an existing table.
  EXPECT_EQ (inline_keys::add_column (1, &fk),
             "ALTER TABLE \"review\"\n"
             "  ADD COLUMN \"book\" INTEGER NULL\n"
             "    CONSTRAINT \"book_fk\"\n"
             "    REFERENCES \"book\" (\"id\")\n"
             "    DEFERRABLE INITIALLY DEFERRED");
  EXPECT_EQ (fk, "");
}

// A backend that adds foreign keys once every table exists and drops a
// column its own way, on the recording test backend: creation takes two
// passes, the second adding the keys and writing the version; a step adds
// the keys of its new table after it; a dropped column goes through the
// traits.
namespace
{
  // The traits, the counting entry and the test database share this id, by which the catalog tells
  // the entries of one backend from those of another.
  const vesk::database_id late_id (static_cast<vesk::database_id> (3));

  // The version changes and the column drop are recorded as plain words in place of SQL, so the
  // expected lists show exactly when each takes place among the real statements.
  struct late_traits: late_keys_traits
  {
    static constexpr vesk::database_id id = late_id;
    static constexpr bool supports_drop_column = false;

    static void
    save_schema_version (vesk::database& db, const std::string& name,
                         std::size_t v, bool migration)
    {
      db.execute ("version " + std::to_string (v) +
                  (migration ? " migrating" : ""));
      // Keeps what the database object reports in step with the record just written; the data
      // migrations and the following steps go by it.
      db.schema_version_migration (v, migration, name);
    }

    static void
    drop_schema_version (vesk::database& db, const std::string& name)
    {
      db.execute ("no version");
      db.schema_version_migration (0, false, name);
    }

    // Called because supports_drop_column is false. Step 3 arrives here with "book" and
    // "keywords", and no ALTER TABLE is made.
    static void
    drop_column (vesk::database& db, const std::string& table,
                 const std::string& column)
    {
      db.execute ("rebuild " + table + " without " + column);
    }
  };

  // The same description for a second backend. Its steps and data migrations are registered again
  // under late_id, with nothing repeated in shelf_schema.
  const m::schema_entries<history::shelf_schema, late_traits> late_entries;

  // Counts the passes of the create functions beside the schema's.
  unsigned short passes;

  // Called once for each pass, so passes ends up with the number of the last one. Calls for
  // dropping are ignored, as the test has the schema dropped before it is created.
  bool
  count_passes (vesk::database&, unsigned short pass, bool drop)
  {
    if (!drop)
      passes = pass;
    // The answer is false on every pass, so the second pass that the test counts is asked for by
    // the schema's own entry.
    return false;
  }

  const vesk::schema_catalog_create_entry
    count_passes_entry (late_id, "shelf", &count_passes);
}

TEST (schema_late_keys, create_in_two_passes_and_migrate)
{
  vesk_test::test_database db (late_id);
  {
    vesk::transaction t (db.begin ());
    // With true the old schema is dropped first, which accounts for the four leading entries of
    // the expected list.
    vesk::schema_catalog::create_schema (db, "shelf", true);
    t.commit ();
  }
  EXPECT_EQ (passes, 2);

  typedef m::details::ddl<history::book, late_traits> book_ddl;
  typedef m::details::ddl<history::review, late_traits> review_ddl;
  // After the drops, pass one creates the tables with their indexes and pass two adds the keys,
  // when every table they reference exists. Author has no relation and so no key. The version
  // comes last, once the schema is complete.
  std::vector<std::string> expected {
    "DROP TABLE IF EXISTS \"review\"",
    "DROP TABLE IF EXISTS \"book\"",
    "DROP TABLE IF EXISTS \"author\"",
    "no version",
    m::details::ddl<history::author, late_traits>::create_table (),
    book_ddl::create_table (),
    book_index,
    review_ddl::create_table (),
    review_index,
    book_ddl::add_foreign_keys ()[0],
    review_ddl::add_foreign_keys ()[0],
    "version 3"};
  EXPECT_EQ (db.conn ().executed, expected);
  EXPECT_EQ (book_ddl::create_table ().find ("FOREIGN KEY"),
             std::string::npos);

  db.conn ().executed.clear ();
  // Puts the stored record back to version 1, as if release 1 had been installed on this backend.
  db.versions["shelf"] = vesk::schema_version_migration {1, false};
  // Creation left the database object at version 3. Setting it to 0 makes the catalog go by the
  // stored record, without which there would be nothing to migrate.
  db.schema_version_migration (0, false, "shelf");
  {
    vesk::transaction t (db.begin ());
    vesk::schema_catalog::migrate (db, 0, "shelf");
    t.commit ();
  }
  // The data migrations that the description lists are registered for
  // this backend too: one description, every backend.
  std::string fk;
  std::vector<std::string>& x (db.conn ().executed);
  // The eleven statements expected below and the two data migrations, at positions 3 and 10.
  ASSERT_EQ (x.size (), 13u);
  // The later one goes first; erasing position 3 before it would move the INSERT from 10 to 9.
  x.erase (x.begin () + 10);
  x.erase (x.begin () + 3);
  // Column 5 is description. Each pre half ends with its version marked as migrating and each post
  // half with the plain version. The foreign key of review follows its table within the same half,
  // with no second pass.
  expected = {book_ddl::add_column (5, &fk),
              book_index,
              "version 2 migrating",
              "UPDATE \"book\" SET \"title\" = trim (\"title\")",
              "version 2",
              review_ddl::create_table (),
              review_index,
              review_ddl::add_foreign_keys ()[0],
              "version 3 migrating",
              "rebuild book without keywords",
              "version 3"};
  EXPECT_EQ (x, expected);
  // Description is not a relation, so add_column had no foreign key to hand back.
  EXPECT_EQ (fk, "");
}

// A container's side table: its columns as declared, keyed by object and
// position, its rows going with the object; created after the class's
// table and dropped before it.
TEST (schema_containers, side_tables)
{
  namespace d = vesk::mapping::details;
  typedef d::container_schema<shelf::volume, sqlite_traits> cs;
  ASSERT_EQ (cs::size, 2u);
  // Object and position together form the key, so an object may hold the same tag twice at
  // different positions. ON DELETE CASCADE is what removes the rows along with their volume.
  EXPECT_EQ (cs::create_table (0),
             "CREATE TABLE \"volume_tags\" (\n"
             "  \"object_id\" INTEGER NOT NULL,\n"
             "  \"index\" INTEGER NOT NULL,\n"
             "  \"value\" TEXT NOT NULL,\n"
             "  PRIMARY KEY (\"object_id\", \"index\"),\n"
             "  CONSTRAINT \"object_id_fk\"\n"
             "    FOREIGN KEY (\"object_id\")\n"
             "    REFERENCES \"volume\" (\"id\")\n"
             "    ON DELETE CASCADE)");
  EXPECT_STREQ (cs::table (1), "volume_ratings");
  EXPECT_NE (cs::create_table (1).find ("\"stars\" INTEGER NOT NULL"),
             std::string::npos);

  // Containers are counted apart from columns: ratings is number 1, the same number that table
  // takes above.
  EXPECT_EQ (m::add_container (&shelf::volume::ratings).index, 1u);

  // Comparing texts does not prove that they are valid SQL, so SQLite runs them here, the table of
  // the volumes before the two that reference it.
  vesk::sqlite::database db (":memory:");
  vesk::transaction t (db.begin ());
  db.execute (vesk::mapping::details::ddl<shelf::volume,
                                          sqlite_traits>::create_table ());
  db.execute (cs::create_table (0));
  db.execute (cs::create_table (1));
  t.commit ();
}

// A version column added by a migration: the rows already there get version
// 1, which the next update checks; a migration that forgets the column is a
// named difference.
namespace versioned
{
  namespace m = vesk::mapping;

  struct note
  {
    std::int64_t id = 0;
    std::string text;
    std::uint32_t rev = 0;
  };

  // No default is declared for rev, yet its column gets DEFAULT 1, which comes from m::version.
  // That default is also what lets step 2 add the NOT NULL column to a table with rows.
  constexpr auto
  vesk_mapping (const note*)
  {
    return m::table<note> ("note",
      m::id (&note::id, "id"),
      m::column (&note::text, "text"),
      m::version (&note::rev, "rev"));
  }

  // One class with two histories: Forget chooses both the name and whether step 2 adds the column.
  // The names must differ, because both schemas are registered in the same program.
  template <bool Forget>
  struct schema
  {
    static constexpr const char* name = Forget ? "forgets_rev" : "adds_rev";
    typedef m::classes<note> classes;
    static constexpr std::size_t base = 1, current = 2;

    static void
    migrate (m::step& s)
    {
      if (!Forget && s.version () == 2)
        s.pre (m::add_column (&note::rev));
    }
  };

  const m::schema_entries<schema<false>, vesk::sqlite::mapping_traits> adds;
  const m::schema_entries<schema<true>, vesk::sqlite::mapping_traits> forgets;

  // The one row is there before the version column is, which is the case that the test has to
  // bring through the migration.
  void
  create_release_1 (vesk::database& db, const std::string& name)
  {
    db.execute ("CREATE TABLE \"note\" (\n"
                "  \"id\" INTEGER NOT NULL PRIMARY KEY,\n"
                "  \"text\" TEXT NOT NULL)");
    db.execute ("INSERT INTO \"note\" VALUES (1, 'kept')");
    vesk::sqlite::save_schema_version (db, name, 1, false);
  }
}

TEST (schema_versions, the_version_column_is_created_and_checked)
{
  typedef vesk::mapping::details::ddl<versioned::note, sqlite_traits> ddl;
  EXPECT_EQ (ddl::create_table (),
             "CREATE TABLE \"note\" (\n"
             "  \"id\" INTEGER NOT NULL PRIMARY KEY,\n"
             "  \"text\" TEXT NOT NULL,\n"
             "  \"rev\" INTEGER NOT NULL DEFAULT 1)");

  vesk::sqlite::database db (":memory:");
  {
    vesk::transaction t (db.begin ());
    versioned::create_release_1 (db, "adds_rev");
    vesk::schema_catalog::migrate (db, 2, "adds_rev");
    std::shared_ptr<versioned::note> n (m::load<versioned::note> (db, 1));
    // The row was written without rev, so the 1 can only come from the column's default.
    EXPECT_EQ (n->rev, 1u);
    // The update compares the 1 that was loaded with the one in the row and then raises both. Had
    // the old row been given another number than the object holds, it would count as changed by
    // someone else.
    m::update (db, *n);
    EXPECT_EQ (n->rev, 2u);
    t.commit ();
  }

  for (bool forget: {false, true})
  {
    SCOPED_TRACE (forget ? "forgotten" : "added");
    const char* name (forget ? "forgets_rev" : "adds_rev");
    vesk::sqlite::database migrated (":memory:"), created (":memory:");
    {
      vesk::transaction t (migrated.begin ());
      versioned::create_release_1 (migrated, name);
      t.commit ();
    }
    // The schema is a template argument and must be fixed at compile time, while forget is known
    // only at run time, so both calls are written out.
    std::vector<m::difference> d (
      forget ? m::check_migrations<versioned::schema<true>, sqlite_traits> (
                 migrated, created)
             : m::check_migrations<versioned::schema<false>, sqlite_traits> (
                 migrated, created));
    // Only the column is reported when the step is left out. With the step in place the default of
    // the added column must match the created one too, or a difference would remain.
    EXPECT_EQ (texts_of (d),
               forget ? std::vector<std::string> {"note.rev: missing in the "
                                                  "migrated database"}
                      : std::vector<std::string> ());
  }
}
