/*
 * Opens, commits and rolls back a transaction on one SQLite connection, handed in at construction
 * or taken from the database's factory by start. A connection must be held before commit or
 * rollback, since both dereference it unchecked. SQLite's autocommit flag, which is off while a
 * transaction is open, decides whether a ROLLBACK is still due.
 */
#include <vesk/sqlite/transaction.hpp>

#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/database.hpp>

namespace vesk
{
  namespace sqlite
  {
    // The base is initialised before the members, so c is still set when its database is read, and
    // is moved from only afterwards.
    transaction_impl::
    transaction_impl (details::shared_ptr<sqlite::connection> c, lock l)
        : vesk::transaction_impl (c->database (), *c),
          held_connection_ (std::move (c)),
          lock_ (l)
    {
    }

    transaction_impl::
    transaction_impl (sqlite::database& db, lock l)
        : vesk::transaction_impl (db), lock_ (l)
    {
    }

    transaction_impl::
    ~transaction_impl ()
    {
    }

    sqlite::connection& transaction_impl::
    connection ()
    {
      return *held_connection_;
    }

    void transaction_impl::
    start ()
    {
      if (held_connection_ == nullptr)
      {
        held_connection_ =
          static_cast<sqlite::database&> (database ()).connection ();
        // The base was built from the database alone, so its raw pointer is set here, before
        // BEGIN.
        vesk::transaction_impl::connection_ = held_connection_.get ();
      }

      held_connection_->execute (
        lock_ == immediate   ? sqlite::connection::control_begin_immediate
        : lock_ == exclusive ? sqlite::connection::control_begin_exclusive
                             : sqlite::connection::control_begin);
    }

    void transaction_impl::
    commit ()
    {
      // Open results would hold read locks that keep COMMIT from finishing.
      held_connection_->invalidate_results ();

      try
      {
        held_connection_->execute (sqlite::connection::control_commit);
      }
      catch (...)
      {
        if (!sqlite3_get_autocommit (held_connection_->handle ()))
        {
          try
          {
            held_connection_->execute (sqlite::connection::control_rollback);
          }
          catch (...)
          {
            // The commit's error is the one to report.
          }
        }
        // The inner handler has finished by now, so this rethrows the COMMIT error, not one from
        // ROLLBACK.
        throw;
      }
    }

    void transaction_impl::
    rollback ()
    {
      held_connection_->invalidate_results ();

      if (!sqlite3_get_autocommit (held_connection_->handle ()))
        held_connection_->execute (sqlite::connection::control_rollback);
    }
  }
}
