/*
 * Carries reports of statement executions to a tracer: start announces the statement, counts it
 * and notes the time, and finish or fail packs what was noted into an execution for the tracer's
 * executed. The tracer pointer kept in between doubles as the running flag, so a finish without a
 * start does nothing. The concrete tracers write to streams, either one line after an execution
 * that reached a threshold or each text before it runs.
 */
#include <vesk/tracer.hpp>

#include <cstdio>
#include <iostream>
#include <string>

#include <vesk/connection.hpp>
#include <vesk/database.hpp>
#include <vesk/statement.hpp>

namespace vesk
{
  tracer::
  ~tracer ()
  {
  }

  void tracer::
  prepare (connection&, const statement&)
  {
  }

  void tracer::
  execute (connection& c, const statement& s)
  {
    // Virtual call, so it lands in the derived tracer's text overload.
    execute (c, s.text ());
  }

  void tracer::
  deallocate (connection&, const statement&)
  {
  }

  void tracer::
  executed (connection&, const execution&)
  {
  }

  // execution_trace
  //
  void execution_trace::
  start (vesk::tracer* t, connection& c, const statement& s)
  {
    start (t, c, &s, s.text ());
  }

  void execution_trace::
  start (vesk::tracer* t, connection& c, const char* text)
  {
    start (t, c, nullptr, text);
  }

  void execution_trace::
  start (vesk::tracer* t, connection& c, const statement* s, const char* text)
  {
    // Must precede the assignments below, which would overwrite the earlier execution's details
    // and lose its report.
    if (tracer_ != nullptr)
      finish (0, false);

    if (t != nullptr)
    {
      if (s != nullptr)
        t->execute (c, *s);
      else
        t->execute (c, text);
    }

    // Only a statement that the tracer let go is run, and counted.
    c.database ().statistics ().count_execution ();

    if (t == nullptr)
      return;

    // Set only after execute has returned: had it thrown, the trace would still be idle and finish
    // would report nothing.
    tracer_ = t;
    conn_ = &c;
    statement_ = s;
    text_ = text;
    // Read last, so the time spent in the tracer's execute is not part of the duration.
    start_ = std::chrono::steady_clock::now ();
  }

  void execution_trace::
  fail (std::size_t rows, bool query) noexcept
  {
    if (tracer_ != nullptr)
      finish (rows, query, std::current_exception ());
  }

  void execution_trace::
  finish (std::size_t rows, bool query, std::exception_ptr e) noexcept
  {
    if (tracer_ == nullptr)
      return;

    vesk::tracer* t (tracer_);
    // Cleared before the call, so the trace has ended even if executed throws, and a nested finish
    // returns at once.
    tracer_ = nullptr;

    try
    {
      execution x {text_,
                   statement_,
                   std::chrono::duration_cast<std::chrono::nanoseconds> (
                     std::chrono::steady_clock::now () - start_),
                   rows,
                   query,
                   std::move (e)};
      t->executed (*conn_, x);
    }
    catch (...)
    {
      // The statement has run: its outcome, not the tracer's, is the
      // caller's.
    }
  }

  // slow_statement_tracer
  //
  void slow_statement_tracer::
  execute (connection&, const char*)
  {
  }

  void slow_statement_tracer::
  executed (connection&, const execution& e)
  {
    // A duration equal to the threshold is reported.
    if (e.duration < threshold_)
      return;

    char ms[32];
    // Fractional milliseconds keep the part below one: 125250000 ns prints as 125.250.
    std::snprintf (ms, sizeof (ms), "%.3f",
                   std::chrono::duration<double, std::milli> (e.duration)
                     .count ());

    std::string l ("slow ");
    l += ms;
    l += " ms, ";

    if (e.error)
    {
      l += "failed (";
      try
      {
        // An exception_ptr gives no access to its message, so it is thrown again here and caught
        // at once.
        std::rethrow_exception (e.error);
      }
      catch (const std::exception& x)
      {
        l += x.what ();
      }
      catch (...)
      {
        l += "unknown exception";
      }
      l += ')';
    }
    else
    {
      l += std::to_string (e.rows);
      // Only a count of 1 takes the singular; 0 gives "0 rows".
      l += e.rows == 1 ? " row " : " rows ";
      l += e.query ? "returned" : "changed";
    }

    l += ": ";
    l += e.text;

    // One line for each execution, however many lines its text or its
    // message spans.
    for (char& c: l)
      if (c == '\n' || c == '\r')
        c = ' ';
    // Added after the loop, which would have turned it into a space.
    l += '\n';

    os_.write (l.data (), static_cast<std::streamsize> (l.size ()));
    os_.flush ();
  }

  // The two standard-error tracers. The class is not exported: it is reached
  // only through stderr_tracer and stderr_full_tracer.
  class stderr_tracer_type: public tracer
  {
  public:
    explicit stderr_tracer_type (bool full): full_ (full) {}

    virtual void
    prepare (connection&, const statement& s) override
    {
      if (full_)
        std::cerr << "PREPARE " << s.text () << std::endl;
    }

    virtual void
    execute (connection&, const char* text) override
    {
      std::cerr << text << std::endl;
    }

    using tracer::execute;

    virtual void
    deallocate (connection&, const statement& s) override
    {
      if (full_)
        std::cerr << "DEALLOCATE " << s.text () << std::endl;
    }

  private:
    bool full_; // also trace preparations and deallocations
  };

  namespace
  {
    stderr_tracer_type stderr_tracer_ (false);
    stderr_tracer_type stderr_full_tracer_ (true);
  }

  tracer& stderr_tracer = stderr_tracer_;
  tracer& stderr_full_tracer = stderr_full_tracer_;
}
