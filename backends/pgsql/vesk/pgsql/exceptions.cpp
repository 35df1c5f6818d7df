/*
 * Builds the exceptions that carry a server error's fields, and asks a server what became of a
 * transaction from its recorded id, timeline and WAL position. An error's diagnostics become an
 * error_report for the core base class, while the PostgreSQL fields stay in database_exception.
 * The lookup enters through transaction_status, settle or outcome and meets in status_of, which
 * sends up to three queries through ask on one connection. First it finds out whether the server
 * is a standby and which timeline it is on, then whether that timeline still holds the
 * transaction's writes, and only then asks for the id's status. Errors the lookup cannot interpret
 * leave as exceptions from translate_error.
 */
#include <vesk/pgsql/exceptions.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vesk/tracer.hpp>

#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/database.hpp>
#include <vesk/pgsql/details/wait.hpp>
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
      // A SQLSTATE overrides the category field: 23505 reports constraint, and unique as the
      // violation, even when the field holds other. The field counts only for errors without a
      // code, such as libpq's own.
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
      // With a code, the message "duplicate key" and 23505 become "duplicate key (SQLSTATE
      // 23505)"; without one the message stands alone.
      if (!d.sqlstate.empty ())
      {
        what_ += " (SQLSTATE ";
        what_ += d.sqlstate;
        what_ += ')';
      }
    }

    // The braces fill diagnostics by position with eight strings in a row, so two swapped
    // arguments would still compile. The category given here shows only when sqlstate is empty.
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
      // The text was put together in the constructor, so nothing is allocated here and the pointer
      // stays valid as long as the exception does.
      return what_.c_str ();
    }

    database_exception* database_exception::
    clone () const
    {
      // Copies the full type, so that the PostgreSQL fields survive; the caller owns the new
      // object.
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
      // Leaves the switch instead of returning, so that the function ends in a return for every
      // value of s.
      case commit_status::nothing_written:
        break;
      }
      return "nothing written";
    }

    namespace
    {
      // Runs text on c, under a savepoint when c is in a transaction (a
      // single connection's), so that an error leaves that transaction
      // going. Returns the result, failed or not; throws for a lost
      // connection and a savepoint that fails.
      result_ptr
      ask (pgsql::connection& c, const char* text, const char* value)
      {
        static const char save[] = "SAVEPOINT vesk_transaction_status";
        PGconn* h (c.handle ());

        if (vesk::tracer* t = c.tracer_in_effect ())
          t->execute (c, text);

        // Any state but idle counts as nested. In a transaction that has already failed, the
        // server refuses the savepoint and translate_error throws before text is sent.
        bool nested (PQtransactionStatus (h) != PQTRANS_IDLE);
        if (nested)
        {
          result_ptr r (exec (c, save));
          if (PQresultStatus (r.get ()) != PGRES_COMMAND_OK)
            translate_error (c, r.get (), save);
        }

        // With a null value the parameter count is 0 and this array is not read. Parameters and
        // results both travel as text, which is why callers can compare values with strcmp.
        const char* values[1] = {value};
        result_ptr r (exec_result (
          c, PQsendQueryParams (h, text, value != nullptr ? 1 : 0, nullptr,
                                values, nullptr, nullptr, 0)));

        if (nested)
        {
          // After an error the server refuses RELEASE until the transaction is rolled back to the
          // savepoint. The result r is separate from the connection's state, so the caller can
          // still read it after this statement.
          const char* end (PQresultStatus (r.get ()) == PGRES_TUPLES_OK
                             ? "RELEASE SAVEPOINT vesk_transaction_status"
                             : "ROLLBACK TO SAVEPOINT vesk_transaction_status");
          result_ptr e (exec (c, end));
          if (PQresultStatus (e.get ()) != PGRES_COMMAND_OK)
            translate_error (c, e.get (), end);
        }

        // Without this check a lost connection outside a transaction would come back as an
        // ordinary failed result, which status_of takes for an unreadable history file and answers
        // with unknown.
        if (PQstatus (h) == CONNECTION_BAD)
          translate_error (c, r.get (), text);
        return r;
      }

      // A WAL position as the server writes it ("16/B374D848").
      std::uint64_t
      position (const char* s)
      {
        char* e (nullptr);
        std::uint64_t hi (std::strtoull (s, &e, 16));
        if (e == nullptr || *e != '/')
          return 0;
        // The part before the slash is the high 32 bits: "16/B374D848" gives 0x16B374D848. Parsing
        // stops at the first character that is not a hex digit, so the rest of a history line does
        // no harm.
        return hi << 32 | std::strtoull (e + 1, nullptr, 16);
      }

      // Where timeline from ended, by a timeline history file's lines
      // ("<parent timeline>\t<switch point>\t<reason>"); 0 when from is
      // not among its ancestors.
      std::uint64_t
      switch_point (const char* history, unsigned int from)
      {
        for (const char* l (history); *l != '\0';)
        {
          char* e (nullptr);
          unsigned long t (std::strtoul (l, &e, 10));
          // A line that does not start with a number leaves e at l and is skipped. For from 1, the
          // line "1\t16/B374D848\t..." matches, and the position is read just after the tab.
          if (e != l && t == from && (*e == '\t' || *e == ' '))
            return position (e + 1);

          const char* n (std::strchr (l, '\n'));
          if (n == nullptr)
            break;
          l = n + 1;
        }
        return 0;
      }

      // transaction_status's answer; later set when an unknown one may
      // change when asked again (a standby that has not replayed the id
      // yet), cleared when it never will.
      commit_status
      status_of (pgsql::database& db, const commit_point& p, bool& later)
      {
        // Only the 22023 branch below assigns later, so callers must pass it in as false.
        static const char where[] =
          "SELECT pg_is_in_recovery (), CASE WHEN pg_is_in_recovery () THEN "
          "NULL ELSE pg_walfile_name (pg_current_wal_lsn ()) END";
        static const char history[] = "SELECT pg_read_file ($1)";
        static const char status[] = "SELECT pg_xact_status ($1::xid8)";

        details::shared_ptr<pgsql::connection> c (db.connection ());
        if (c->broken ())
          throw vesk::connection_lost ();

        result_ptr w (ask (*c, where, nullptr));
        if (PQresultStatus (w.get ()) != PGRES_TUPLES_OK ||
            PQntuples (w.get ()) != 1)
          translate_error (*c, w.get (), where);

        // A WAL file's name begins with its timeline, in eight hex digits.
        bool standby (std::strcmp (PQgetvalue (w.get (), 0, 0), "t") == 0);
        // The name "0000000200000016000000B3" gives timeline 2. On a standby the column is NULL,
        // so it is not read and the timeline check below is skipped.
        unsigned int timeline (
          standby ? 0u
                  : static_cast<unsigned int> (std::strtoul (
                      std::string (PQgetvalue (w.get (), 0, 1), 8).c_str (),
                      nullptr, 16)));

        // A failover since the COMMIT: the new timeline keeps the id's
        // status only if the transaction's writes came before it forked.
        if (!standby && p.timeline != 0 && timeline != p.timeline)
        {
          char name[32];
          std::snprintf (name, sizeof (name), "pg_wal/%08X.history",
                         timeline);
          // The history file lists all ancestors of the timeline, so one file is enough even after
          // several failovers. If the server will not give it, for instance for lack of privilege,
          // the answer is unknown rather than an error.
          result_ptr h (ask (*c, history, name));
          if (PQresultStatus (h.get ()) != PGRES_TUPLES_OK ||
              PQntuples (h.get ()) != 1)
            return commit_status::unknown;

          std::uint64_t fork (switch_point (PQgetvalue (h.get (), 0, 0),
                                            p.timeline));
          if (fork == 0)
            return commit_status::unknown;
          // Equality counts as lost: the new timeline writes its own WAL from the fork onwards.
          // Asking for the status anyway could hit another transaction that was given the same id
          // there.
          if (p.wal_position >= fork)
            return commit_status::aborted;
        }

        const std::string v (std::to_string (p.xid));
        result_ptr r (ask (*c, status, v.c_str ()));
        if (PQresultStatus (r.get ()) != PGRES_TUPLES_OK ||
            PQntuples (r.get ()) != 1)
        {
          // 22023: the id is beyond the server's next one. A primary that
          // never reached it has none of the transaction in its history,
          // and a commit can only come from its history now; a standby may
          // not have replayed it yet.
          const char* s (PQresultErrorField (r.get (), PG_DIAG_SQLSTATE));
          // Any other error throws here, since translate_error does not return; a result without a
          // SQLSTATE does too.
          if (s == nullptr || std::strcmp (s, "22023") != 0)
            translate_error (*c, r.get (), status);
          later = standby;
          return standby ? commit_status::unknown : commit_status::aborted;
        }

        // Null: older than the status records the server keeps.
        const char* s (PQgetisnull (r.get (), 0, 0)
                         ? ""
                         : PQgetvalue (r.get (), 0, 0));
        if (std::strcmp (s, "committed") == 0)
          return commit_status::committed;
        if (std::strcmp (s, "aborted") == 0)
          return commit_status::aborted;
        if (std::strcmp (s, "in progress") == 0)
          return commit_status::in_progress;
        return commit_status::unknown;
      }
    }

    commit_status
    transaction_status (pgsql::database& db, const commit_point& p)
    {
      bool later (false);
      // Drops later, so this caller cannot tell an unknown that may still change from a final one;
      // outcome keeps the difference.
      return status_of (db, p, later);
    }

    commit_unknown::
    commit_unknown (vesk::error_report r, const commit_point& p,
                    bool learned)
        : vesk::reported<vesk::commit_unknown> (std::move (r)), point_ (p),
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
      // Must come before the test of the id: without a learned point, an xid of 0 would be
      // reported as nothing written. Neither early return contacts the server.
      if (!learned_)
        return commit_status::unknown;
      if (point_.xid == 0)
        return commit_status::nothing_written;
      return transaction_status (db, point_);
    }

    vesk::commit_outcome commit_unknown::
    outcome (vesk::database& db) const
    {
      // The pointer form of the cast gives null for another backend's database, which then yields
      // unknown instead of an exception.
      pgsql::database* d (dynamic_cast<pgsql::database*> (&db));
      if (d == nullptr || !learned_)
        return vesk::commit_outcome::unknown;
      if (point_.xid == 0)
        return vesk::commit_outcome::not_committed;

      bool later (false);
      switch (status_of (*d, point_, later))
      {
      case commit_status::committed:
        return vesk::commit_outcome::committed;
      case commit_status::aborted:
      case commit_status::nothing_written:
        return vesk::commit_outcome::not_committed;
      case commit_status::in_progress:
        return vesk::commit_outcome::pending;
      case commit_status::unknown:
        break;
      }
      // An id that a standby has not replayed yet is pending, so asking again makes sense; an id
      // older than the kept status records stays unknown.
      return later ? vesk::commit_outcome::pending
                   : vesk::commit_outcome::unknown;
    }

    commit_unknown* commit_unknown::
    clone () const
    {
      return new commit_unknown (*this);
    }
  }
}
