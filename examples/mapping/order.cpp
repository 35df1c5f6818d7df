// Order and pages on the mapping layer: a list sorted by year and read
// page by page after the last row's key, while rows arrive, and a page
// sorted through a relation, on an in-memory SQLite database. The README's
// "Order and pages" shows this program.
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vesk/mapping.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/mapping.hpp>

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
    int year = 0;
    std::optional<int> rating; // NULL: not rated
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
      m::column (&book::year, "year"),
      m::column (&book::rating, "rating"));
  }
}

namespace
{
  namespace m = vesk::mapping;
  using shelf::author;
  using shelf::book;

  void
  add (vesk::sqlite::database& db, const std::shared_ptr<author>& a,
       const char* title, int year, std::optional<int> rating = {})
  {
    book b;
    b.title = title;
    b.author = a;
    b.year = year;
    b.rating = rating;
    m::persist (db, b);
  }

  void
  print (const char* what, const std::vector<std::shared_ptr<book>>& page)
  {
    std::cout << what << ':';
    for (const auto& b: page)
      std::cout << ' ' << b->title << " (" << b->year << ')';
    std::cout << '\n';
  }
}

int
main ()
{
  vesk::sqlite::database db (":memory:");
  vesk::transaction t (db.begin ());
  db.execute ("CREATE TABLE \"author\" (\"id\" INTEGER PRIMARY KEY, "
              "\"name\" TEXT NOT NULL)");
  db.execute ("CREATE TABLE \"book\" (\"id\" INTEGER PRIMARY KEY, "
              "\"title\" TEXT NOT NULL, \"author\" INTEGER REFERENCES "
              "\"author\" (\"id\"), \"year\" INTEGER NOT NULL, "
              "\"rating\" INTEGER)");
  db.execute ("CREATE INDEX \"book_by_year\" ON \"book\" (\"year\" DESC, "
              "\"id\")");

  auto calvino (std::make_shared<author> ());
  calvino->name = "Italo Calvino";
  auto borges (std::make_shared<author> ());
  borges->name = "Jorge Luis Borges";
  m::persist (db, *calvino);
  m::persist (db, *borges);
  add (db, calvino, "Invisible Cities", 1972, 5);
  add (db, borges, "Ficciones", 1944, 4);
  add (db, calvino, "Mr Palomar", 1983);
  add (db, borges, "The Aleph", 1949, 5);
  add (db, calvino, "The Baron in the Trees", 1957);

  // The newest first, two at a time; the id tells apart two of one year.
  auto by_year = m::order_by (m::q<&book::year>.desc (), m::q<&book::id>);
  std::vector<std::shared_ptr<book>> page (
    m::query<book> (db, m::q<&book::year> > 1900, by_year, m::limit (2)));
  print ("first page", page);

  // A row arrives before the last one's key: an offset of 2 would show
  // Invisible Cities again. The rows after the key are the next page.
  add (db, calvino, "If on a winter's night a traveller", 1979);
  const book& last (*page.back ());
  page = m::query<book> (db, m::q<&book::year> > 1900,
                         m::keyset (by_year, last.year, last.id),
                         m::limit (2));
  print ("next page", page);

  // By the author's name (the query keeps the JOIN), the best rated first
  // and the unrated last: the three after the first two.
  page = m::query<book> (db,
                         m::order_by (m::q<&book::author, &author::name>,
                                      m::q<&book::rating>.desc ().nulls_last (),
                                      m::q<&book::title>),
                         m::limit (3), m::offset (2));
  print ("by author", page);
  t.commit ();
}
