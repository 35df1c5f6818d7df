// The schema from the declarations: a description of the schema's history,
// its creation in a new database, the migration of a release-1 database and
// the check that the migration gives what a creation gives, on in-memory
// SQLite databases. The README's "Mapping a class" shows this program.
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <vesk/mapping-schema.hpp>
#include <vesk/mapping.hpp>
#include <vesk/schema-catalog.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/mapping.hpp>
#include <vesk/sqlite/schema-version.hpp>

namespace shelf
{
  struct author
  {
    std::int64_t id = 0;
    std::string name;
  };

  struct book
  {
    std::int64_t id = 0;
    std::string title;
    std::shared_ptr<shelf::author> author;
    std::string description; // since release 2
  };

  namespace m = vesk::mapping;

  constexpr auto
  vesk_mapping (const author*)
  {
    return m::table<author> ("author",
      m::id (&author::id, "id"),
      m::column (&author::name, "name"));
  }

  constexpr auto
  vesk_mapping (const book*)
  {
    return m::table<book> ("book",
      m::id (&book::id, "id"),
      m::column (&book::title, "title"),
      m::to_one (&book::author, "author"),
      m::column (&book::description, "description").default_value ("''"));
  }

  void
  describe_books (vesk::database& db)
  {
    db.execute ("UPDATE \"book\" SET \"description\" = 'by ' ||\n"
                "(SELECT \"name\" FROM \"author\"\n"
                " WHERE \"author\".\"id\" = \"book\".\"author\")");
  }

  struct schema
  {
    static constexpr const char* name = "";      // the default schema
    typedef m::classes<author, book> classes;    // created in this order
    static constexpr std::size_t base = 1, current = 2;

    static void
    migrate (m::step& s)
    {
      if (s.version () == 2)
      {
        s.pre (m::add_column (&book::description)); // type, default declared
        s.pre (m::add_index (&book::author));       // the relation's index
      }
    }

    static void
    data (m::data_steps& d)
    {
      d.add (2, &describe_books); // between the halves of step 2
    }
  };

  const m::schema_entries<schema, vesk::sqlite::mapping_traits> entries;

  // Release 1's tables, as that release wrote them.
  void
  create_release_1 (vesk::database& db)
  {
    db.execute ("CREATE TABLE \"author\" (\n"
                "  \"id\" INTEGER NOT NULL PRIMARY KEY,\n"
                "  \"name\" TEXT NOT NULL)");
    db.execute ("CREATE TABLE \"book\" (\n"
                "  \"id\" INTEGER NOT NULL PRIMARY KEY,\n"
                "  \"title\" TEXT NOT NULL,\n"
                "  \"author\" INTEGER NULL REFERENCES \"author\" (\"id\")\n"
                "    DEFERRABLE INITIALLY DEFERRED)");
    db.execute ("INSERT INTO \"author\" VALUES (1, 'Italo Calvino')");
    db.execute ("INSERT INTO \"book\" VALUES (1, 'Cosmicomics', 1)");
    vesk::sqlite::save_schema_version (db, "", 1, false);
  }
}

int
main ()
{
  namespace m = vesk::mapping;

  // A new database gets the current schema, its version row at 2.
  vesk::sqlite::database fresh (":memory:");
  {
    vesk::transaction t (fresh.begin ());
    vesk::schema_catalog::migrate (fresh);
    std::cout << "created at version " << fresh.schema_version () << '\n';
    t.commit ();
  }

  // A release-1 database is migrated: ADD COLUMN, the data migration, the
  // version row.
  vesk::sqlite::database old (":memory:");
  {
    vesk::transaction t (old.begin ());
    shelf::create_release_1 (old);
    vesk::schema_catalog::migrate (old);
    std::cout << "migrated to version " << old.schema_version () << ": "
              << m::load<shelf::book> (old, 1)->description << '\n';
    t.commit ();
  }

  // In CI: a database migrated from release 1 against a fresh one.
  vesk::sqlite::database migrated (":memory:"), created (":memory:");
  {
    vesk::transaction t (migrated.begin ());
    shelf::create_release_1 (migrated);
    t.commit ();
  }
  std::vector<m::difference> d (
    m::check_migrations<shelf::schema, vesk::sqlite::mapping_traits> (
      migrated, created));
  for (const m::difference& x: d)
    std::cout << x.text () << '\n';
  std::cout << d.size () << " differences\n";
  return d.empty () ? 0 : 1;
}
