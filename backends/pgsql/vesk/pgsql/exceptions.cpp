#include <vesk/pgsql/exceptions.hpp>

#include <vesk/pgsql/error.hpp>

namespace vesk
{
  namespace pgsql
  {
    namespace
    {
      vesk::error_report
      report_of (const diagnostics& d)
      {
        vesk::error_report r;
        r.code = d.sqlstate;
        r.message = d.message;
        r.statement = d.statement;
        r.category = d.sqlstate.empty () ? d.category
                                         : category_of (d.sqlstate);
        r.violation = violation_of (d.sqlstate);
        r.rollback_only = d.rollback_only;
        return r;
      }

      diagnostics
      positional (const std::string& sqlstate,
                  const std::string& message,
                  const std::string& detail,
                  const std::string& hint,
                  const std::string& constraint,
                  const std::string& severity,
                  const std::string& routine,
                  const std::string& statement)
      {
        diagnostics d;
        d.sqlstate = sqlstate;
        d.message = message;
        d.detail = detail;
        d.hint = hint;
        d.constraint = constraint;
        d.severity = severity;
        d.routine = routine;
        d.statement = statement;
        return d;
      }
    }

    database_exception::
    database_exception (const diagnostics& d)
        : database_error (report_of (d)), detail_ (d.detail), hint_ (d.hint),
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
        : database_exception (positional (sqlstate, message, detail, hint,
                                          constraint, severity, routine,
                                          statement))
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
