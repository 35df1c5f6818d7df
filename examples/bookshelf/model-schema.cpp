// The schema's create and migrate functions, registered with the schema
// catalog at static initialisation, as the statement generator emits them;
// then the application's own data migrations and release 1's schema.
#include "model-schema.hpp"

#include <iostream>
#include <string>

#include <vesk/database.hpp>
#include <vesk/schema-catalog.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/schema-version.hpp>
#include <vesk/sqlite/statement.hpp>

#include "model-mapping.hpp"
#include "seed-data.hpp"

namespace bookshelf
{
  namespace
  {
    // The tables that every version since their own has in the same
    // shape.
    const char author_table[] =
      "CREATE TABLE \"author\" (\n"
      "  \"id\" INTEGER NOT NULL PRIMARY KEY,\n"
      "  \"name\" TEXT NOT NULL,\n"
      "  \"born\" INTEGER NOT NULL)";

    const char book_tags_table[] =
      "CREATE TABLE \"book_tags\" (\n"
      "  \"object_id\" INTEGER NOT NULL,\n"
      "  \"index\" INTEGER NOT NULL,\n"
      "  \"value\" TEXT NOT NULL,\n"
      "  PRIMARY KEY (\"object_id\", \"index\"),\n"
      "  CONSTRAINT \"object_id_fk\"\n"
      "    FOREIGN KEY (\"object_id\")\n"
      "    REFERENCES \"book\" (\"id\")\n"
      "    ON DELETE CASCADE)";

    // The current schema, version 3.
    bool
    create_schema (vesk::database& db, unsigned short pass, bool drop)
    {
      if (pass != 1)
        return false;

      if (drop)
      {
        db.execute ("DROP TABLE IF EXISTS \"book_tags\"");
        db.execute ("DROP TABLE IF EXISTS \"book\"");
        db.execute ("DROP TABLE IF EXISTS \"author\"");
        vesk::sqlite::drop_schema_version (db, "");
        return false;
      }

      db.execute (author_table);
      db.execute ("CREATE TABLE \"book\" (\n"
                  "  \"id\" INTEGER NOT NULL PRIMARY KEY,\n"
                  "  \"title\" TEXT NOT NULL,\n"
                  "  \"author\" INTEGER NULL,\n"
                  "  \"year\" INTEGER NOT NULL,\n"
                  "  \"loans\" INTEGER NOT NULL,\n"
                  "  \"description\" TEXT NOT NULL DEFAULT '',\n"
                  "  CONSTRAINT \"author_fk\"\n"
                  "    FOREIGN KEY (\"author\")\n"
                  "    REFERENCES \"author\" (\"id\")\n"
                  "    DEFERRABLE INITIALLY DEFERRED)");
      db.execute (book_tags_table);
      vesk::sqlite::save_schema_version (db, "", 3, false);
      return false;
    }

    // The base version: nothing to change.
    bool
    migrate_schema_1 (vesk::database&, unsigned short, bool)
    {
      return false;
    }

    bool
    migrate_schema_2 (vesk::database& db, unsigned short pass, bool pre)
    {
      if (pass != 1)
        return false;

      if (pre)
      {
        db.execute ("ALTER TABLE \"book\"\n"
                    "  ADD COLUMN \"description\" TEXT NOT NULL DEFAULT ''");
        vesk::sqlite::save_schema_version (db, "", 2, true);
      }
      else
        vesk::sqlite::save_schema_version (db, "", 2, false);

      return false;
    }

    bool
    migrate_schema_3 (vesk::database& db, unsigned short pass, bool pre)
    {
      if (pass != 1)
        return false;

      if (pre)
      {
        db.execute (book_tags_table);
        vesk::sqlite::save_schema_version (db, "", 3, true);
      }
      else
      {
        // The data migration has moved the keywords by now.
        db.execute ("ALTER TABLE \"book\" DROP COLUMN \"keywords\"");
        vesk::sqlite::save_schema_version (db, "", 3, false);
      }

      return false;
    }

    const vesk::schema_catalog_init schema_catalog_init_;

    const vesk::schema_catalog_create_entry
      create_schema_entry_ (vesk::id_sqlite, "", &create_schema);

    const vesk::schema_catalog_migrate_entry
      migrate_schema_entry_1_ (vesk::id_sqlite, "", 1, &migrate_schema_1);

    const vesk::schema_catalog_migrate_entry
      migrate_schema_entry_2_ (vesk::id_sqlite, "", 2, &migrate_schema_2);

    const vesk::schema_catalog_migrate_entry
      migrate_schema_entry_3_ (vesk::id_sqlite, "", 3, &migrate_schema_3);

