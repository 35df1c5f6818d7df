// Object graphs on the mapping layer: a section loaded and updated apart, a
// change-tracking container written position by position, and relations
// loaded lazily or through the query's JOIN, on an in-memory SQLite
// database. The README's section "Mapping a class" shows this program.
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include <vesk/mapping.hpp>
#include <vesk/section.hpp>
#include <vesk/session.hpp>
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
    std::shared_ptr<shelf::author> author; // read with the query's row
    m::lazy_ptr<shelf::author> editor;     // loaded on demand

    vesk::section details;                 // loaded and updated apart
    std::string description;               // in details

    m::vector<std::string> tags;           // written position by position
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
      m::to_one (&book::author, "author").joined (),
      m::to_one (&book::editor, "editor"),
      m::section (&book::details,
        m::column (&book::description, "description")),
      m::container (&book::tags, "book_tags"));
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
                "\"name\" TEXT NOT NULL)");
    db.execute ("CREATE TABLE \"book\" (\"id\" INTEGER PRIMARY KEY, "
                "\"title\" TEXT NOT NULL, \"author\" INTEGER NULL, "
                "\"editor\" INTEGER NULL, \"description\" TEXT NOT NULL)");
    db.execute ("CREATE TABLE \"book_tags\" (\"object_id\" INTEGER NOT NULL, "
                "\"index\" INTEGER NOT NULL, \"value\" TEXT NOT NULL, "
                "PRIMARY KEY (\"object_id\", \"index\"))");

    std::shared_ptr<author> calvino (std::make_shared<author> ());
    calvino->name = "Italo Calvino";
    m::persist (db, calvino);
    std::shared_ptr<author> weaver (std::make_shared<author> ());
    weaver->name = "William Weaver";
    m::persist (db, weaver);

    book b;
    b.title = "Invisible Cities";
    b.author = calvino;
    b.editor = weaver;
    b.description = "Marco Polo describes cities to Kublai Khan.";
    b.tags = {"novel", "cities"};
    m::persist (db, b); // the row, then a row per tag
    t.commit ();
  }

  vesk::transaction t (db.begin ());
  vesk::session s;

  // One statement: the authors come with the books' rows.
  for (const std::shared_ptr<book>& b: m::query<book> (db))
  {
    std::cout << b->title << " by " << b->author->name << '\n';

    // The section is not loaded with the object.
    m::load (db, *b, b->details);
    std::cout << "  " << b->description << '\n';
    b->description += " (1972)";
    m::update (db, *b, b->details); // UPDATE "book" SET "description"=? ...

    // Each change to the tags is one statement on book_tags.
    b->tags.modify (1) = "Venice";  // UPDATE of position 1
    b->tags.push_back ("classic");  // INSERT of position 2
    m::update (db, *b);             // nothing else changed: no book UPDATE

    std::cout << "  edited by " << b->editor.load ()->name << '\n';
  }

  std::shared_ptr<book> b (m::load<book> (db, 1));
  std::cout << "  tags:";
  for (const std::string& tag: b->tags)
    std::cout << ' ' << tag;
  std::cout << '\n';

  m::erase (db, *b); // its tags first
  std::cout << m::count<book> (db) << " books left\n";
  t.commit ();
}
