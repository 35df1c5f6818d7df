// Keys, indexes and checks in a declaration: the schema that creation
// writes from them, a duplicate that the database refuses, and a migration
// whose forgotten index check_migrations names, on in-memory SQLite
// databases. The README's "Keys and indexes" shows this program.
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <vesk/exceptions.hpp>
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
    std::string isbn;
    std::string title;
    std::shared_ptr<shelf::author> author;
    int year = 0;
  };

  namespace m = vesk::mapping;

  constexpr auto
  vesk_mapping (const author*)
  {
    return m::table<author> ("author",
      m::id (&author::id, "id"),
      m::column (&author::name, "name").unique ());
  }

  constexpr auto
  vesk_mapping (const book*)
  {
    return m::table<book> ("book",
      m::id (&book::id, "id"),
      m::column (&book::isbn, "isbn").unique (),  // index book_isbn_key
      m::column (&book::title, "title"),
      m::to_one (&book::author, "author"),        // index book_author_idx
      m::column (&book::year, "year").check ("\"year\" > 0"),
      m::index ("book_by_year", m::asc (&book::year), m::desc (&book::title)),
      m::unique (&book::title, &book::author));   // index book_title_author_key
  }

  struct schema
  {
    static constexpr const char* name = "";
    typedef m::classes<author, book> classes;
    static constexpr std::size_t base = 1, current = 2;

    // Release 1 had every key but book_by_year.
    static void
    migrate (m::step& s)
    {
      if (s.version () == 2)
        s.pre (m::add_index<book> ("book_by_year"));
    }
  };

  // The same history with the step forgotten.
  struct forgetful_schema
  {
    static constexpr const char* name = "forgetful";
    typedef m::classes<author, book> classes;
    static constexpr std::size_t base = 1, current = 2;
  };

  const m::schema_entries<schema, vesk::sqlite::mapping_traits> entries;
  const m::schema_entries<forgetful_schema, vesk::sqlite::mapping_traits>
    forgetful_entries;

  // Release 1's schema: the current one without book_by_year.
  void
  create_release_1 (vesk::database& db, const std::string& name)
  {
    vesk::transaction t (db.begin ());
    vesk::schema_catalog::create_schema (db, name, false);
    db.execute ("DROP INDEX \"book_by_year\"");
    vesk::sqlite::save_schema_version (db, name, 1, false);
    t.commit ();
  }
}

int
main ()
{
  namespace m = vesk::mapping;
  typedef vesk::sqlite::mapping_traits traits;

  vesk::sqlite::database db (":memory:");
  {
    vesk::transaction t (db.begin ());
    vesk::schema_catalog::create_schema (db);
    for (const m::table_structure& x:
         traits::describe_schema<m::schema_structure> (db).tables)
      for (const m::index_structure& i: x.indexes)
        std::cout << x.name << ": " << i.name << '\n';

    shelf::book b;
    b.isbn = "978-0-15-645380-6";
    b.title = "Invisible Cities";
    b.year = 1972;
    m::persist (db, b);
    t.commit ();
  }

  // The same ISBN again: the unique index refuses it.
  try
  {
    vesk::transaction t (db.begin ());
    shelf::book c;
    c.isbn = "978-0-15-645380-6";
    c.title = "Cosmicomics";
    c.year = 1965;
    m::persist (db, c);
    t.commit ();
  }
  catch (const std::exception& e)
  {
    const vesk::database_error* d (vesk::database_error::of (e));
    if (d != nullptr && d->violation () == vesk::constraint_kind::unique)
      std::cout << "refused: a second book with one ISBN\n";
  }

  // The migrations with and without the step, each against a creation.
  std::size_t n (0);
  for (const char* name: {"", "forgetful"})
  {
    vesk::sqlite::database migrated (":memory:"), created (":memory:");
    shelf::create_release_1 (migrated, name);
    std::vector<m::difference> d (
      *name == '\0'
        ? m::check_migrations<shelf::schema, traits> (migrated, created)
        : m::check_migrations<shelf::forgetful_schema, traits> (migrated,
                                                                created));
    for (const m::difference& x: d)
      std::cout << x.text () << '\n';
    n += d.size ();
  }
  return n == 1 ? 0 : 1;
}
