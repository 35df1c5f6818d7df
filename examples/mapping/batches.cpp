// Relations read in batches on the mapping layer: thirty books by three
// authors, each author with a container, read by one query in three
// statements (the books, their authors, the authors' prizes) counted by a
// tracer, on an in-memory SQLite database. The README's section "Mapping a
// class" shows this program.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <vesk/mapping.hpp>
#include <vesk/tracer.hpp>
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
    std::vector<std::string> prizes;
  };

  struct book
  {
    std::int64_t id = 0;
    std::string title;
    std::shared_ptr<shelf::author> author; // read in batches
    m::lazy_ptr<shelf::author> editor;     // stays lazy
  };

  constexpr auto
  vesk_mapping (const author*)
  {
    return m::table<author> ("author",
      m::id (&author::id, "id"),
      m::column (&author::name, "name"),
      m::container (&author::prizes, "author_prizes"));
  }

  constexpr auto
  vesk_mapping (const book*)
  {
    return m::table<book> ("book",
      m::id (&book::id, "id"),
      m::column (&book::title, "title"),
      m::to_one (&book::author, "author"),
      m::to_one (&book::editor, "editor"));
  }

  // Counts the statements run.
  struct counter: vesk::tracer
  {
    void
    execute (vesk::connection&, const char*) override {++statements;}

    std::size_t statements = 0;
  };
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
                "\"name\" TEXT NOT NULL)");
    db.execute ("CREATE TABLE \"author_prizes\" (\"object_id\" INTEGER NOT "
                "NULL, \"index\" INTEGER NOT NULL, \"value\" TEXT NOT NULL, "
                "PRIMARY KEY (\"object_id\", \"index\"))");
    db.execute ("CREATE TABLE \"book\" (\"id\" INTEGER PRIMARY KEY, "
                "\"title\" TEXT NOT NULL, \"author\" INTEGER NULL, "
                "\"editor\" INTEGER NULL)");

    const char* names[] = {"Italo Calvino", "Jorge Luis Borges",
                           "Ursula K. Le Guin"};
    std::vector<std::shared_ptr<author>> authors;
    for (const char* n: names)
    {
      authors.push_back (std::make_shared<author> ());
      authors.back ()->name = n;
      authors.back ()->prizes = {"a prize"};
      m::persist (db, authors.back ());
    }
    for (int i (0); i != 30; ++i)
    {
      book b;
      b.title = "Book " + std::to_string (i + 1);
      b.author = authors[i % 3];
      b.editor = authors[(i + 1) % 3];
      m::persist (db, b);
    }
    t.commit ();
  }

  vesk::transaction t (db.begin ());
  shelf::counter c;
  db.tracer (c);

  // Three statements for thirty books: theirs, one for the authors
  // (WHERE "author"."id" IN (?, ?, ?, ?)), one for the authors' prizes.
  std::vector<std::shared_ptr<book>> books (m::query<book> (db));
  std::cout << books.size () << " books, " << c.statements
            << " statements\n";

  // Books by one author share its object; the editors are not read yet.
  std::cout << std::boolalpha << books[0]->author->name << ", "
            << books[0]->author->prizes.size () << " prize; shared: "
            << (books[0]->author == books[3]->author) << "; editor loaded: "
            << books[0]->editor.loaded () << '\n';
  t.commit ();
  db.tracer (nullptr);
}
