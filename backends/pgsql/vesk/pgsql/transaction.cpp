#include <vesk/pgsql/transaction.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vesk/details/assert.hpp>
#include <vesk/exceptions.hpp>
#include <vesk/tracer.hpp>

#include <vesk/pgsql/connection-factory.hpp>
#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/database.hpp>
#include <vesk/pgsql/details/pipeline.hpp>
#include <vesk/pgsql/details/wait.hpp>
#include <vesk/pgsql/error.hpp>
#include <vesk/pgsql/exceptions.hpp>

namespace vesk
{
  namespace pgsql
  {
    namespace
    {
      // COMMIT of an open transaction, with the transaction's id asked
      // for in the same round trip: both in one pipeline, and a flush
      // request between them, so that the server sends the id before it
      // runs the COMMIT and the id reaches the client even when the server
      // dies during the COMMIT. The id is asked without assigning one: a
      // transaction that wrote nothing has none (xid 0, learned). Traced
      // as COMMIT. Returns COMMIT's command tag; throws as translate_error
      // says, the id learned so far set, and ran false when the server
      // ended the session before it ran the COMMIT (its error came in
      // place of the id: the transaction rolled back).
      std::string
      commit_in_pipeline (pgsql::connection&, commit_point&, bool&, bool&);

      std::string
      commit_with_id (pgsql::connection& c, commit_point& p, bool& learned,
                      bool& ran)
      {
        vesk::execution_trace trace;
        trace.start (c.tracer_in_effect (), c, "COMMIT");
        try
        {
          std::string tag (commit_in_pipeline (c, p, learned, ran));
          trace.finish (0, false);
          return tag;
        }
        catch (...)
        {
          trace.fail ();
          throw;
        }
      }

      // commit_with_id's exchange, untraced.
      std::string
      commit_in_pipeline (pgsql::connection& c, commit_point& p,
                          bool& learned, bool& ran)
      {
        // With an id, the WAL insert position (past every write of the
        // transaction) and its file's name, whose first eight hex digits
        // are the timeline; without one the transaction may be on a
        // standby, where neither can be asked.
        static const char id_text[] =
          "SELECT pg_current_xact_id_if_assigned (), CASE WHEN "
          "pg_current_xact_id_if_assigned () IS NOT NULL THEN "
          "pg_walfile_name (pg_current_wal_insert_lsn ()) END, CASE WHEN "
          "pg_current_xact_id_if_assigned () IS NOT NULL THEN "
          "pg_current_wal_insert_lsn () END";
        PGconn* h (c.handle ());

        bool ok;
        result_ptr id, r;
        {
          pipeline_mode mode (c, "COMMIT");

          ok = PQsendQueryParams (h, id_text, 0, nullptr, nullptr, nullptr,
                                  nullptr, 0) != 0 &&
               PQsendFlushRequest (h) != 0 &&
               PQsendQueryParams (h, "COMMIT", 0, nullptr, nullptr, nullptr,
                                  nullptr, 0) != 0 &&
               PQpipelineSync (h) != 0;
          if (ok)
          {
            id = next_query_result (c);
            ran = !session_ended (id.get ());

            if (PQresultStatus (id.get ()) == PGRES_TUPLES_OK &&
                PQntuples (id.get ()) == 1)
            {
              learned = true;
              if (!PQgetisnull (id.get (), 0, 0))
              {
                const PGresult* x (id.get ());
                p.xid = std::strtoull (PQgetvalue (x, 0, 0), nullptr, 10);
                p.timeline = static_cast<unsigned int> (std::strtoul (
                  std::string (PQgetvalue (x, 0, 1), 8).c_str (), nullptr,
                  16));
                const char* l (PQgetvalue (x, 0, 2));
                char* e (nullptr);
                std::uint64_t hi (std::strtoull (l, &e, 16));
                if (*e == '/')
                  p.wal_position = hi << 32 | std::strtoull (e + 1, nullptr,
                                                             16);
              }
            }

            r = next_query_result (c);
            result_ptr sync (next_result (c));
            ok = PQresultStatus (sync.get ()) == PGRES_PIPELINE_SYNC &&
                 mode.leave ();
          }
        }

        if (!ok || PQstatus (h) == CONNECTION_BAD)
          translate_error (c, r ? r.get () : id.get (), "COMMIT");

        // The id's query failed (so the transaction is aborted) and the
        // pipeline skipped COMMIT: a COMMIT on its own ends it, as a
        // rollback.
        if (PQresultStatus (r.get ()) == PGRES_PIPELINE_ABORTED)
          r = exec (c, "COMMIT");

        if (PQresultStatus (r.get ()) != PGRES_COMMAND_OK ||
            PQstatus (h) == CONNECTION_BAD)
          translate_error (c, r.get (), "COMMIT");

        return PQcmdStatus (r.get ());
      }
    }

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

      // The writes held back are part of the transaction: when they fail,
      // it rolls back and their failure passes on. A rollback that fails
      // leaves a session whose state is unknown: it is not kept.
      if (conn_->held () != nullptr && !conn_->broken ())
      {
        try
        {
          conn_->flush_held ();
        }
        catch (...)
        {
          try
          {
            rollback ();
          }
          catch (...)
          {
            conn_->mark_broken ();
          }
          throw;
        }
      }

      // Lost before COMMIT was sent: the server rolled back.
      if (conn_->broken ())
        translate_broken (*conn_, "COMMIT");

      // Nothing ran: nothing to commit, nothing to send.
      if (conn_->begin_pending () != nullptr)
      {
        conn_->drop_begin ();
        return;
      }

      // A read-only transaction has no id, nor has any on a standby (whose
      // WAL position cannot be asked either), and one that an error aborted
      // cannot commit: COMMIT alone.
      PGconn* h (conn_->handle ());
      const char* standby (PQparameterStatus (h, "in_hot_standby"));
      bool writable (!read_only_ &&
                     (standby == nullptr || std::strcmp (standby, "on") != 0));
      commit_point p;
      bool learned (!writable), ran (true);
      std::string tag;
      std::size_t passes (conn_->bound_passes ());
      try
      {
        tag = !writable || PQtransactionStatus (h) != PQTRANS_INTRANS
                ? conn_->execute_control ("COMMIT")
                : commit_with_id (*conn_, p, learned, ran);
      }
      catch (const vesk::connection_lost& e)
      {
        if (!ran)
          throw;

        // With what libpq said about the loss, and the id to settle it by.
        vesk::error_report r;
        r.category = vesk::error_category::connection;
        if (const vesk::database_error* d = vesk::database_error::of (e))
          r = d->report ();
        throw pgsql::commit_unknown (r, p, learned);
      }
      catch (const vesk::timeout& e)
      {
        // A COMMIT cancelled by the time bound may have committed before
        // the cancel came; a statement timeout rolled back. Settled by the
        // id when it came before the bound passed.
        const vesk::database_error* d (vesk::database_error::of (e));
        if (conn_->bound_passes () == passes || d == nullptr)
          throw;
        throw pgsql::commit_unknown (d->report (), p, learned);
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
      conn_->discard_held ();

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
