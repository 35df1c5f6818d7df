/*
 * Both translate_error overloads pass a failed SQLite call to raise, which refines the code,
 * builds the message and picks the exception type. category_of and violation_of classify the code:
 * raise asks for the category of busy and locked errors itself, while database_exception's
 * constructor asks for both. Code and message are read from the connection's last-error state, so
 * translation must come before another SQLite call on that connection replaces it.
 */
#include <vesk/sqlite/error.hpp>

#include <new>
#include <string>

#include <vesk/exceptions.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/exceptions.hpp>

namespace vesk
{
  namespace sqlite
  {
    namespace
    {
      [[noreturn]] void
      raise (int e, sqlite3* h, const char* context, const char* statement,
             bool rollback_only)
      {
        // A primary code says less than the connection knows.
        if (h != nullptr && (e & ~0xff) == 0)
        {
          // The extended code replaces e only when its low byte agrees, since the handle may hold
          // another error. With e = 19 and x = 2067, 2067 & 0xff is 19, so e becomes 2067; with x
          // = 0, e stays 19.
          int x (sqlite3_extended_errcode (h));
          if ((x & 0xff) == e)
            e = x;
        }

        // Tested before the strings are built, so that running out of memory does not first
        // require more allocations.
        if ((e & 0xff) == SQLITE_NOMEM)
          throw std::bad_alloc ();

        std::string m;
        if (context != nullptr)
        {
          m = context;
          m += ": ";
        }

        // Without a handle (a failed allocation of one) only the code's own
        // text is known.
        m += h != nullptr ? sqlite3_errmsg (h) : sqlite3_errstr (e);
        // A null statement becomes an empty one, which database_exception's what () leaves out.
        std::string s (statement != nullptr ? statement : "");

        // Extended codes must reach the same branch as their primary one: SQLITE_BUSY_SNAPSHOT,
        // 517, gives 517 & 0xff = 5, SQLITE_BUSY.
        int p (e & 0xff);
        if (p == SQLITE_BUSY || p == SQLITE_LOCKED)
        {
          vesk::error_report r;
          r.code = std::to_string (e);
          r.message = m;
          r.statement = s;
          r.category = category_of (e, m);
          r.rollback_only = rollback_only;
          if (p == SQLITE_BUSY)
            throw vesk::reported<vesk::timeout> (std::move (r));
          throw vesk::reported<vesk::deadlock> (std::move (r));
        }

        throw database_exception (e, m, s, rollback_only);
      }
    }

    void
    translate_error (int e, connection& c, const char* statement)
    {
      // SQLite is back in autocommit mode although the thread's
      // transaction on c is open: the error rolled it back.
      sqlite3* h (c.handle ());
      // has_current () has to come before current (), and the address comparison keeps a
      // transaction on another connection from being reported as ended.
      bool ended (h != nullptr && sqlite3_get_autocommit (h) != 0 &&
                  vesk::transaction::has_current () &&
                  &vesk::transaction::current ().connection () == &c);
      raise (e, h, nullptr, statement, ended);
    }

    void
    translate_error (int e, sqlite3* h, const char* context,
                     const char* statement)
    {
      // A bare handle cannot be matched with the thread's transaction here, so rollback_only is
      // false.
      raise (e, h, context, statement, false);
    }

    vesk::error_category
    category_of (int e, const std::string& m)
    {
      using vesk::error_category;

      switch (e & 0xff)
      {
      case SQLITE_CONSTRAINT:
        return error_category::constraint;
      case SQLITE_ERROR:
        {
          // The search is case-sensitive and accepts a match anywhere in the message, so "no such
          // table: t" is syntax even behind a context prefix. The null pointer ends the loop.
          static const char* const compile[] = {
            "syntax error", "incomplete input", "unrecognized token",
            "no such ", "has no column named", "ambiguous column name",
            "already exists", nullptr};
          for (const char* const* w (compile); *w != nullptr; ++w)
            if (m.find (*w) != std::string::npos)
              return error_category::syntax;
          return error_category::other;
        }
      case SQLITE_MISMATCH:
      case SQLITE_TOOBIG:
        return error_category::data;
      case SQLITE_PERM:
      case SQLITE_AUTH:
      case SQLITE_READONLY:
        return error_category::permission;
      case SQLITE_FULL:
      case SQLITE_IOERR:
      case SQLITE_NOMEM:
      case SQLITE_NOLFS:
        return error_category::resource;
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
        return error_category::serialization;
      case SQLITE_CANTOPEN:
        return error_category::connection;
      default:
        return error_category::other;
      }
    }

    vesk::constraint_kind
    violation_of (int e)
    {
      using vesk::constraint_kind;

      // Switches on the whole code, unlike category_of: a bare SQLITE_CONSTRAINT does not tell
      // which constraint failed and falls through to other.
      switch (e)
      {
      case SQLITE_CONSTRAINT_UNIQUE:
      case SQLITE_CONSTRAINT_PRIMARYKEY:
      case SQLITE_CONSTRAINT_ROWID:
        return constraint_kind::unique;
      case SQLITE_CONSTRAINT_FOREIGNKEY:
        return constraint_kind::foreign_key;
      case SQLITE_CONSTRAINT_NOTNULL:
        return constraint_kind::not_null;
      case SQLITE_CONSTRAINT_CHECK:
        return constraint_kind::check;
      default:
        return (e & 0xff) == SQLITE_CONSTRAINT ? constraint_kind::other
                                               : constraint_kind::none;
      }
    }
  }
}
