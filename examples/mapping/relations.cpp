// Relations to many objects on the mapping layer: an author's books, the
// inverse of each book's relation to its author, read for all the authors
// of a query in one statement, and a book's genres through a link table,
// on an in-memory SQLite database. The README's section "Mapping a class"
// shows this program.
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <vesk/mapping.hpp>
#include <vesk/mapping/schema.hpp>
#include <vesk/schema-catalog.hpp>
#include <vesk/session.hpp>
#include <vesk/tracer.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/mapping.hpp>

namespace shelf
{
  namespace m = vesk::mapping;

  struct book;
  struct genre;

  struct author
  {
    std::int64_t id = 0;
    std::string name;
    m::lazy_many<book> books; // nothing stored: the books whose author
                              // is this one, read on first access
  };

  struct book
  {
    std::int64_t id = 0;
    std::string title;
    int year = 0;
    std::shared_ptr<shelf::author> author;
    m::lazy_many<genre> genres; // a row of book_genre per genre
  };

  struct genre
  {
    std::int64_t id = 0;
    std::string name;
    m::lazy_many<book> books; // the same rows, read from this side
  };

  constexpr auto
  vesk_mapping (const author*)
  {
    return m::table<author> ("author",
      m::id (&author::id, "id"),
      m::column (&author::name, "name"),
      m::to_many (&author::books, &book::author).order_by (&book::year)
        .restrict ());
  }

  constexpr auto
  vesk_mapping (const book*)
  {
    return m::table<book> ("book",
      m::id (&book::id, "id"),
      m::column (&book::title, "title"),
      m::column (&book::year, "year"),
      m::to_one (&book::author, "author"),
      m::many_to_many (&book::genres, "book_genre")
        .columns ("book", "genre"));
  }

  constexpr auto
  vesk_mapping (const genre*)
  {
    return m::table<genre> ("genre",
      m::id (&genre::id, "id"),
      m::column (&genre::name, "name"),
      m::many_to_many (&genre::books, "book_genre")
        .columns ("genre", "book").read_only ());
  }

  struct schema
  {
    static constexpr const char* name = "";
    typedef m::classes<author, book, genre> classes;
    static constexpr std::size_t base = 1, current = 1;
  };

  const m::schema_entries<schema, vesk::sqlite::mapping_traits> entries;
}

namespace
{
  namespace m = vesk::mapping;
  using shelf::author;
  using shelf::book;
  using shelf::genre;

  // Keeps the texts of the statements run.
  struct statements: vesk::tracer
  {
    void
    execute (vesk::connection&, const char* text) override
    {
      std::string s (text);
      if (s.compare (0, 5, "BEGIN") != 0 && s != "COMMIT")
        texts.push_back (s);
    }

    std::vector<std::string> texts;
  };

  void
  print (const std::vector<std::shared_ptr<author>>& authors)
  {
    for (const std::shared_ptr<author>& a: authors)
    {
      std::cout << a->name << ':';
      for (const std::shared_ptr<book>& b: a->books.load ())
        std::cout << ' ' << b->title << " (" << b->year << ')';
      std::cout << '\n';
    }
  }
}

int
main ()
{
  vesk::sqlite::database db (":memory:");
  {
    vesk::transaction t (db.begin ());
    vesk::schema_catalog::create_schema (db, "", false);
    for (const char* n: {"Italo Calvino", "Jorge Luis Borges"})
    {
      author a;
      a.name = n;
      m::persist (db, a);
    }
    for (const char* n: {"novel", "fable"})
    {
      genre g;
      g.name = n;
      m::persist (db, g);
    }
    struct
    {
      const char* title;
      int year;
      std::int64_t author;
    } books[] = {{"Invisible Cities", 1972, 1},
                 {"Ficciones", 1944, 2},
                 {"The Baron in the Trees", 1957, 1}};
    for (const auto& x: books)
    {
      book b;
      b.title = x.title;
      b.year = x.year;
      b.author = m::load<author> (db, x.author);
      b.genres = {m::load<genre> (db, 1)}; // one INSERT into book_genre
      m::persist (db, b);
    }
    t.commit ();
  }

  statements log;
  db.tracer (log);

  vesk::transaction t (db.begin ());
  std::vector<std::shared_ptr<author>> authors (m::query<author> (db));
  print (authors); // the first books.load () reads every author's books
  std::cout << log.texts.size () << " statements:\n";
  for (const std::string& s: log.texts)
    std::cout << "  " << s << '\n';

  // In a session: a collection read after a book was persisted has it; one
  // read before keeps what it read until its owner is reloaded.
  {
    vesk::session s;
    std::shared_ptr<author> a (m::load<author> (db, 1));
    std::size_t before (a->books.load ().size ());
    book b;
    b.title = "Mr Palomar";
    b.year = 1983;
    b.author = a;
    m::persist (db, b);
    std::size_t kept (a->books.get ().size ());
    m::reload (db, *a);
    std::cout << a->name << ": " << before << " books, " << kept
              << " after the persist, " << a->books.load ().size ()
              << " after the reload\n";
    a->books.clear (); // the books point back to the author
  }

  // The genres as a set of ids: adding one writes one row.
  std::shared_ptr<book> b (m::load<book> (db, 3));
  std::shared_ptr<genre> fable (m::load<genre> (db, 2));
  b->genres.load ();
  b->genres.get ().push_back (fable);
  log.texts.clear ();
  m::update (db, *b); // INSERT INTO "book_genre" ("book", "genre")
                      // VALUES (?, ?)
  std::cout << log.texts.size () << " statements: " << log.texts.back ()
            << '\n';
  std::cout << fable->name << ':';
  for (const std::shared_ptr<book>& x: fable->books.load ())
    std::cout << ' ' << x->title;
  std::cout << '\n';

  // The relation restricts: an author with books is not erased.
  try
  {
    m::erase<author> (db, 1);
  }
  catch (const m::erase_restricted& x)
  {
    std::cout << x.what () << '\n'; // (table "author", id 1: rows of
                                     // table "book" refer to it through
                                     // "author")
  }
  t.commit ();
  db.tracer (nullptr);

  for (const std::shared_ptr<author>& a: authors)
    a->books.clear ();
}
