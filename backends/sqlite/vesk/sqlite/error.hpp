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

#include <sqlite3.h>

#include <vesk/sqlite/details/export.hpp>
#include <vesk/sqlite/forward.hpp>

namespace vesk
{
  namespace sqlite
  {
    // Throws the exception for the (possibly extended) result code e, with
    // the connection's current error message: vesk::timeout for SQLITE_BUSY,
    // vesk::deadlock for SQLITE_LOCKED, std::bad_alloc for SQLITE_NOMEM, and
    // vesk::sqlite::database_exception for everything else, carrying the
    // text of the statement that failed when statement is not null (pass
    // the text with its placeholders, never a bound value). The extended
    // code is taken from the connection when e is a primary code.
    [[noreturn]] VESK_SQLITE_EXPORT void
    translate_error (int e, connection& c, const char* statement = nullptr);

    // The same for a bare handle (which may be null after a failed open);
    // the message is prefixed with context when context is not null.
    [[noreturn]] VESK_SQLITE_EXPORT void
    translate_error (int e,
                     sqlite3* h,
                     const char* context = nullptr,
                     const char* statement = nullptr);
  }
}

#endif // VESK_SQLITE_ERROR_HPP