    // The application's data migrations. They run between the two halves
    // of their version's step: the new columns and tables exist, the old
    // ones are still there.

    std::size_t
    count_rows (vesk::database& db, const char* query)
    {
      vesk::sqlite::connection& c (static_cast<vesk::sqlite::connection&> (
        vesk::transaction::current ().connection (db)));
      vesk::sqlite::generic_statement s (c, query);
      return s.execute ();
    }

    // Version 2: every book gets a first description built from what the
    // database knows about it.
    void
    describe_books (vesk::database& db)
    {
      std::size_t n (db.execute (
        "UPDATE \"book\" SET \"description\" =\n"
        "  \"title\" || ' (' || \"year\" || '), by ' ||\n"
        "  coalesce ((SELECT \"name\" FROM \"author\"\n"
        "             WHERE \"author\".\"id\" = \"book\".\"author\"),\n"
        "            'an unknown author') || '.'\n"
        "WHERE \"description\" = ''"));
      std::cout << "       data migration: wrote a first description for "
                << n << " books\n";
    }

    // Version 3: the comma-separated keywords become one tag row per
    // position, in their order.
    void
    move_keywords (vesk::database& db)
    {
      std::size_t books (count_rows (
        db, "SELECT 1 FROM \"book\" WHERE \"keywords\" <> ''"));
      std::size_t tags (db.execute (
        "INSERT INTO \"book_tags\" (\"object_id\", \"index\", \"value\")\n"
        "WITH RECURSIVE \"split\" (\"object_id\", \"index\", \"value\",\n"
        "                        \"rest\") AS (\n"
        "  SELECT \"id\", -1, '', \"keywords\" || ','\n"
        "  FROM \"book\" WHERE \"keywords\" <> ''\n"
        "  UNION ALL\n"
        "  SELECT \"object_id\", \"index\" + 1,\n"
        "         substr (\"rest\", 1, instr (\"rest\", ',') - 1),\n"
        "         substr (\"rest\", instr (\"rest\", ',') + 1)\n"
        "  FROM \"split\" WHERE \"rest\" <> '')\n"
        "SELECT \"object_id\", \"index\", \"value\" FROM \"split\"\n"
        "WHERE \"index\" >= 0"));
      std::cout << "       data migration: moved the keywords of " << books
                << " books into " << tags << " tags\n";
    }

    struct data_migrations
    {
      data_migrations ()
      {
        vesk::schema_catalog::data_migration_function (vesk::id_sqlite, 2,
                                                       &describe_books);
        vesk::schema_catalog::data_migration_function (vesk::id_sqlite, 3,
                                                       &move_keywords);
      }
    };

    const data_migrations data_migrations_;

    std::string
    literal (const std::string& s)
    {
      std::string r ("'");
      for (char c: s)
        r += c == '\'' ? std::string ("''") : std::string (1, c);
      return r + "'";
    }
  }

  const char*
  schema_change (std::size_t v)
  {
    switch (v)
    {
    case 2:
      return "adds the column book.description, the details section";
    case 3:
      return "moves the keywords of each book into the table book_tags";
    default:
      return "no schema change";
    }
  }

  void
  create_release_schema (vesk::database& db, std::size_t v)
  {
    if (v == vesk::schema_catalog::current_version (db))
    {
      vesk::schema_catalog::create_schema (db, "", false);

      std::vector<std::shared_ptr<author>> as (seed_authors ());
      for (const auto& a: as)
        persist (db, *a);
      for (const auto& b: seed_books (as))
        persist (db, *b);
      return;
    }

    // Release 1 created its tables by itself and kept a book's tags in one
    // column.
    db.execute (author_table);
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
    vesk::sqlite::save_schema_version (db, "", 1, false);

    std::vector<std::shared_ptr<author>> as (seed_authors ());
    for (const auto& a: as)
      db.execute ("INSERT INTO \"author\" VALUES (" + std::to_string (a->id) +
                  ", " + literal (a->name) + ", " + std::to_string (a->born) +
                  ")");

    for (const auto& b: seed_books (as))
    {
      std::string keywords;
      for (const std::string& t: b->tags)
        keywords += (keywords.empty () ? "" : ",") + t;

      db.execute ("INSERT INTO \"book\" VALUES (" + std::to_string (b->id) +
                  ", " + literal (b->title) + ", " +
                  std::to_string (b->author->id) + ", " +
                  std::to_string (b->year) + ", 0, " + literal (keywords) +
                  ")");
    }

    if (v > 1)
      vesk::schema_catalog::migrate (db, v);
  }
}
