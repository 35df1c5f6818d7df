/*
 * Runs SQL through sqlite3_stmt handles and moves values between them and arrays of bind records.
 * A constructor settles the text, processed first if asked, and prepares it; an execution then
 * binds the parameters, steps and resets, reporting to the tracer on the way. Statements that
 * change rows run to their end within one call, while a select stays open from execute to the last
 * fetch, with done_ telling whether it may still be stepped. Absent entries are skipped alike for
 * parameters and columns, so that positions agree with the processed text.
 */
#include <vesk/sqlite/statement.hpp>

#include <cstring>

#include <vesk/details/assert.hpp>
#include <vesk/tracer.hpp>

#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/error.hpp>

namespace vesk
{
  namespace sqlite
  {
    // statement
    //
    statement::
    statement (sqlite::connection& c,
               const char* text,
               statement_kind k,
               const binding* proc,
               bool optimize)
        : statement_impl (c, text, k, proc, optimize, '?'), stmt_ (nullptr)
    {
      // Processing can leave no text at all; stmt_ then stays null, which is what empty () tests.
      if (!text_.empty ())
        prepare ();
    }

    statement::
    statement (sqlite::connection& c, const char* text, std::size_t length)
        : statement_impl (c, std::string (text, length)), stmt_ (nullptr)
    {
      if (!text_.empty ())
        prepare ();
    }

    void statement::
    prepare ()
    {
      // The size includes the terminating zero, which spares SQLite a copy.
      int e (sqlite3_prepare_v3 (conn_.handle (), text_.c_str (),
                                 static_cast<int> (text_.size () + 1),
                                 SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr));
      if (e != SQLITE_OK)
      {
        stmt_ = nullptr;
        translate_error (e, conn_, text_.c_str ());
      }

      // A text of comments alone prepares to nothing.
      if (stmt_ == nullptr)
        return;

      if (vesk::tracer* t = conn_.tracer_in_effect ())
      {
        // The destructor does not run for an object whose constructor throws, so a handle already
        // prepared has to be finalized here when the tracer throws.
        try
        {
          t->prepare (conn_, *this);
        }
        catch (...)
        {
          sqlite3_finalize (stmt_);
          stmt_ = nullptr;
          throw;
        }
      }
    }

    statement::
    ~statement ()
    {
      // A statement without a handle was never reported as prepared, so its end is not reported
      // either.
      if (stmt_ == nullptr)
        return;

      try
      {
        if (vesk::tracer* t = conn_.tracer_in_effect ())
          t->deallocate (conn_, *this);
      }
      catch (...)
      {
        // A tracer's failure cannot stop the statement from going.
      }

      sqlite3_finalize (stmt_);
    }

    void statement::
    bind_param (const binding& b)
    {
      sqlite3_stmt* s (stmt_);
      int i (0);
      for (const bind* p (b.bind), *end (b.bind + b.count); p != end; ++p)
      {
        if (p->buffer == nullptr)
          continue;

        // Only present entries take a number, and SQLite counts parameters from 1: with the
        // entries id, absent, name, the two values go to parameters 1 and 2, as in a text from
        // which the absent column was removed.
        ++i;
        int e;

        if (p->is_null != nullptr && *p->is_null)
          e = sqlite3_bind_null (s, i);
        else
        {
          switch (p->type)
          {
          case bind::integer:
            e = sqlite3_bind_int64 (s, i,
                                    *static_cast<const long long*> (p->buffer));
            break;
          case bind::real:
            e = sqlite3_bind_double (s, i,
                                     *static_cast<const double*> (p->buffer));
            break;
          case bind::boolean:
            e = sqlite3_bind_int (
              s, i, *static_cast<const bool*> (p->buffer) ? 1 : 0);
            break;
          // Text and blob entries must have a size pointer, which is read here without a test.
          // Buffers are handed over by address, so for a select they must stay unchanged until the
          // query has ended, not just until execute returns.
          case bind::text:
            // The image outlives the execution: no copy is needed.
            e = sqlite3_bind_text64 (s, i,
                                     static_cast<const char*> (p->buffer),
                                     *p->size, SQLITE_STATIC, SQLITE_UTF8);
            break;
          case bind::blob:
            e = sqlite3_bind_blob64 (s, i, p->buffer, *p->size,
                                     SQLITE_STATIC);
            break;
          default:
            // Turns a type outside the enumeration into an error, so that e has a value on every
            // path.
            e = SQLITE_MISUSE;
            break;
          }
        }

        if (e != SQLITE_OK)
          translate_error (e, conn_, text_.c_str ());
      }
    }

