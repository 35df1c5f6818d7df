// Turning an SQLite result code into the exception that reports it.
//
// Statements, connections and generated code call translate_error after a
// failed SQLite call on a connection:
//
//   const char* text ("DELETE FROM t");
//   if (sqlite3_exec (c.handle (), text, 0, 0, 0) != SQLITE_OK)
//     vesk::sqlite::translate_error (SQLITE_ERROR, c, text);
#ifndef VESK_SQLITE_ERROR_HPP
#define VESK_SQLITE_ERROR_HPP

#include <string>

#include <sqlite3.h>

#include <vesk/exceptions.hpp>

#include <vesk/sqlite/details/export.hpp>
#include <vesk/sqlite/forward.hpp>

namespace vesk
{
  namespace sqlite
  {
    // Throws the exception for the (possibly extended) result code e, with
    // the connection's current error message: vesk::timeout for SQLITE_BUSY,
    // vesk::deadlock for SQLITE_LOCKED (both as vesk::reported<B>),
    // std::bad_alloc for SQLITE_NOMEM, and vesk::sqlite::database_exception
    // for everything else, carrying the text of the statement that failed
    // when statement is not null (pass the text with its placeholders,
    // never a bound value). The extended code is taken from the connection
    // when e is a primary code. The report's rollback_only is true when
    // the failure ended the thread's current transaction on c (SQLite
    // rolls a transaction back by itself on some errors: a full disk, an
    // I/O error, an interrupt); otherwise SQLite undid only the statement.
    [[noreturn]] VESK_SQLITE_EXPORT void
    translate_error (int e, connection& c, const char* statement = nullptr);

    // The same for a bare handle (which may be null after a failed open);
    // the message is prefixed with context when context is not null.
    [[noreturn]] VESK_SQLITE_EXPORT void
    translate_error (int e,
                     sqlite3* h,
                     const char* context = nullptr,
                     const char* statement = nullptr);

    // The category of the extended result code e with SQLite's message m:
    //   constraint:    SQLITE_CONSTRAINT
    //   syntax:        SQLITE_ERROR for a text that does not compile or
    //                  names a missing object ("syntax error", "incomplete
    //                  input", "unrecognized token", "no such ...", "...
    //                  has no column named ...", "ambiguous column name",
    //                  "... already exists": SQLite has one code for
    //                  these and every other SQL error)
    //   data:          SQLITE_MISMATCH, SQLITE_TOOBIG
    //   permission:    SQLITE_PERM, SQLITE_AUTH, SQLITE_READONLY
    //   resource:      SQLITE_FULL, SQLITE_IOERR, SQLITE_NOMEM, SQLITE_NOLFS
    //   serialization: SQLITE_BUSY, SQLITE_LOCKED
    //   connection:    SQLITE_CANTOPEN
    //   other:         the rest.
    VESK_SQLITE_EXPORT vesk::error_category
    category_of (int e, const std::string& m);

    // SQLITE_CONSTRAINT_UNIQUE, _PRIMARYKEY and _ROWID unique, _FOREIGNKEY
    // foreign_key, _NOTNULL not_null, _CHECK check, another
    // SQLITE_CONSTRAINT other, any other code none.
    VESK_SQLITE_EXPORT vesk::constraint_kind
    violation_of (int e);
  }
}

#endif // VESK_SQLITE_ERROR_HPP
