// Mapping a class: two persistent classes declared in a few lines, and each
// operation of the mapping layer run once on an in-memory SQLite database.
// The README's section "Mapping a class" shows this program.
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vesk/exceptions.hpp>
#include <vesk/mapping.hpp>
#include <vesk/session.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/mapping.hpp>

namespace shelf
{
  struct author
  {
    std::int64_t id = 0;
    std::string name;
    std::optional<int> born; // NULL when unknown
  };

  struct book
  {
    std::int64_t id = 0;
    std::string title;
    std::shared_ptr<shelf::author> author;
    int year = 0;
    int loans = 0;
  };

  namespace m = vesk::mapping;

  constexpr auto
  vesk_mapping (const author*)
  {
    return m::table<author> ("author",
      m::id (&author::id, "id"),
      m::column (&author::name, "name"),
      m::column (&author::born, "born"));
  }

  constexpr auto
  vesk_mapping (const book*)
  {
    return m::table<book> ("book",
      m::id (&book::id, "id"),
      m::column (&book::title, "title"),
      m::to_one (&book::author, "author"),
      m::column (&book::year, "year"),
      m::column (&book::loans, "loans"));
  }
}

int
main ()
{
  namespace m = vesk::mapping;
  using shelf::author;
  using shelf::book;

  vesk::sqlite::database db (":memory:");
  {
    vesk::transaction t (db.begin ());
    db.execute ("CREATE TABLE \"author\" (\"id\" INTEGER PRIMARY KEY, "
                "\"name\" TEXT NOT NULL, \"born\" INTEGER NULL)");
    db.execute ("CREATE TABLE \"book\" (\"id\" INTEGER PRIMARY KEY, "
                "\"title\" TEXT NOT NULL, \"author\" INTEGER NULL, "
                "\"year\" INTEGER NOT NULL, \"loans\" INTEGER NOT NULL)");
    t.commit ();
  }

  // Persist: ids left at 0 are assigned by the database.
  vesk::transaction t (db.begin ());
  std::shared_ptr<author> calvino (std::make_shared<author> ());
  calvino->name = "Italo Calvino";
  calvino->born = 1923;
  m::persist (db, *calvino);

  std::vector<std::shared_ptr<book>> books;
  for (const char* title: {"Invisible Cities", "The Baron in the Trees"})
  {
    books.push_back (std::make_shared<book> ());
    books.back ()->title = title;
    books.back ()->author = calvino;
    books.back ()->year = books.size () == 1 ? 1972 : 1957;
  }
  m::persist (db, books); // bulk: failures come back as multiple_exceptions

  try
  {
    m::persist (db, *books[0]);
  }
  catch (const vesk::object_already_persistent& e)
  {
    std::cout << "persist again: " << e.what () << '\n';
  }

  // Load, find, queries and counts; in a session one object is one
  // instance, and an update writes only the columns that changed.
  {
    vesk::session s;
    std::shared_ptr<book> b (m::load<book> (db, books[0]->id));
    std::shared_ptr<book> c (m::load<book> (db, books[1]->id));
    std::cout << b->title << " by " << b->author->name
              << (b->author == c->author ? " (one shared author)\n"
                                         : " (two author copies)\n");

    b->loans++;
    m::update (db, *b); // UPDATE "book" SET "loans"=? WHERE "id"=?

    std::string who ("Italo Calvino");
    vesk::query_base q (m::q<&book::author, &author::name> == vesk::ref (who) &&
                        m::q<&book::year> < 1970);
    for (const std::shared_ptr<book>& x: m::query<book> (db, q))
      std::cout << "before 1970: " << x->title << '\n';
    std::cout << m::count<book> (db) << " books\n";
  }

  if (m::find<author> (db, 42) == nullptr)
    std::cout << "no author 42\n";

  m::reload (db, *books[0]);
  std::cout << books[0]->title << " was lent " << books[0]->loans
            << " time(s)\n";

  m::erase (db, *books[1]);
  m::erase<book> (db, books[0]->id);
  m::erase_query<author> (db, m::q<&author::born>.is_not_null ());
  std::cout << m::count<book> (db) << " books and " << m::count<author> (db)
            << " authors left\n";
  t.commit ();
}
