// Writes without a read first on the mapping layer: a setting upserted, a
// reader registered unless present, and every overdue loan closed by one
// UPDATE while the session holds one of them, on an in-memory SQLite
// database. The README's "Upserts" and "Changes by condition" show this
// program.
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <vesk/mapping.hpp>
#include <vesk/session.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/mapping.hpp>

namespace library
{
  struct setting
  {
    std::string name; // the application's own id
    std::string value;
  };

  struct reader
  {
    std::int64_t card = 0;
    std::string name;
  };

  struct loan
  {
    std::int64_t id = 0;
    std::int64_t card = 0;
    int due = 0; // the day it is due back
    bool closed = false;
    std::optional<int> fee;
  };

  namespace m = vesk::mapping;

  constexpr auto
  vesk_mapping (const setting*)
  {
    return m::table<setting> ("setting",
      m::id (&setting::name, "name").assigned (),
      m::column (&setting::value, "value"));
  }

  constexpr auto
  vesk_mapping (const reader*)
  {
    return m::table<reader> ("reader",
      m::id (&reader::card, "card").assigned (),
      m::column (&reader::name, "name"));
  }

  constexpr auto
  vesk_mapping (const loan*)
  {
    return m::table<loan> ("loan",
      m::id (&loan::id, "id"),
      m::column (&loan::card, "card"),
      m::column (&loan::due, "due"),
      m::column (&loan::closed, "closed"),
      m::column (&loan::fee, "fee"));
  }
}

int
main ()
{
  namespace m = vesk::mapping;
  using library::loan;
  using library::reader;
  using library::setting;

  vesk::sqlite::database db (":memory:");
  vesk::transaction t (db.begin ());
  db.execute ("CREATE TABLE \"setting\" (\"name\" TEXT PRIMARY KEY, "
              "\"value\" TEXT NOT NULL)");
  db.execute ("CREATE TABLE \"reader\" (\"card\" INTEGER PRIMARY KEY, "
              "\"name\" TEXT NOT NULL)");
  db.execute ("CREATE TABLE \"loan\" (\"id\" INTEGER PRIMARY KEY, \"card\" "
              "INTEGER NOT NULL, \"due\" INTEGER NOT NULL, \"closed\" "
              "INTEGER NOT NULL, \"fee\" INTEGER)");

  setting theme {"theme", "light"};
  m::upsert (db, theme); // inserted
  theme.value = "dark";
  m::upsert (db, theme); // INSERT ... ON CONFLICT ("name") DO UPDATE
                         // SET "value"=excluded."value"
  std::cout << "theme: " << m::load<setting> (db, "theme")->value << '\n';

  reader ann {1001, "Ann"};
  bool added (m::try_persist (db, ann));  // true: card 1001 is new
  reader again {1001, "Ann B."};
  bool twice (m::try_persist (db, again)); // false: left as it was
  std::cout << "registered: " << added << ' ' << twice << '\n';

  for (int due: {3, 5, 9})
  {
    loan l;
    l.card = ann.card;
    l.due = due;
    m::persist (db, l);
  }

  vesk::session s;
  std::shared_ptr<loan> held (m::load<loan> (db, 1));
  int today (6);
  std::size_t closed (m::update_query<loan> (
    db, m::set (m::q<&loan::closed>, true), m::set (m::q<&loan::fee>, 2),
    m::q<&loan::due> < today && m::q<&loan::closed> == false));
  std::cout << "closed: " << closed << '\n';    // 2
  std::cout << "held: " << held->closed << '\n'; // 0: as it was read
  m::load<loan> (db, 1);                         // held reads its row again
  std::cout << "loaded: " << held->closed << ", fee " << *held->fee << '\n';
  t.commit ();
}
