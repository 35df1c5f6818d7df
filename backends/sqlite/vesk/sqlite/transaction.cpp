#include <vesk/sqlite/transaction.hpp>

#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/database.hpp>

namespace vesk
{
  namespace sqlite
  {
    transaction_impl::
    transaction_impl (details::shared_ptr<sqlite::connection> c, lock l)
        : vesk::transaction_impl (c->database (), *c),
          connection_ (std::move (c)),
          lock_ (l)
    {
    }

    transaction_impl::
    ~transaction_impl ()
    {
    }

    sqlite::connection& transaction_impl::
    connection ()
    {
      return *connection_;
    }

    void transaction_impl::
    start ()
    {
      connection_->execute (
        lock_ == immediate   ? sqlite::connection::control_begin_immediate
        : lock_ == exclusive ? sqlite::connection::control_begin_exclusive
                             : sqlite::connection::control_begin);
    }

    void transaction_impl::
    commit ()
    {
      // Open results would hold read locks that keep COMMIT from finishing.
      connection_->invalidate_results ();

      try
      {
        connection_->execute (sqlite::connection::control_commit);
      }
      catch (...)
      {
        if (!sqlite3_get_autocommit (connection_->handle ()))
        {
          try
          {
            connection_->execute (sqlite::connection::control_rollback);
          }
          catch (...)
          {
            // The commit's error is the one to report.
          }
        }
        throw;
      }
    }

    void transaction_impl::
    rollback ()
    {
      connection_->invalidate_results ();

      if (!sqlite3_get_autocommit (connection_->handle ()))
        connection_->execute (sqlite::connection::control_rollback);
    }
  }
}