    bool statement::
    bind_result (const binding& b, bool truncated_only)
    {
      // A local handle: the stores through the image's pointers could
      // otherwise alias the member and force it to be read again.
      sqlite3_stmt* s (stmt_);
      bool r (true);
      int c (0);

      for (const bind* p (b.bind), *end (b.bind + b.count); p != end; ++p)
      {
        if (p->buffer == nullptr)
          continue;

        // Counted before the truncated_only test, since a skipped entry still occupies its column:
        // when only the third of three present entries is truncated, it is read from column 2.
        int col (c++);

        if (truncated_only && (p->truncated == nullptr || !*p->truncated))
          continue;

        // The column's value as the current row holds it, read without
        // SQLite's per-call locking: the connection, and so the statement,
        // is used by one thread at a time, and the value stays valid until
        // the next step or reset. One call per column instead of one per
        // question asked of it (type, value, size).
        sqlite3_value* v (sqlite3_column_value (s, col));

        if (p->is_null != nullptr)
        {
          // For a NULL only the flag is written; the buffer and the size keep their former
          // contents, so the caller must look at the flag first.
          if ((*p->is_null = sqlite3_value_type (v) == SQLITE_NULL))
            continue;
        }

        switch (p->type)
        {
        case bind::integer:
          *static_cast<long long*> (p->buffer) = sqlite3_value_int64 (v);
          break;
        case bind::real:
          *static_cast<double*> (p->buffer) = sqlite3_value_double (v);
          break;
        case bind::boolean:
          *static_cast<bool*> (p->buffer) = sqlite3_value_int (v) != 0;
          break;
        case bind::text:
        case bind::blob:
          {
            // Ask for the value before its size, as SQLite's conversion
            // rules want.
            const void* d (p->type == bind::text
                           ? static_cast<const void*> (sqlite3_value_text (v))
                           : sqlite3_value_blob (v));
            std::size_t n (static_cast<std::size_t> (sqlite3_value_bytes (v)));

            // A conversion to text that found no memory.
            if (d == nullptr && p->type == bind::text &&
                sqlite3_value_type (v) != SQLITE_NULL)
              translate_error (SQLITE_NOMEM, conn_, text_.c_str ());

            // The loop goes on after a value that did not fit, so the remaining columns are still
            // filled and one refetch can serve all the truncated ones.
            if (!vesk::backend::copy_bytes (*p, d, n))
              r = false;
            break;
          }
        }
      }

      return r;
    }

    int statement::
    step ()
    {
      // Any code other than a row or the end counts as a failure. The reset makes the statement
      // ready for another execution before the exception leaves.
      int e (sqlite3_step (stmt_));

      if (e != SQLITE_ROW && e != SQLITE_DONE)
      {
        // The connection keeps the error and its message through the reset.
        sqlite3_reset (stmt_);
        translate_error (e, conn_, text_.c_str ());
      }

      return e;
    }

    std::size_t statement::
    run (const binding* param)
    {
      if (stmt_ == nullptr)
        return 0;

      // Binding precedes the trace, so a failure to bind is thrown without an execution having
      // been reported.
      if (param != nullptr)
        bind_param (*param);

      vesk::execution_trace trace;
      trace_execute (trace);

      // SQLite's total runs over the connection's whole life, so it must be noted before the first
      // step to tell this statement's changes from earlier ones.
      sqlite3_int64 before (sqlite3_total_changes64 (conn_.handle ()));

      // A statement with a RETURNING clause returns one row per row that
      // it changed.
      bool query (sqlite3_column_count (stmt_) != 0);
      std::size_t rows (0);
      try
      {
        while (step () == SQLITE_ROW)
          ++rows;
      }
      catch (...)
      {
        // step () has already reset the statement when it throws; what is left is to close the
        // report with the rows seen so far.
        trace.fail (rows, query);
        throw;
      }

      // An UPDATE with RETURNING that changes three rows yields SQLITE_ROW three times, so rows is
      // 3; without the clause there are no columns and the count comes from the connection.
      std::size_t r (query ? rows : conn_.changed_rows (before));
      reset ();
      trace.finish (r, query);
      return r;
    }

