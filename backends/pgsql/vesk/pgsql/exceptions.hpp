// Errors that the PostgreSQL server or libpq reports.
//
// A failure of a statement is thrown as vesk::pgsql::database_exception (a
// vesk::database_exception) carrying the server's diagnostics, except those
// that a caller recovers from by running the transaction again, which are
// the core's recoverable classes (see vesk::pgsql::translate_error), and a
// connection lost while COMMIT was in flight, vesk::pgsql::commit_unknown
// (a vesk::commit_unknown that can be settled, see below). Every
// one of them carries the SQLSTATE and the server's (or libpq's) message as
// a vesk::database_error:
//
//   try {db.execute ("INSERT INTO t VALUES (1)");}
//   catch (const vesk::pgsql::database_exception& e)
//   {
//     if (e.violation () == vesk::constraint_kind::unique) ... // 23505
//   }
//   catch (const vesk::deadlock& e)
//   {
//     vesk::database_error::of (e)->code ();  // "40P01" or "40001"
//   }
//
// Failures of the client's own carry a report too, without a SQLSTATE: a
// vesk::timeout of the pool ("no connection of the pool became free within
// its acquire timeout of N ms"), a vesk::connection_lost of the time bound
// (see database::timeout; its vesk::timeout has the server's 57014), and a
// vesk::connection_lost for a call on a connection already broken
// ("connection is broken: " and the cause that the first exception
// reported).
//
// The objects do not change after construction.
#ifndef VESK_PGSQL_EXCEPTIONS_HPP
#define VESK_PGSQL_EXCEPTIONS_HPP

#include <cstdint>
#include <string>

#include <vesk/exceptions.hpp>

#include <vesk/pgsql/details/export.hpp>
#include <vesk/pgsql/forward.hpp>

namespace vesk
{
  namespace pgsql
  {
    // The fields of a PostgreSQL error, set by name:
    //
    //   diagnostics d;
    //   d.sqlstate = "23505";
    //   d.message = PQresultErrorField (r, PG_DIAG_MESSAGE_PRIMARY);
    //   throw database_exception (d);
    struct VESK_PGSQL_EXPORT diagnostics
    {
      std::string sqlstate;   // five characters; "" for libpq's own errors
      std::string message;    // PG_DIAG_MESSAGE_PRIMARY, or libpq's message
      std::string detail;     // PG_DIAG_MESSAGE_DETAIL
      std::string hint;       // PG_DIAG_MESSAGE_HINT
      std::string constraint; // PG_DIAG_CONSTRAINT_NAME
      std::string severity;   // PG_DIAG_SEVERITY_NONLOCALIZED
      std::string routine;    // PG_DIAG_SOURCE_FUNCTION
      std::string statement;  // the failing statement's text, "" for none

      // The category of an error without SQLSTATE; one with a SQLSTATE
      // has the SQLSTATE's (category_of in vesk/pgsql/error.hpp).
      vesk::error_category category = vesk::error_category::other;

      // The error aborted the open transaction (see vesk::error_report).
      bool rollback_only = false;

      // What code that knows no backend reads: the SQLSTATE as the code,
      // its category and violated constraint.
      vesk::error_report
      report () const;
    };

    // A PostgreSQL error: the five-character SQLSTATE (empty for failures
    // that libpq detects itself, such as a refused connection) and the
    // server's fields. statement () is the text of the failing statement;
    // the values bound to it are never part of the exception. category ()
    // and violation () follow from the SQLSTATE (see category_of in
    // vesk/pgsql/error.hpp).
    struct VESK_PGSQL_EXPORT database_exception: vesk::database_exception,
                                                 vesk::database_error
    {
      // what () is "<message> (SQLSTATE <state>)", or the message alone
      // without a state.
      explicit database_exception (const diagnostics& d);

      // The positional form, for a message with few fields: the same as
      // the named form with these fields set.
      database_exception (const std::string& sqlstate,
                          const std::string& message,
                          const std::string& detail = "",
                          const std::string& hint = "",
                          const std::string& constraint = "",
                          const std::string& severity = "",
                          const std::string& routine = "",
                          const std::string& statement = "");

      database_exception (const database_exception&) = default;
      database_exception& operator= (const database_exception&) = default;
      ~database_exception () noexcept override;

      const std::string&
      sqlstate () const {return report ().code;}

      // The SQLSTATE, for code that knows no backend.
      const char*
      code () const noexcept override {return database_error::code ();}

      // message () (the primary message, or libpq's), category (),
      // violation () and rollback_only () are vesk::database_error's.

      const std::string&
      detail () const {return detail_;}

      const std::string&
      hint () const {return hint_;}

      // The violated constraint's name, for integrity errors.
      const std::string&
      constraint () const {return constraint_;}

      // ERROR, FATAL or PANIC (not localised).
      const std::string&
      severity () const {return severity_;}

      // The server's reporting routine (PG_DIAG_SOURCE_FUNCTION); it tells
      // errors with one SQLSTATE apart without reading localised text.
      const std::string&
      routine () const {return routine_;}

      // The failing statement's text with its $n markers; "" for a
      // failure outside a statement.
      const char*
      statement () const noexcept override
      {
        return database_error::statement ();
      }

      virtual const char*
      what () const noexcept override;

      virtual database_exception*
      clone () const override;

    private:
      std::string detail_;
      std::string hint_;
      std::string constraint_;
      std::string severity_;
      std::string routine_;
      std::string what_;
    };

