// Uses the installed library across its shared-library boundary: the
// skeleton backend (examples/skeleton-backend/) deriving from the abstract
// classes, a transaction with a callback, and an exception thrown inside the
// library and caught here.
#include <cstdio>
#include <string>
#include <vector>

#include <vesk/vesk.hpp>

#include "skeleton.hpp"

#ifdef VESK_CONSUMER_SQLITE
#  include <memory>

#  include <vesk/mapping-schema.hpp>
#  include <vesk/mapping.hpp>
#  include <vesk/sqlite/database.hpp>
#  include <vesk/sqlite/exceptions.hpp>
#  include <vesk/sqlite/mapping.hpp>

// A mapped class, through the installed headers of the mapping layer (its
// umbrella, its former schema header and the SQLite traits).
namespace shelf
{
  struct note
  {
    long long id = 0;
    std::string text;
  };

  constexpr auto
  vesk_mapping (const note*)
  {
    namespace m = vesk::mapping;
    return m::table<note> ("note", m::id (&note::id, "id"),
                           m::column (&note::text, "text"));
  }
}
#endif

#ifdef VESK_CONSUMER_PGSQL
#  include <vesk/pgsql/database.hpp>
#  include <vesk/pgsql/exceptions.hpp>
#endif

namespace
{
  void
  on_end (unsigned short event, void* key, std::size_t)
  {
    *static_cast<unsigned short*> (key) = event;
  }
}

int
main ()
{
  vesk::skeleton::database db;
  unsigned short seen (0);

  {
    vesk::transaction t (db.begin ());
    t.callback_register (&on_end, &seen);
    db.execute ("SELECT 1");
    t.commit ();
  }

  if (seen != vesk::transaction::event_commit ||
      db.journal () != std::vector<std::string> {"SELECT 1"})
    return 1;

  try
  {
    vesk::transaction::current ();
    return 1;
  }
  catch (const vesk::not_in_transaction& e)
  {
    if (std::string (e.what ()) != "operation can only be performed in transaction")
      return 1;
  }

#ifdef VESK_CONSUMER_SQLITE
  // The sqlite component: a real database, and its exception caught here
  // through the core's base class.
  {
    vesk::sqlite::database sdb (":memory:");
    vesk::transaction t (sdb.begin ());
    sdb.execute ("CREATE TABLE t (a UNIQUE); INSERT INTO t VALUES (1)");
    try
    {
      sdb.execute ("INSERT INTO t VALUES (1)");
      return 1;
    }
    catch (const vesk::database_exception& e)
    {
      if (dynamic_cast<const vesk::sqlite::database_exception*> (&e) == nullptr)
        return 1;
    }
    t.commit ();
  }
  {
    vesk::sqlite::database sdb (":memory:");
    vesk::transaction t (sdb.begin ());
    sdb.execute ("CREATE TABLE \"note\" (\"id\" INTEGER PRIMARY KEY, "
                 "\"text\" TEXT NOT NULL)");
    shelf::note n;
    n.text = "kept";
    vesk::mapping::persist (sdb, n);
    std::shared_ptr<shelf::note> x (
      vesk::mapping::load<shelf::note> (sdb, n.id));
    if (x->text != "kept")
      return 1;
    t.commit ();
  }
  std::printf ("consumer: sqlite ok\n");
#endif

#ifdef VESK_CONSUMER_PGSQL
  // The pgsql component: no server is needed to see a refused connection
  // thrown inside the library and caught here through the core's class.
  try
  {
    vesk::pgsql::database pdb ("host=/nonexistent port=1 connect_timeout=1");
    return 1;
  }
  catch (const vesk::database_exception& e)
  {
    if (dynamic_cast<const vesk::pgsql::database_exception*> (&e) == nullptr)
      return 1;
  }
  std::printf ("consumer: pgsql ok\n");
#endif

  std::printf ("consumer: ok\n");
  return 0;
}
