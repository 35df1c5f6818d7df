// Statement tracers.
//
// A tracer is told about statements as a backend prepares, executes and
// deallocates them. Set one on a database, a connection or a transaction:
//
//   db.tracer (vesk::stderr_tracer);       // every execution, on std::cerr
//   t.tracer (vesk::stderr_full_tracer);   // also PREPARE and DEALLOCATE
//
//   vesk::slow_statement_tracer slow (std::clog,
//                                     std::chrono::milliseconds (100));
//   db.tracer (slow);                      // executions of 100 ms or more
//
// The caller owns the tracer and keeps it alive while it is set.
#ifndef VESK_TRACER_HPP
#define VESK_TRACER_HPP

#include <chrono>
#include <cstddef>
#include <exception>
#include <iosfwd>

#include <vesk/details/export.hpp>
#include <vesk/forward.hpp>

namespace vesk
{
  // How one execution ended, as tracer::executed hears of it. Valid only
  // during that call.
  struct execution
  {
    // The text that ran, and the prepared statement when it was one (null
    // for a statement given as text).
    const char* text;
    const vesk::statement* statement;

    // From just after the tracer's execute returned to the end of the
    // execution: for a query, until its last row was read or the query was
    // ended before it.
    std::chrono::nanoseconds duration;

    // The rows that the statement returned (query true: a query, or a
    // statement with a RETURNING clause; counted as read when the query was
    // ended early or failed), else the rows that it changed. An INSERT that
    // found its key taken, which a backend reports to its caller as false,
    // is a success of no rows.
    std::size_t rows;
    bool query;

    // What the execution threw (the backend's exception, which then passes
    // on to the caller), or null when it succeeded.
    std::exception_ptr error;
  };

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

    // The execution that the last execute on c announced is over (see
    // execution). Does nothing by default.
    virtual void
    executed (connection& c, const execution& e);
  };

  // One execution's report to a tracer, for the backends: started where a
  // backend tells the tracer in effect that a statement is executed, ended
  // where the execution finishes. start also counts the execution on the
  // connection's database (statistics::count_execution) once the tracer
  // let it go ahead (a backend that runs a statement all the same, as a
  // rollback, counts it itself). With no tracer in effect, start only
  // counts: no clock is read, and finish and fail do nothing. A trace lives
  // in the backend's statement or on its stack and is used by the
  // connection's thread.
  class VESK_EXPORT execution_trace
  {
  public:
    execution_trace () noexcept: tracer_ (nullptr) {}

    execution_trace (const execution_trace&) = delete;
    execution_trace& operator= (const execution_trace&) = delete;

    // Calls t->execute (c, s) (or the text form) when t is not null and
    // then reads the clock. What execute throws passes on, the trace not
    // started: the backend does not run the statement then (see tracer).
    // A trace still running is finished first, with no rows. s (or text)
    // must outlive the trace's end.
    void
    start (vesk::tracer* t, connection& c, const statement& s);

    void
    start (vesk::tracer* t, connection& c, const char* text);

    // Whether a tracer awaits this execution's end.
    bool
    running () const noexcept {return tracer_ != nullptr;}

    // Reports the end to the tracer: rows returned (query) or changed, and
    // the failure, if any (null: a success). Ends the trace; what executed
    // throws is dropped.
    void
    finish (std::size_t rows, bool query,
            std::exception_ptr error = std::exception_ptr ()) noexcept;

    // Reports a failed end: call from the handler that caught the
    // execution's exception (std::current_exception () is reported).
    void
    fail (std::size_t rows = 0, bool query = false) noexcept;

  private:
    VESK_HIDDEN void
    start (vesk::tracer* t, connection& c, const statement* s,
           const char* text);

    vesk::tracer* tracer_;
    connection* conn_;
    const statement* statement_;
    const char* text_;
    std::chrono::steady_clock::time_point start_;
  };

  // A tracer that writes one line for each execution that took at least
  // the threshold:
  //
  //   slow 125.250 ms, 3 rows returned: SELECT ...
  //   slow 2003.000 ms, failed (<what ()>): UPDATE ...
  //
  // The duration is in milliseconds with three decimals; the rows are
  // "returned" or "changed" (see execution); a newline in the text or the
  // message is written as a space. Each line is written in one
  // piece and flushed, so lines from several threads do not mix where the
  // stream writes a piece at once; the stream is the caller's to keep
  // alive. Nothing is written for prepare, execute and deallocate.
  class VESK_EXPORT slow_statement_tracer: public tracer
  {
  public:
    slow_statement_tracer (std::ostream& os,
                           std::chrono::nanoseconds threshold)
        : os_ (os), threshold_ (threshold) {}

    std::chrono::nanoseconds
    threshold () const {return threshold_;}

    void
    execute (connection& c, const char* text) override;

    using tracer::execute;

    void
    executed (connection& c, const execution& e) override;

  private:
    std::ostream& os_;
    std::chrono::nanoseconds threshold_;
  };

  // Write each executed statement's text and a newline to std::cerr.
  VESK_EXPORT extern tracer& stderr_tracer;

  // As stderr_tracer, and also "PREPARE <text>" and "DEALLOCATE <text>".
  VESK_EXPORT extern tracer& stderr_full_tracer;
}

#endif // VESK_TRACER_HPP
