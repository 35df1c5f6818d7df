#include <vesk/sqlite/exceptions.hpp>

#include <sqlite3.h>

namespace vesk
{
  namespace sqlite
  {
    database_exception::
    database_exception (int e, const std::string& m)
        : extended_error_ (e), message_ (m)
    {
      what_ = message_;
      what_ += " (SQLite error ";
      what_ += std::to_string (e);
      what_ += ": ";
      what_ += sqlite3_errstr (e);
      what_ += ')';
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
  }
}
