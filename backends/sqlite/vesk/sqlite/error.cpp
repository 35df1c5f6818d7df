#include <vesk/sqlite/error.hpp>

#include <new>
#include <string>

#include <vesk/exceptions.hpp>

#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/exceptions.hpp>

namespace vesk
{
  namespace sqlite
  {
    void
    translate_error (int e, connection& c, const char* statement)
    {
      translate_error (e, c.handle (), nullptr, statement);
    }

    void
    translate_error (int e, sqlite3* h, const char* context,
                     const char* statement)
    {
      // A primary code says less than the connection knows.
      if (h != nullptr && (e & ~0xff) == 0)
      {
        int x (sqlite3_extended_errcode (h));
        if ((x & 0xff) == e)
          e = x;
      }

      switch (e & 0xff)
      {
      case SQLITE_BUSY:
        throw vesk::timeout ();
      case SQLITE_LOCKED:
        throw vesk::deadlock ();
      case SQLITE_NOMEM:
        throw std::bad_alloc ();
      default:
        break;
      }

      std::string m;
      if (context != nullptr)
      {
        m = context;
        m += ": ";
      }

      // Without a handle (a failed allocation of one) only the code's own
      // text is known.
      m += h != nullptr ? sqlite3_errmsg (h) : sqlite3_errstr (e);
      throw database_exception (e, m,
                                statement != nullptr ? std::string (statement)
                                                     : std::string ());
    }
  }
}