    // generic_statement
    //
    generic_statement::
    generic_statement (sqlite::connection& c, const std::string& text,
                       binding* param)
        : statement (c, text.c_str (), text.size ()), param_ (param)
    {
    }

    generic_statement::
    generic_statement (sqlite::connection& c, const char* text,
                       binding* param)
        : statement (c, text, std::strlen (text)), param_ (param)
    {
    }

    generic_statement::
    generic_statement (sqlite::connection& c, const char* text,
                       std::size_t length, binding* param)
        : statement (c, text, length), param_ (param)
    {
    }

    std::size_t generic_statement::
    execute ()
    {
      // The image is read afresh at each execution, so the caller may change its values between
      // calls; a null param_ binds nothing.
      return run (param_);
    }

    // select_statement
    //
    select_statement::
    select_statement (sqlite::connection& c,
                      const std::string& text,
                      bool process,
                      bool optimize,
                      binding* param,
                      binding& result)
        : select_statement (c, text.c_str (), process, optimize, param,
                            result)
    {
    }

    // With process, the result image plays two parts: its present entries select the columns at
    // preparation, and each row is stored in it later. done_ starts true, so a fetch before any
    // execute gives no_data.
    select_statement::
    select_statement (sqlite::connection& c,
                      const char* text,
                      bool process,
                      bool optimize,
                      binding* param,
                      binding& result)
        : statement (c, text, statement_select, process ? &result : nullptr,
                     optimize),
          param_ (param), result_ (result), done_ (true), rows_ (0)
    {
    }

    // Nothing is removed from this text, so the present entries of result have to follow the
    // query's columns in order.
    select_statement::
    select_statement (sqlite::connection& c,
                      const std::string& text,
                      binding* param,
                      binding& result)
        : statement (c, text.c_str (), text.size ()),
          param_ (param), result_ (result), done_ (true), rows_ (0)
    {
    }

    void select_statement::
    execute ()
    {
      if (stmt_ == nullptr)
        return;

      // Must come before the binding, because SQLite refuses new values for a statement that was
      // stepped and not reset. It also closes the previous execution's report while rows_ still
      // holds that execution's count.
      free_result ();

      if (param_ != nullptr)
        bind_param (*param_);

      trace_execute (trace_);
      rows_ = 0;
      // No step is taken here, so an error in running the query surfaces at the first fetch.
      done_ = false;
    }

    select_statement::
    ~select_statement ()
    {
      // Runs before the base destructor, so a query still open is reported as ended before its
      // statement is reported as deallocated.
      trace_.finish (rows_, true);
    }

    select_statement::result select_statement::
    fetch ()
    {
      if (done_)
        return no_data;

      int e;
      try
      {
        e = step ();
      }
      catch (...)
      {
        trace_.fail (rows_, true);
        throw;
      }

      if (e == SQLITE_DONE)
      {
        // Releases the read lock as soon as the last row is read.
        reset ();
        // Keeps a further fetch from stepping: after a reset, sqlite3_step would start the query
        // again from its first row.
        done_ = true;
        trace_.finish (rows_, true);
        return no_data;
      }

      // A truncated row counts as read; refetch does not count it a second time.
      ++rows_;
      return bind_result (result_) ? success : truncated;
    }

    select_statement::result select_statement::
    refetch ()
    {
      // Takes no step, so it is only meaningful after a fetch that returned a row and before the
      // next fetch or free_result. The caller must first have updated the records for the grown
      // buffers.
      return bind_result (result_, true) ? success : truncated;
    }

    void select_statement::
    free_result ()
    {
      if (!done_)
      {
        reset ();
        done_ = true;
        trace_.finish (rows_, true);
      }
    }

    // insert_statement
    //
    insert_statement::
    insert_statement (sqlite::connection& c,
                      const std::string& text,
                      bool process,
                      binding& param)
        : insert_statement (c, text.c_str (), process, param)
    {
    }

