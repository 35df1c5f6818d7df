// The schema description, from which the mapping layer derives the create
// and migrate functions it registers with the schema catalog; then the
// application's own data migrations and release 1's schema.
#include "model-schema.hpp"

#include <iostream>
#include <string>

#include <vesk/database.hpp>
#include <vesk/mapping-schema.hpp>
#include <vesk/schema-catalog.hpp>
#include <vesk/transaction.hpp>

#include <vesk/pgsql/mapping.hpp>
#include <vesk/pgsql/schema-version.hpp>
#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/schema-version.hpp>
#include <vesk/sqlite/statement.hpp>

#include "model.hpp"
#include "seed-data.hpp"

namespace bookshelf
{
  namespace
  {
    // One schema description, registered for each backend.
    const m::schema_entries<schema_description,
                            vesk::sqlite::mapping_traits>
      sqlite_entries_;
    const m::schema_entries<schema_description,
                            vesk::pgsql::mapping_traits>
      pgsql_entries_;

    // The application's data migrations. They run between the two halves
    // of their version's step: the new columns and tables exist, the old
    // ones are still there.

    std::size_t
    count_rows (vesk::database& db, const char* query)
    {
      // SQLite counts the rows of a query only when it steps through them;
      // PostgreSQL reports them for any statement.
      if (db.id () != vesk::id_sqlite)
        return db.execute (query);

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
    // position, in their order. The two databases name the position of a
    // substring differently.
    void
    move_keywords (vesk::database& db)
    {
      std::string find (db.id () == vesk::id_sqlite
                          ? "instr (\"rest\", ',')"
                          : "strpos (\"rest\", ',')");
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
        "         substr (\"rest\", 1, " + find + " - 1),\n"
        "         substr (\"rest\", " + find + " + 1)\n"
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
        for (vesk::database_id id: {vesk::id_sqlite, vesk::id_pgsql})
        {
          vesk::schema_catalog::data_migration_function (id, 2,
                                                         &describe_books);
          vesk::schema_catalog::data_migration_function (id, 3,
                                                         &move_keywords);
        }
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

  void schema_description::
  migrate (m::step& s)
  {
    switch (s.version ())
    {
    case 2:
      s.pre (m::add_column (&book::description));
      break;
    case 3:
      // The keywords column goes once the data migration has moved its
      // contents.
      s.pre (m::add_container (&book::tags));
      s.pre (m::add_index (&book::author)); // release 1 made none
      s.post (m::drop_column ("book", "keywords"));
      break;
    case 4:
      s.pre (m::add_table<genre> ()); // with its link table
      break;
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
    case 4:
      return "adds the tables genre and book_genre, the genres of books";
    default:
      return "no schema change";
    }
  }

  namespace
  {
    template <class Traits>
    void
    persist_seed (vesk::database& db)
    {
      m::with<Traits> w (db);
      std::vector<std::shared_ptr<author>> as (seed_authors ());
      for (const auto& a: as)
        w.persist (*a);
      for (const auto& b: seed_books (as))
        w.persist (*b);
    }
  }

  void
  create_release_schema (vesk::database& db, std::size_t v)
  {
    bool sqlite (db.id () == vesk::id_sqlite);
    if (v == vesk::schema_catalog::current_version (db))
    {
      vesk::schema_catalog::create_schema (db, "", false);
      if (sqlite)
        persist_seed<vesk::sqlite::mapping_traits> (db);
      else
        persist_seed<vesk::pgsql::mapping_traits> (db);
      return;
    }

    // Release 1 created its tables by itself and kept a book's tags in one
    // column. On PostgreSQL its ids were 64-bit and assigned by the server
    // when missing, as the current declarations create them.
    std::string id (sqlite ? "INTEGER NOT NULL PRIMARY KEY"
                           : vesk::pgsql::mapping_traits::auto_id_column);
    std::string id_ref (sqlite ? "INTEGER" : "BIGINT");
    db.execute ("CREATE TABLE \"author\" (\n"
                "  \"id\" " + id + ",\n"
                "  \"name\" TEXT NOT NULL,\n"
                "  \"born\" INTEGER NOT NULL)");
    db.execute ("CREATE TABLE \"book\" (\n"
                "  \"id\" " + id + ",\n"
                "  \"title\" TEXT NOT NULL,\n"
                "  \"author\" " + id_ref + " NULL,\n"
                "  \"year\" INTEGER NOT NULL,\n"
                "  \"loans\" INTEGER NOT NULL,\n"
                "  \"keywords\" TEXT NOT NULL DEFAULT '',\n"
                "  CONSTRAINT \"author_fk\"\n"
                "    FOREIGN KEY (\"author\")\n"
                "    REFERENCES \"author\" (\"id\")\n"
                "    DEFERRABLE INITIALLY DEFERRED)");
    if (sqlite)
      vesk::sqlite::save_schema_version (db, "", 1, false);
    else
      vesk::pgsql::save_schema_version (db, "", 1, false);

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
    {
      // PostgreSQL alters no table with foreign key checks still deferred
      // in the transaction: run the checks of the rows above now.
      if (!sqlite)
        db.execute ("SET CONSTRAINTS ALL IMMEDIATE");
      vesk::schema_catalog::migrate (db, v);
    }
  }
}
