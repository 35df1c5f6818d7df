/*
 * Builds the exception for an SQLite failure: the report goes to the database_error base, and the
 * full what () text is composed once in the constructor, so that what () only returns a stored
 * pointer.
 */
#include <vesk/sqlite/exceptions.hpp>

#include <sqlite3.h>

#include <vesk/sqlite/error.hpp>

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
        // Counts lead bytes and cuts where character n + 1 starts. With n = 2, "aéb" stops at byte
        // 3 and gives "aé..."; a text of exactly n characters comes back whole.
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

    namespace
    {
      vesk::error_report
      report_of (int e, const std::string& m, const std::string& s,
                 bool rollback_only)
      {
        vesk::error_report r;
        r.code = std::to_string (e);
        r.message = m;
        r.statement = s;
        r.category = category_of (e, m);
        r.violation = violation_of (e);
        r.rollback_only = rollback_only;
        return r;
      }
    }

    database_exception::
    database_exception (int e, const std::string& m, const std::string& s,
                        bool rollback_only)
        : database_error (report_of (e, m, s, rollback_only)),
          extended_error_ (e)
    {
      what_ = m;
      what_ += " (SQLite error ";
      // Already usable here, because the base was initialised from the report before this body
      // runs.
      what_ += database_error::code ();
      what_ += ": ";
      what_ += sqlite3_errstr (e);
      what_ += ')';

      if (!s.empty ())
      {
        what_ += " while executing: ";
        what_ += cut (s, 200);
      }
    }

    database_exception::
    ~database_exception () noexcept
    {
    }

    const char* database_exception::
    code () const noexcept
    {
      // The qualification is needed: a plain code () would call this override again without end.
      // The same holds for statement ().
      return database_error::code ();
    }

    const char* database_exception::
    statement () const noexcept
    {
      return database_error::statement ();
    }

    const char* database_exception::
    what () const noexcept
    {
      return what_.c_str ();
    }

    database_exception* database_exception::
    clone () const
    {
      // Copies the complete object, keeping its dynamic type; the caller receives the new
      // allocation.
      return new database_exception (*this);
    }
  }
}