    // The same image shapes the text and later supplies the values. With process, the set of
    // absent entries must therefore stay the same between preparation and execution, or the values
    // would go to the wrong markers.
    insert_statement::
    insert_statement (sqlite::connection& c,
                      const char* text,
                      bool process,
                      binding& param)
        : statement (c, text, statement_insert, process ? &param : nullptr,
                     false),
          param_ (param)
    {
    }

    bool insert_statement::
    execute ()
    {
      bind_param (param_);

      vesk::execution_trace trace;
      trace_execute (trace);

      int e;
      // Steps directly because step () would throw for an existing primary key, which is a normal
      // outcome here. Rows of a RETURNING clause are dropped, but have to be stepped through to
      // reach the end.
      while ((e = sqlite3_step (stmt_)) == SQLITE_ROW)
        ;

      if (e == SQLITE_DONE)
      {
        reset ();
        trace.finish (1, sqlite3_column_count (stmt_) != 0);
        return true;
      }

      // e keeps the outcome across the reset. The code compared below is an extended one, so the
      // connection has to report extended result codes. It stands for the primary key alone: a
      // conflict in another UNIQUE column is thrown.
      sqlite3_reset (stmt_);

      // Not a failure to the caller, who reports the object as persistent.
      if (e == SQLITE_CONSTRAINT_PRIMARYKEY)
      {
        trace.finish (0, false);
        return false;
      }

      // The translated exception passes through this block so that the execution is reported as
      // failed before the caller sees it.
      try
      {
        translate_error (e, conn_, text_.c_str ());
      }
      catch (...)
      {
        trace.fail ();
        throw;
      }
    }

    long long insert_statement::
    id ()
    {
      // The value belongs to the connection, not to this statement, so it must be read before
      // another insert on the same connection replaces it.
      return sqlite3_last_insert_rowid (conn_.handle ());
    }

    std::size_t insert_statement::
    execute (std::size_t n,
             void (*fill) (void*, std::size_t),
             void* arg,
             vesk::multiple_exceptions& mex)
    {
      // r counts the rows inserted, i the elements tried; they differ by the elements recorded in
      // mex. An exception from fill that is not a vesk::exception leaves the function at once,
      // without attempted being called.
      std::size_t r (0), i (0);

      for (; i != n; ++i)
      {
        try
        {
          fill (arg, i);

          if (execute ())
            ++r;
          else
            mex.insert (i, vesk::object_already_persistent ());
        }
        catch (const vesk::recoverable& e)
        {
          // The transaction has to be retried as a whole: going on would
          // only pile up failures.
          mex.insert (i, e, true);
          // The break skips the loop's own increment, so the failed element is counted here: a
          // stop at index 2 of 5 reports 3 attempted.
          ++i;
          break;
        }
        catch (const vesk::exception& e)
        {
          mex.insert (i, e);
        }
      }

      mex.attempted (i);
      return r;
    }

    // update_statement
    //
    update_statement::
    update_statement (sqlite::connection& c,
                      const std::string& text,
                      bool process,
                      binding& param)
        : update_statement (c, text.c_str (), process, param)
    {
    }

    // With process, absent entries drop their assignments here and are skipped again when bound,
    // so they must remain the same ones for each execution.
    update_statement::
    update_statement (sqlite::connection& c,
                      const char* text,
                      bool process,
                      binding& param)
        : statement (c, text, statement_update, process ? &param : nullptr,
                     false),
          param_ (param)
    {
    }

    std::size_t update_statement::
    execute ()
    {
      return run (&param_);
    }

    // delete_statement
    //
    delete_statement::
    delete_statement (sqlite::connection& c,
                      const std::string& text,
                      binding& param)
        : statement (c, text.c_str (), text.size ()), param_ (param)
    {
    }

    // Takes the text as it is, so each marker needs a present entry, in marker order.
    delete_statement::
    delete_statement (sqlite::connection& c,
                      const char* text,
                      binding& param)
        : statement (c, text, std::strlen (text)), param_ (param)
    {
    }

    std::size_t delete_statement::
    execute ()
    {
      return run (&param_);
    }
  }
}
