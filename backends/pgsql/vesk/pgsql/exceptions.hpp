// Errors that the PostgreSQL server or libpq reports.
//
// A failure of a statement is thrown as vesk::pgsql::database_exception (a
// vesk::database_exception) carrying the server's diagnostics, except those
// that a caller recovers from by running the transaction again, which are
// the core's recoverable classes (see vesk::pgsql::translate_error), and a
// connection lost while COMMIT was in flight, vesk::commit_unknown:
//
//   try {db.execute ("INSERT INTO t VALUES (1)");}
//   catch (const vesk::pgsql::database_exception& e)
//   {
//     if (e.sqlstate () == "23505") ... // unique_violation
//   }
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
    // A PostgreSQL error: the five-character SQLSTATE (empty for failures
    // that libpq detects itself, such as a refused connection) and the
    // server's fields. statement () is the text of the failing statement;
    // the values bound to it are never part of the exception.
    struct VESK_PGSQL_EXPORT database_exception: vesk::database_exception
    {
      // what () is "<message> (SQLSTATE <state>)", or the message alone
      // without a state.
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
      sqlstate () const {return sqlstate_;}

      // The SQLSTATE, for code that knows no backend.
      const char*
      code () const noexcept override {return sqlstate_.c_str ();}

      // The primary message (PG_DIAG_MESSAGE_PRIMARY), or libpq's message.
      const std::string&
      message () const {return message_;}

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
      statement () const noexcept override {return statement_.c_str ();}

      virtual const char*
      what () const noexcept override;

      virtual database_exception*
      clone () const override;

    private:
      std::string sqlstate_;
      std::string message_;
      std::string detail_;
      std::string hint_;
      std::string constraint_;
      std::string severity_;
      std::string routine_;
      std::string statement_;
      std::string what_;
    };
  }
}

#endif // VESK_PGSQL_EXCEPTIONS_HPP
