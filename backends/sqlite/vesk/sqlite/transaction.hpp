// A transaction on an SQLite connection.
//
//   vesk::transaction t (db.begin_immediate ());  // BEGIN IMMEDIATE
//   ...
//   t.commit ();                                   // COMMIT
//
// The implementation holds a reference to its connection, so a pooled
// connection goes back to its pool only when the handle lets the
// implementation go. A database's transaction takes its connection from the
// factory when it starts, not when it is made: the handle deletes the
// implementation it replaces before it starts the new one, so
// t.reset (db.begin ()) gives the previous connection back first and needs
// only one connection of a pool. Used by the one thread in which its handle
// is current.
#ifndef VESK_SQLITE_TRANSACTION_HPP
#define VESK_SQLITE_TRANSACTION_HPP

#include <vesk/details/shared-ptr.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/details/export.hpp>
#include <vesk/sqlite/forward.hpp>

namespace vesk
{
  namespace sqlite
  {
    class VESK_SQLITE_EXPORT transaction_impl: public vesk::transaction_impl
    {
    public:
      // How BEGIN takes its locks: DEFERRED, IMMEDIATE or EXCLUSIVE.
      enum lock
      {
        deferred,
        immediate,
        exclusive
      };

      // Takes over the reference that c carries.
      transaction_impl (details::shared_ptr<sqlite::connection> c, lock l);

      // A transaction of db (database::begin and its kin): start () takes
      // its connection from db's factory. Until then connection () must not
      // be called.
      transaction_impl (sqlite::database& db, lock l);

      ~transaction_impl () override;

      // BEGIN, first taking a connection from the factory when the
      // implementation has none (what connect () throws passes out:
      // vesk::timeout from a full pool); on failure (vesk::timeout when
      // another connection holds the lock) no transaction is open.
      void
      start () override;

      // Invalidates the connection's results, then COMMIT. When COMMIT fails
      // (vesk::timeout while readers hold the database, a deferred foreign
      // key violation) the transaction is rolled back before the error is
      // thrown, so the connection is never left inside a transaction.
      void
      commit () override;

      // Invalidates the connection's results, then ROLLBACK, unless SQLite
      // has already rolled the transaction back itself (after some errors it
      // does).
      void
      rollback () override;

      using vesk::transaction_impl::connection;

      sqlite::connection&
      connection ();

      lock
      lock_type () const {return lock_;}

    private:
      // Keeps the connection alive (and out of its pool) while the
      // transaction lives; the core's connection_ points at the same one.
      details::shared_ptr<sqlite::connection> held_connection_;
      lock lock_;
    };
  }
}

#endif // VESK_SQLITE_TRANSACTION_HPP
