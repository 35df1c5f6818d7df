// Write-behind: the writes of a transaction held and sent as one pipeline.
//
//   vesk::transaction t (db.begin ());
//   m::write_behind (db);       // for this transaction
//   for (author& a: authors)
//     m::persist (db, a);       // held
//   m::flush (db);              // one round trip; the failures thrown here
//   t.commit ();                // would have run them too
//
// On a backend with a statement queue (PostgreSQL), m::write_behind (db)
// makes the calling thread's current transaction on db hold these writes
// instead of running them at once: a persist of an object whose id is set,
// an update and an erase (by id or by object), of a class whose id is an
// integer and that has no version, no section and no container and is in
// no hierarchy, outside a session. Every other write runs at once, as without write-behind. The
// held writes run, in the order they were made, as one pipeline before
// whatever the connection sends next: any read (of the layer or through
// the core by hand), a write that runs at once, m::flush (db), or the
// COMMIT. A read therefore always sees them, and nothing is reordered
// across it.
//
// Their failures are thrown where they run (the statement that made them
// run is not sent then): the layer's own exception of the object alone
// when one failed (vesk::object_already_persistent for a persist whose id
// exists, vesk::object_not_persistent for an update or erase that found no
// row, the backend's for a statement that the server refused), else
// vesk::multiple_exceptions with each failure at its write's position
// among the writes held since the last run. A statement that the server
// refuses aborts the transaction: the writes held after it are not
// applied. A commit whose held writes fail rolls back and throws their
// failure: nothing is committed. A rollback drops the held writes.
//
// An id that the database assigns is never held back (such a persist runs
// at once, after the held writes): it is in the object when persist
// returns, as without write-behind. Write-behind ends with the transaction.
// On SQLite both calls do nothing: every write runs at once.
#ifndef VESK_MAPPING_WRITE_BEHIND_HPP
#define VESK_MAPPING_WRITE_BEHIND_HPP

#include <memory>

#include <vesk/transaction.hpp>

#include <vesk/mapping/details/write-behind.hpp>
#include <vesk/mapping/traits.hpp>

namespace vesk
{
  namespace mapping
  {
    // Turns write-behind on for the calling thread's current transaction
    // on db (vesk::not_in_transaction without one); a second call does
    // nothing.
    template <class DB>
    void
    write_behind (DB& db)
    {
      typedef typename traits_of<DB>::type Tr;
      if constexpr (details::has_statement_queue<Tr>::value)
      {
        typedef details::write_behind_state<Tr> state;
        vesk::transaction& t (vesk::transaction::current ());
        typename Tr::connection_type& c (Tr::connection (db));
        if (state::of (c) != nullptr)
          return;

        std::unique_ptr<state> s (new state (c));
        t.callback_register (&state::ended, s.get ());
        state::current () = s.release ();
      }
      else
        static_cast<void> (db);
    }

    // Runs the writes held on db's connection now, throwing their failures
    // as above; does nothing when none is held.
    template <class DB>
    void
    flush (DB& db)
    {
      typedef typename traits_of<DB>::type Tr;
      if constexpr (details::has_statement_queue<Tr>::value)
        Tr::connection (db).flush_held ();
      else
        static_cast<void> (db);
    }
  }
}

#endif // VESK_MAPPING_WRITE_BEHIND_HPP
