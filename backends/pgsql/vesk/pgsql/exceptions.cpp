#include <vesk/pgsql/exceptions.hpp>

#include <vesk/pgsql/error.hpp>

namespace vesk
{
  namespace pgsql
  {
    vesk::error_report diagnostics::
    report () const
    {
      vesk::error_report r;
      r.code = sqlstate;
      r.message = message;
      r.statement = statement;
      r.category = sqlstate.empty () ? category : category_of (sqlstate);
      r.violation = violation_of (sqlstate);
      r.rollback_only = rollback_only;
      return r;
    }

    database_exception::
    database_exception (const diagnostics& d)
        : database_error (d.report ()), detail_ (d.detail), hint_ (d.hint),
          constraint_ (d.constraint), severity_ (d.severity),
          routine_ (d.routine), what_ (d.message)
    {
      if (!d.sqlstate.empty ())
      {
        what_ += " (SQLSTATE ";
        what_ += d.sqlstate;
        what_ += ')';
      }
    }

    database_exception::
    database_exception (const std::string& sqlstate,
                        const std::string& message,
                        const std::string& detail,
                        const std::string& hint,
                        const std::string& constraint,
                        const std::string& severity,
                        const std::string& routine,
                        const std::string& statement)
        : database_exception (diagnostics {sqlstate, message, detail, hint,
                                           constraint, severity, routine,
                                           statement,
                                           vesk::error_category::other,
                                           false})
    {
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
