// Projections, aggregates, views and native SQL on the mapping layer: the
// books of a small shelf read as chosen columns, counted per author, through
// a view and through a query written by hand, on SQLite. The README's
// section "Mapping a class" shows this program.
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <vesk/mapping.hpp>
#include <vesk/mapping-schema.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/mapping.hpp>

namespace shelf
{
  namespace m = vesk::mapping;

  struct author
  {
    std::int64_t id = 0;
    std::string name;
  };

  struct book
  {
    std::int64_t id = 0;
    std::string title;
    m::lazy_ptr<shelf::author> author;
    int year = 0;
  };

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
      m::column (&book::year, "year"));
  }

  // A view: the books of each author since 1900.
  struct author_stats
  {
    std::string name;
    long books = 0;
    std::optional<int> first;
  };

  constexpr auto
  vesk_mapping (const author_stats*)
  {
    return m::view<author_stats> ("author_stats",
      m::column (&author_stats::name, "name",
                 m::q<&book::author, &author::name>),
      m::column (&author_stats::books, "books", m::count ()),
      m::column (&author_stats::first, "first", m::min (m::q<&book::year>)),
      m::where ([] {return m::q<&book::year> > 1900;}),
      m::group_by (m::q<&book::author, &author::name>));
  }
}

namespace
{
  namespace m = vesk::mapping;
  using namespace shelf;

  typedef m::details::ddl<author, vesk::sqlite::mapping_traits> author_ddl;
  typedef m::details::ddl<book, vesk::sqlite::mapping_traits> book_ddl;

  void
  fill (vesk::sqlite::database& db)
  {
    db.execute (author_ddl::create_table ());
    db.execute (book_ddl::create_table ());
    auto calvino (std::make_shared<author> ());
    calvino->name = "Italo Calvino";
    auto borges (std::make_shared<author> ());
    borges->name = "Jorge Luis Borges";
    m::persist (db, *calvino);
    m::persist (db, *borges);
    struct
    {
      const char* title;
      std::shared_ptr<author> by;
      int year;
    } books[] = {{"Invisible Cities", calvino, 1972},
                 {"The Baron in the Trees", calvino, 1957},
                 {"Ficciones", borges, 1944}};
    for (const auto& x: books)
    {
      book b;
      b.title = x.title;
      b.author = x.by;
      b.year = x.year;
      m::persist (db, b);
    }
  }
}

int
main ()
{
  vesk::sqlite::database db (":memory:");
  vesk::transaction t (db.begin ());
  fill (db);

  // Two columns, one through the relation (its JOIN kept), of the books
  // after 1950.
  std::vector<std::tuple<std::string, std::string>> titles (
    m::select<std::tuple<std::string, std::string>> (
      db, m::q<&book::title>, m::q<&book::author, &author::name>,
      m::q<&book::year> > 1950));

  // The books per author, of the authors with more than one.
  std::vector<std::tuple<std::string, long>> per_author (
    m::select<std::tuple<std::string, long>> (
      db, m::q<&book::author, &author::name>, m::count (),
      m::group_by (m::q<&book::author, &author::name>),
      m::having (m::count () > 1)));

  // An aggregate over no rows is NULL, a count 0.
  std::vector<std::tuple<long, std::optional<double>>> none (
    m::select<std::tuple<long, std::optional<double>>> (
      db, m::count (), m::avg (m::q<&book::year>),
      m::q<&book::year> > 2000));

  // A view, queried like a table.
  std::vector<std::shared_ptr<author_stats>> stats (
    m::query<author_stats> (db, m::q<&author_stats::books> >= 1));

  // Native SQL into objects, its parameter bound at the marker.
  std::vector<std::shared_ptr<book>> old (m::query<book> (
    db, "SELECT \"id\", \"title\", \"author\", \"year\" FROM \"book\" "
        "WHERE \"year\" < ?", 1950));
  t.commit ();

  for (const auto& x: titles)
    std::cout << std::get<0> (x) << " by " << std::get<1> (x) << '\n';
  for (const auto& x: per_author)
    std::cout << std::get<0> (x) << ": " << std::get<1> (x) << " books\n";
  std::cout << "after 2000: " << std::get<0> (none[0]) << " books, "
            << (std::get<1> (none[0]) ? "an" : "no") << " average year\n";
  for (const auto& x: stats)
    std::cout << x->name << " from " << x->first.value_or (0) << '\n';
  std::cout << "before 1950: " << old.size () << " book, "
            << old[0]->title << '\n';
}
