// Write-behind on the mapping layer: a transaction's writes held and run
// as one pipeline at m::flush, at the next read and at the commit, and a
// failure reported for its object. The program is the same on every
// backend; on PostgreSQL the writes are held, on this in-memory SQLite
// database they run at once, with the same outcomes. The README's
// "Write-behind" shows this program.
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include <vesk/exceptions.hpp>
#include <vesk/mapping.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/mapping.hpp>

namespace library
{
  struct shelf
  {
    std::int64_t id = 0; // set by the application
    std::string room;
    int books = 0;
  };

  namespace m = vesk::mapping;

  constexpr auto
  vesk_mapping (const shelf*)
  {
    return m::table<shelf> ("shelf",
      m::id (&shelf::id, "id"),
      m::column (&shelf::room, "room"),
      m::column (&shelf::books, "books"));
  }
}

int
main ()
{
  namespace m = vesk::mapping;
  using library::shelf;

  vesk::sqlite::database db (":memory:");
  {
    vesk::transaction t (db.begin ());
    db.execute ("CREATE TABLE \"shelf\" (\"id\" INTEGER PRIMARY KEY, "
                "\"room\" TEXT NOT NULL, \"books\" INTEGER NOT NULL)");
    t.commit ();
  }

  // Writes held, run as one pipeline.
  {
    vesk::transaction t (db.begin ());
    m::write_behind (db);
    for (std::int64_t i (1); i <= 100; ++i)
    {
      shelf s;
      s.id = i;
      s.room = i <= 50 ? "north" : "south";
      s.books = 10;
      m::persist (db, s);                   // held
    }
    shelf s1 (*m::load<shelf> (db, std::int64_t (1))); // ran them first
    s1.books = 12;
    m::update (db, s1);                     // held
    m::erase<shelf> (db, std::int64_t (100));
    t.commit ();                            // runs them, then commits
  }

  // A failure is reported for its object, where the held writes run.
  {
    vesk::transaction t (db.begin ());
    m::write_behind (db);
    shelf gone;
    gone.id = 100;
    gone.room = "south";
    try
    {
      m::update (db, gone);                 // no such row
      m::flush (db);
    }
    catch (const vesk::object_not_persistent& e)
    {
      std::cout << "not stored: " << e.what () << '\n';
    }
    t.rollback ();
  }

  vesk::transaction t (db.begin ());
  std::cout << "shelves: " << m::count<shelf> (db)
            << ", shelf 1 holds " << m::load<shelf> (db, std::int64_t (1))->books
            << '\n';
  t.commit ();
}