    // What a server says about a transaction whose COMMIT's outcome the
    // client did not learn.
    enum class commit_status
    {
      committed,       // it committed
      aborted,         // it did not commit, and never will: rolled back,
                       // or never reached the primary asked
      in_progress,     // still running on the server asked (its COMMIT not
                       // finished there): ask again
      unknown,         // cannot tell: its id is older than the server's
                       // status records keep, a standby has not replayed
                       // it yet, or the id never reached the client
      nothing_written  // it had no id: it wrote nothing, so nothing of it
                       // can have been lost or applied
    };

    // What transaction_status and commit_unknown::settle return, as text
    // for logs: "committed", "aborted", "in progress", "unknown",
    // "nothing written".
    VESK_PGSQL_EXPORT const char*
    to_string (commit_status s) noexcept;

    // Where a transaction stood just before its COMMIT: its full id
    // (epoch-extended, as pg_current_xact_id () gives; 0 for none) and,
    // for a transaction with an id, the server's timeline and WAL insert
    // position then (0 when not known), which tell after a failover
    // whether the id still names that transaction.
    struct commit_point
    {
      std::uint64_t xid = 0;
      unsigned int timeline = 0;
      std::uint64_t wal_position = 0;
    };

    // The status of the transaction at p on a server of db: the primary
    // that db's connections reach, after a failover the new one. Asks
    // pg_xact_status on a connection from db's factory, outside any
    // transaction (inside the single connection's transaction, under a
    // savepoint); two round trips, three after a failover. Throws what
    // connect () and the statements throw (vesk::connection_lost while no
    // primary serves: ask again later).
    //
    // An id beyond the server's next one was never received there:
    // aborted on a primary (the transaction is not part of its history),
    // unknown on a standby (not yet replayed). On a primary of a later
    // timeline than p's (a failover since), the timeline's history says
    // where it left p's timeline: a transaction whose writes all came
    // before that point has its status from before the failover, one that
    // wrote past it never committed there (aborted), and without the right
    // to read the history (pg_read_server_files, or superuser) the answer
    // is unknown, since the new primary may have given the id to a
    // transaction of its own.
    VESK_PGSQL_EXPORT commit_status
    transaction_status (pgsql::database& db, const commit_point& p);

    // The connection was lost while COMMIT was in flight: the transaction
    // may or may not have committed. Caught as vesk::commit_unknown; carries
    // the report of the loss and the transaction's id, which the server
    // sent just before it ran the COMMIT, in the same round trip.
    // vesk::transact settles it by itself (through its
    // vesk::settleable_commit part, see vesk/transact.hpp); code that
    // commits on its own asks settle:
    //
    //   catch (const vesk::pgsql::commit_unknown& e)
    //   {
    //     if (e.settle (db) == vesk::pgsql::commit_status::aborted)
    //       ... // run the transaction again
    //   }
    struct VESK_PGSQL_EXPORT commit_unknown
      : vesk::reported<vesk::commit_unknown>, vesk::settleable_commit
    {
      // p.xid 0 with learned: the transaction had no id (it wrote
      // nothing); not learned: the connection was lost before it arrived.
      commit_unknown (vesk::error_report r, const commit_point& p,
                      bool learned);

      commit_unknown (const commit_unknown&) = default;
      commit_unknown& operator= (const commit_unknown&) = default;
      ~commit_unknown () noexcept override;

      // The transaction's full id; 0 when it had none or it was not
      // learned.
      std::uint64_t
      xid () const noexcept {return point_.xid;}

      const commit_point&
      point () const noexcept {return point_;}

      bool
      xid_learned () const noexcept {return learned_;}

      // nothing_written for a transaction without id, unknown when the id
      // was not learned, otherwise transaction_status (db, point ()).
      commit_status
      settle (pgsql::database& db) const;

      // settle's answer as vesk::transact reads it, on a vesk-pgsql
      // database (unknown on another): committed; not_committed for aborted
      // and nothing written; pending for in progress, and for unknown on a
      // standby that has not replayed the id yet; unknown otherwise.
      vesk::commit_outcome
      outcome (vesk::database& db) const override;

      virtual commit_unknown*
      clone () const override;

    private:
      commit_point point_;
      bool learned_;
    };
  }
}

#endif // VESK_PGSQL_EXCEPTIONS_HPP
