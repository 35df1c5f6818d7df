#include <vesk/pgsql/exceptions.hpp>

namespace vesk
{
  namespace pgsql
  {
    database_exception::
    database_exception (const std::string& sqlstate,
                        const std::string& message,
                        const std::string& detail,
                        const std::string& hint,
                        const std::string& constraint,
                        const std::string& severity,
                        const std::string& routine,
                        const std::string& statement)
        : sqlstate_ (sqlstate), message_ (message), detail_ (detail),
          hint_ (hint), constraint_ (constraint), severity_ (severity),
          routine_ (routine), statement_ (statement)
    {
      what_ = message_;
      if (!sqlstate_.empty ())
      {
        what_ += " (SQLSTATE ";
        what_ += sqlstate_;
        what_ += ')';
      }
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
