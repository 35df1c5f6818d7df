// A large result streamed on the mapping layer: 100,000 rows read a chunk
// at a time by m::stream, with other statements between them and a stream
// let go half-way, on an in-memory SQLite database. The README's section
// "Mapping a class" shows this program.
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include <vesk/mapping.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/mapping.hpp>

namespace shelf
{
  namespace m = vesk::mapping;

  struct loan
  {
    std::int64_t id = 0;
    int days = 0;
  };

  constexpr auto
  vesk_mapping (const loan*)
  {
    return m::table<loan> ("loan",
      m::id (&loan::id, "id"),
      m::column (&loan::days, "days"));
  }
}

int
main ()
{
  namespace m = vesk::mapping;
  using shelf::loan;

  vesk::sqlite::database db (":memory:");
  {
    vesk::transaction t (db.begin ());
    db.execute ("CREATE TABLE \"loan\" (\"id\" INTEGER PRIMARY KEY, "
                "\"days\" INTEGER NOT NULL)");
    db.execute ("INSERT INTO \"loan\" WITH RECURSIVE \"n\" (\"i\") AS "
                "(SELECT 1 UNION ALL SELECT \"i\" + 1 FROM \"n\" WHERE \"i\" "
                "< 100000) SELECT \"i\", \"i\" % 30 FROM \"n\"");
    t.commit ();
  }

  vesk::transaction t (db.begin ());

  // At most 256 rows held at a time, whatever the result's size.
  long long rows (0), days (0);
  for (const std::shared_ptr<loan>& l: m::stream<loan> (db))
  {
    ++rows;
    days += l->days;
  }
  std::cout << rows << " loans, " << days << " days\n";

  // Other statements run while a stream is open; one let go half-way
  // stops its query.
  for (const std::shared_ptr<loan>& l:
       m::stream<loan> (db, m::q<&loan::days> > 28))
  {
    if (l->id > 1000)
      break;
    m::erase (db, *l);
  }
  std::cout << m::count<loan> (db) << " loans left\n";
  t.commit ();
}
