// Errors that SQLite reports.
//
// Every failure of an SQLite call is thrown as vesk::sqlite::database_exception
// (a vesk::database_exception), except SQLITE_BUSY, which is thrown as the
// recoverable vesk::timeout, SQLITE_LOCKED as vesk::deadlock, and
// SQLITE_NOMEM as std::bad_alloc. Each carries the extended code and
// SQLite's message as a vesk::database_error (the two recoverable ones as
// vesk::reported<B>):
//
//   try {db.execute ("INSERT INTO t VALUES (1)");}
//   catch (const vesk::sqlite::database_exception& e)
//   {
//     if (e.extended_error () == SQLITE_CONSTRAINT_PRIMARYKEY) ...
//     if (e.violation () == vesk::constraint_kind::unique) ...  // the same
//   }
#ifndef VESK_SQLITE_EXCEPTIONS_HPP
#define VESK_SQLITE_EXCEPTIONS_HPP

#include <string>

#include <vesk/exceptions.hpp>

#include <vesk/sqlite/details/export.hpp>
#include <vesk/sqlite/forward.hpp>

namespace vesk
{
  namespace sqlite
  {
    // An SQLite failure: the extended result code, SQLite's message and the
    // text of the statement that failed (empty when the failure belongs to
    // no statement). category () and violation () follow from the code
    // (see category_of in vesk/sqlite/error.hpp); rollback_only () is true
    // only when SQLite rolled the open transaction back (it undoes just
    // the failing statement otherwise). The object does not change after
    // construction.
    struct VESK_SQLITE_EXPORT database_exception: vesk::database_exception,
                                                  vesk::database_error
    {
      // what () is "<message> (SQLite error <extended code>: <code text>)",
      // where the code text is SQLite's own description of the code,
      // followed by " while executing: <statement>" when there is a
      // statement. A statement longer than 200 characters appears there cut
      // to its first 200, followed by "...".
      database_exception (int extended_error,
                          const std::string& message,
                          const std::string& statement = std::string (),
                          bool rollback_only = false);

      database_exception (const database_exception&) = default;
      database_exception& operator= (const database_exception&) = default;
      ~database_exception () noexcept override;

      // The primary result code (for example SQLITE_CONSTRAINT).
      int
      error () const {return extended_error_ & 0xff;}

      // The extended result code (for example SQLITE_CONSTRAINT_UNIQUE).
      int
      extended_error () const {return extended_error_;}

      // SQLite's message, without the code: vesk::database_error's
      // message ().

      // The extended result code in decimal ("2067").
      virtual const char*
      code () const noexcept override;

      // The whole text of the failed statement, uncut.
      virtual const char*
      statement () const noexcept override;

      virtual const char*
      what () const noexcept override;

      virtual database_exception*
      clone () const override;

    private:
      int extended_error_;
      std::string what_;
    };
  }
}

#endif // VESK_SQLITE_EXCEPTIONS_HPP
