#include <vesk/sqlite/exceptions.hpp>

#include <sqlite3.h>

namespace vesk
{
  namespace sqlite
  {
    namespace
    {
      // The first n characters of a UTF-8 text and "...", or the text when
      // it is not longer: a cut never splits a character.
      std::string
      cut (const std::string& s, std::size_t n)
      {
        std::size_t chars (0);
        for (std::size_t i (0); i != s.size (); ++i)
        {
          // Continuation bytes (10xxxxxx) belong to the character before.
          if ((static_cast<unsigned char> (s[i]) & 0xc0) != 0x80 &&
              chars++ == n)
            return s.substr (0, i) + "...";
        }
        return s;
      }
    }

    database_exception::
    database_exception (int e, const std::string& m, const std::string& s)
        : extended_error_ (e), code_ (std::to_string (e)), message_ (m),
          statement_ (s)
    {
      what_ = message_;
      what_ += " (SQLite error ";
      what_ += code_;
      what_ += ": ";
      what_ += sqlite3_errstr (e);
      what_ += ')';

      if (!statement_.empty ())
      {
        what_ += " while executing: ";
        what_ += cut (statement_, 200);
      }
    }

    database_exception::
    ~database_exception () noexcept
    {
    }

    const char* database_exception::
    code () const noexcept
    {
      return code_.c_str ();
    }

    const char* database_exception::
    statement () const noexcept
    {
      return statement_.c_str ();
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
