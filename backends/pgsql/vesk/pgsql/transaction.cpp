#include <vesk/pgsql/transaction.hpp>

#include <vesk/details/assert.hpp>
#include <vesk/exceptions.hpp>

#include <vesk/pgsql/connection-factory.hpp>
#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/database.hpp>
#include <vesk/pgsql/error.hpp>
#include <vesk/pgsql/exceptions.hpp>

namespace vesk
{
  namespace pgsql
  {
    transaction_impl::
    transaction_impl (details::shared_ptr<pgsql::connection> c,
                      isolation_level isolation,
                      bool read_only,
                      bool deferrable,
                      bool retry_begin)
        : vesk::transaction_impl (c->database (), *c),
          conn_ (std::move (c)),
          isolation_ (isolation),
          read_only_ (read_only),
          deferrable_ (deferrable),
          retry_begin_ (retry_begin),
          deferred_ (conn_->database ().deferred_begin ()),
          timeout_ (-1)
    {
    }

    transaction_impl::
    transaction_impl (pgsql::database& db,
                      isolation_level isolation,
                      bool read_only,
                      bool deferrable)
        : vesk::transaction_impl (db),
          isolation_ (isolation),
          read_only_ (read_only),
          deferrable_ (deferrable),
          retry_begin_ (true),
          deferred_ (db.deferred_begin ()),
          timeout_ (-1)
    {
    }

    transaction_impl::
    ~transaction_impl ()
    {
      if (conn_ != nullptr && timeout_.count () >= 0)
        conn_->transaction_timeout (std::chrono::milliseconds (-1));
    }

    void transaction_impl::
    timeout (std::chrono::milliseconds t)
    {
      VESK_ASSERT (t.count () >= 0);
      timeout_ = t;
      if (conn_ != nullptr)
        conn_->transaction_timeout (t);
    }

    std::chrono::milliseconds transaction_impl::
    timeout () const
    {
      if (timeout_.count () >= 0)
        return timeout_;
      pgsql::database& db (conn_ != nullptr
                             ? conn_->database ()
                             : static_cast<pgsql::database&> (
                                 const_cast<transaction_impl*> (this)
                                   ->database ()));
      return db.timeout ();
    }

    pgsql::connection& transaction_impl::
    connection ()
    {
      return *conn_;
    }

    details::shared_ptr<pgsql::connection> transaction_impl::
    take_connection ()
    {
      return static_cast<pgsql::database&> (database ()).connection ();
    }

    const char* transaction_impl::
    begin_text () const
    {
      // Every combination, so that a BEGIN builds no string.
      static const char* const texts[4][2][2] = {
        {{"BEGIN", "BEGIN DEFERRABLE"},
         {"BEGIN READ ONLY", "BEGIN READ ONLY DEFERRABLE"}},
        {{"BEGIN ISOLATION LEVEL READ COMMITTED",
          "BEGIN ISOLATION LEVEL READ COMMITTED DEFERRABLE"},
         {"BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY",
          "BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY DEFERRABLE"}},
        {{"BEGIN ISOLATION LEVEL REPEATABLE READ",
          "BEGIN ISOLATION LEVEL REPEATABLE READ DEFERRABLE"},
         {"BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY",
          "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY DEFERRABLE"}},
        {{"BEGIN ISOLATION LEVEL SERIALIZABLE",
          "BEGIN ISOLATION LEVEL SERIALIZABLE DEFERRABLE"},
         {"BEGIN ISOLATION LEVEL SERIALIZABLE READ ONLY",
          "BEGIN ISOLATION LEVEL SERIALIZABLE READ ONLY DEFERRABLE"}}};

      return texts[isolation_][read_only_ ? 1 : 0][deferrable_ ? 1 : 0];
    }

    void transaction_impl::
    start ()
    {
      const char* text (begin_text ());

      if (conn_ == nullptr)
      {
        conn_ = take_connection ();
        vesk::transaction_impl::connection_ = conn_.get ();
      }
      conn_->transaction_timeout (timeout_);

      if (deferred_)
      {
        conn_->defer_begin (text);
        return;
      }

      try
      {
        conn_->execute_control (text, true);
      }
      catch (const vesk::connection_lost&)
      {
        pgsql::database& db (conn_->database ());
        if (!retry_begin_ || !db.factory ().pooled ())
          throw;

        // Nothing of the transaction has run: a fresh connection may take
        // over. The lost one goes back to its pool, which deletes it.
        conn_ = take_connection ();
        vesk::transaction_impl::connection_ = conn_.get ();
        conn_->transaction_timeout (timeout_);
        conn_->execute_control (text, true);
      }
    }

    void transaction_impl::
    commit ()
    {
      conn_->invalidate_results ();

      // Lost before COMMIT was sent: the server rolled back.
      if (conn_->broken ())
        translate_broken (*conn_, "COMMIT");

      // Nothing ran: nothing to commit, nothing to send.
      if (conn_->begin_pending () != nullptr)
      {
        conn_->drop_begin ();
        return;
      }

      std::string tag;
      std::size_t passes (conn_->bound_passes ());
      try
      {
        tag = conn_->execute_control ("COMMIT");
      }
      catch (const vesk::connection_lost& e)
      {
        // With what libpq said about the loss.
        if (const vesk::database_error* d = vesk::database_error::of (e))
          throw vesk::reported<vesk::commit_unknown> (d->report ());
        throw vesk::commit_unknown ();
      }
      catch (const vesk::timeout& e)
      {
        // A COMMIT cancelled by the time bound may have committed before
        // the cancel came; a statement timeout rolled back.
        const vesk::database_error* d (vesk::database_error::of (e));
        if (conn_->bound_passes () == passes || d == nullptr)
          throw;
        throw vesk::reported<vesk::commit_unknown> (d->report ());
      }

      // COMMIT of a transaction that an error aborted ends it as a
      // rollback, without an error of its own.
      if (tag == "ROLLBACK")
      {
        diagnostics d;
        d.sqlstate = "25P02";
        d.message = "the transaction was aborted by an earlier error and has "
                    "been rolled back";
        d.statement = "COMMIT";
        throw database_exception (d);
      }
    }

    void transaction_impl::
    rollback ()
    {
      conn_->invalidate_results ();

      if (conn_->broken ())
        return;

      if (conn_->begin_pending () != nullptr)
      {
        conn_->drop_begin ();
        return;
      }

      try
      {
        conn_->execute_control ("ROLLBACK");
      }
      catch (const vesk::connection_lost&)
      {
        // The session ended, and the transaction with it.
      }
    }
  }
}
