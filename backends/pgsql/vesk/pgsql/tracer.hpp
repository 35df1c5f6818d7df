// A tracer that also hears the server's notices.
//
// PostgreSQL sends notices (warnings, "relation already exists, skipping"
// and the like) beside results. They are never exceptions: the backend hands
// each to the tracer in effect when that tracer is a vesk::pgsql::tracer,
// and drops it otherwise:
//
//   struct notices: vesk::pgsql::tracer
//   {
//     void execute (vesk::connection&, const char*) override {}
//     void notice (vesk::pgsql::connection&,
//                  const vesk::pgsql::notice& n) override {log (n.message);}
//   };
#ifndef VESK_PGSQL_TRACER_HPP
#define VESK_PGSQL_TRACER_HPP

#include <vesk/tracer.hpp>

#include <vesk/pgsql/details/export.hpp>
#include <vesk/pgsql/forward.hpp>

namespace vesk
{
  namespace pgsql
  {
    // One notice. The strings live as long as the call; none is null.
    struct notice
    {
      // WARNING, NOTICE, INFO, DEBUG, LOG (not localised); FATAL or PANIC
      // for an error that ended the session between two commands, which
      // also marks the connection broken.
      const char* severity;
      const char* sqlstate;
      const char* message;  // the primary message
      const char* detail;
    };

    class VESK_PGSQL_EXPORT tracer: public vesk::tracer
    {
    public:
      ~tracer () override;

      // Called on the connection's thread while the statement that caused
      // the notice runs. Does nothing by default. What it throws is dropped.
      virtual void
      notice (pgsql::connection& c, const pgsql::notice& n);
    };
  }
}

#endif // VESK_PGSQL_TRACER_HPP
