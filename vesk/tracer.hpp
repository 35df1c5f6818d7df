// Statement tracers.
//
// A tracer is told about statements as a backend prepares, executes and
// deallocates them. Set one on a database, a connection or a transaction:
//
//   db.tracer (vesk::stderr_tracer);       // every execution, on std::cerr
//   t.tracer (vesk::stderr_full_tracer);   // also PREPARE and DEALLOCATE
//
// The caller owns the tracer and keeps it alive while it is set.
#ifndef VESK_TRACER_HPP
#define VESK_TRACER_HPP

#include <vesk/details/export.hpp>
#include <vesk/forward.hpp>

namespace vesk
{
  // Base of every tracer. The backend calls the operations around its own
  // work; a tracer that overrides only execute (c, text) sees prepared
  // statements through the forwarding execute (c, s).
  //
  // A tracer may throw from prepare and execute. A backend lets that
  // exception pass out of its operation unchanged and leaves the operation
  // undone, as if it had failed before reaching the database: a statement
  // whose prepare is traced is freed again (and not reported to
  // deallocate), a statement whose execute is traced does not run (the
  // statements of a text before it have). The one exception is a rollback,
  // which is carried out all the same before the tracer's exception passes
  // on, so that a throwing tracer never keeps a transaction open. What
  // deallocate throws is dropped: freeing a statement cannot fail. The
  // library itself calls a tracer only in the forwarding execute (c, s),
  // which passes any exception on.
  class VESK_EXPORT tracer
  {
  public:
    tracer () = default;
    tracer (const tracer&) = default;
    tracer& operator= (const tracer&) = default;

    virtual ~tracer ();

    // s has been prepared. Does nothing by default.
    virtual void
    prepare (connection& c, const statement& s);

    // A statement given as text is executed.
    virtual void
    execute (connection& c, const char* text) = 0;

    // The prepared statement s is executed. Calls execute (c, s.text ()).
    virtual void
    execute (connection& c, const statement& s);

    // s is freed. Does nothing by default.
    virtual void
    deallocate (connection& c, const statement& s);
  };

  // Write each executed statement's text and a newline to std::cerr.
  VESK_EXPORT extern tracer& stderr_tracer;

  // As stderr_tracer, and also "PREPARE <text>" and "DEALLOCATE <text>".
  VESK_EXPORT extern tracer& stderr_full_tracer;
}

#endif // VESK_TRACER_HPP
