// Errors that the PostgreSQL server or libpq reports.
//
// A failure of a statement is thrown as vesk::pgsql::database_exception (a
// vesk::database_exception) carrying the server's diagnostics, except those
// that a caller recovers from by running the transaction again, which are
// the core's recoverable classes (see vesk::pgsql::translate_error), and a
// connection lost while COMMIT was in flight, vesk::commit_unknown. Every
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
  }
}

#endif // VESK_PGSQL_EXCEPTIONS_HPP
