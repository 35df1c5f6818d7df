#include <vesk/pgsql/exceptions.hpp>

#include <cstring>
#include <string>

#include <vesk/tracer.hpp>

#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/database.hpp>
#include <vesk/pgsql/error.hpp>

namespace vesk
{
  namespace pgsql
  {
    vesk::error_report diagnostics::
    report () const
    {
      vesk::error_report r;
      r.code = sqlstate;
      r.message = message;
      r.statement = statement;
      r.category = sqlstate.empty () ? category : category_of (sqlstate);
      r.violation = violation_of (sqlstate);
      r.rollback_only = rollback_only;
      return r;
    }

    database_exception::
    database_exception (const diagnostics& d)
        : database_error (d.report ()), detail_ (d.detail), hint_ (d.hint),
          constraint_ (d.constraint), severity_ (d.severity),
          routine_ (d.routine), what_ (d.message)
    {
      if (!d.sqlstate.empty ())
      {
        what_ += " (SQLSTATE ";
        what_ += d.sqlstate;
        what_ += ')';
      }
    }

    database_exception::
    database_exception (const std::string& sqlstate,
                        const std::string& message,
                        const std::string& detail,
                        const std::string& hint,
                        const std::string& constraint,
                        const std::string& severity,
                        const std::string& routine,
                        const std::string& statement)
        : database_exception (diagnostics {sqlstate, message, detail, hint,
                                           constraint, severity, routine,
                                           statement,
                                           vesk::error_category::other,
                                           false})
    {
    }

    database_exception::
    ~database_exception () noexcept
    {
    }

    const char* database_exception::
    what () const noexcept
    {
      return what_.c_str ();
    }

    database_exception* database_exception::
    clone () const
    {
      return new database_exception (*this);
    }
  
    const char*
    to_string (commit_status s) noexcept
    {
      switch (s)
      {
      case commit_status::committed:
        return "committed";
      case commit_status::aborted:
        return "aborted";
      case commit_status::in_progress:
        return "in progress";
      case commit_status::unknown:
        return "unknown";
      case commit_status::nothing_written:
        break;
      }
      return "nothing written";
    }

    commit_status
    transaction_status (pgsql::database& db, std::uint64_t xid)
    {
      static const char text[] = "SELECT pg_xact_status ($1::xid8)";

      details::shared_ptr<pgsql::connection> c (db.connection ());
      if (c->broken ())
        throw vesk::connection_lost ();
      PGconn* h (c->handle ());

      if (vesk::tracer* t = c->tracer_in_effect ())
        t->execute (*c, text);

      // An id that the server never handed out is an error, which must not
      // abort the transaction that the connection may be in (a single
      // connection's): a savepoint keeps that one going.
      bool nested (PQtransactionStatus (h) != PQTRANS_IDLE);
      if (nested)
      {
        result_ptr r (PQexec (h, "SAVEPOINT vesk_transaction_status"));
        if (PQresultStatus (r.get ()) != PGRES_COMMAND_OK)
          translate_error (*c, r.get (), "SAVEPOINT vesk_transaction_status");
      }

      const std::string v (std::to_string (xid));
      const char* values[1] = {v.c_str ()};
      result_ptr r (
        PQexecParams (h, text, 1, nullptr, values, nullptr, nullptr, 0));
      bool ok (PQresultStatus (r.get ()) == PGRES_TUPLES_OK &&
               PQntuples (r.get ()) == 1);

      if (nested)
      {
        const char* end (ok ? "RELEASE SAVEPOINT vesk_transaction_status"
                            : "ROLLBACK TO SAVEPOINT vesk_transaction_status");
        result_ptr e (PQexec (h, end));
        if (PQresultStatus (e.get ()) != PGRES_COMMAND_OK)
          translate_error (*c, e.get (), end);
      }

      if (!ok)
      {
        // 22023: the id is beyond the server's next one. A primary that
        // never reached it has none of the transaction in its history, and
        // a commit can only come from its history now; a standby may not
        // have replayed it yet.
        const char* s (PQresultErrorField (r.get (), PG_DIAG_SQLSTATE));
        if (s == nullptr || std::strcmp (s, "22023") != 0 ||
            PQstatus (h) == CONNECTION_BAD)
          translate_error (*c, r.get (), text);

        const char* standby (PQparameterStatus (h, "in_hot_standby"));
        return standby != nullptr && std::strcmp (standby, "off") == 0
                 ? commit_status::aborted
                 : commit_status::unknown;
      }

      // Null: older than the status records the server keeps.
      const char* s (PQgetisnull (r.get (), 0, 0) ? ""
                                                   : PQgetvalue (r.get (), 0, 0));
      if (std::strcmp (s, "committed") == 0)
        return commit_status::committed;
      if (std::strcmp (s, "aborted") == 0)
        return commit_status::aborted;
      if (std::strcmp (s, "in progress") == 0)
        return commit_status::in_progress;
      return commit_status::unknown;
    }

    commit_unknown::
    commit_unknown (vesk::error_report r, std::uint64_t xid, bool learned)
        : vesk::reported<vesk::commit_unknown> (std::move (r)), xid_ (xid),
          learned_ (learned)
    {
    }

    commit_unknown::
    ~commit_unknown () noexcept
    {
    }

    commit_status commit_unknown::
    settle (pgsql::database& db) const
    {
      if (!learned_)
        return commit_status::unknown;
      if (xid_ == 0)
        return commit_status::nothing_written;
      return transaction_status (db, xid_);
    }

    commit_unknown* commit_unknown::
    clone () const
    {
      return new commit_unknown (*this);
    }
  }
}
