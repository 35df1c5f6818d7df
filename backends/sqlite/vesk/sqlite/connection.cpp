#include <vesk/sqlite/connection.hpp>

#include <cctype>
#include <exception>
#include <memory>
#include <string>

#include <vesk/details/assert.hpp>
#include <vesk/tracer.hpp>

#include <vesk/sqlite/connection-factory.hpp>
#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/error.hpp>
#include <vesk/sqlite/transaction.hpp>

// The double-quoted string literals are turned off on every connection.
#if SQLITE_VERSION_NUMBER < 3029000
#  error "vesk-sqlite needs SQLite 3.29 or later (SQLITE_DBCONFIG_DQS_DML)"
#endif

namespace vesk
{
  namespace sqlite
  {
    namespace
    {
      const char* const control_text[connection::control_count] = {
        "BEGIN",
        "BEGIN IMMEDIATE",
        "BEGIN EXCLUSIVE",
        "COMMIT",
        "ROLLBACK"};
    }

    connection::
    connection (connection_factory& f)
        : vesk::connection (f), db_ (f.database ()), handle_ (nullptr),
          busy_timeout_ (0), control_ ()
    {
      database_type& db (db_);

      int e (sqlite3_open_v2 (db.name ().c_str (), &handle_, db.flags (),
                              db.vfs ().empty () ? nullptr
                                                 : db.vfs ().c_str ()));
      if (e != SQLITE_OK)
      {
        // sqlite3_open_v2 hands out a handle even on failure (for its
        // message); it must still be closed.
        std::string context ("cannot open database '" + db.name () + "'");
        try
        {
          translate_error (e, handle_, context.c_str ());
        }
        catch (...)
        {
          sqlite3_close_v2 (handle_);
          handle_ = nullptr;
          throw;
        }
      }

      try
      {
        init ();
      }
      catch (...)
      {
        close ();
        throw;
      }
    }

    connection::
    connection (connection_factory& f, sqlite3* h)
        : vesk::connection (f), db_ (f.database ()), handle_ (h),
          busy_timeout_ (0), control_ ()
    {
      try
      {
        init ();
      }
      catch (...)
      {
        close ();
        throw;
      }
    }

    void connection::
    init ()
    {
      sqlite3_extended_result_codes (handle_, 1);

      // A double-quoted name that matches no column is an error, not a
      // string literal: a misspelled or doubly quoted name must fail instead
      // of comparing with its own text and selecting wrong rows.
      for (int op: {SQLITE_DBCONFIG_DQS_DML, SQLITE_DBCONFIG_DQS_DDL})
      {
        int e (sqlite3_db_config (handle_, op, 0, static_cast<int*> (nullptr)));
        if (e != SQLITE_OK)
          translate_error (e, *this, "sqlite3_db_config");
      }

      if (database ().foreign_keys ())
      {
        const char* text ("PRAGMA foreign_keys = ON");
        int e (sqlite3_exec (handle_, text, nullptr, nullptr, nullptr));
        if (e != SQLITE_OK)
          translate_error (e, *this, text);
      }
    }

    connection::
    ~connection ()
    {
      invalidate_results ();
      recycle ();
      clear_prepared_map ();
      close ();
    }

    void connection::
    close () noexcept
    {
      for (sqlite3_stmt*& s: control_)
      {
        sqlite3_finalize (s);
        s = nullptr;
      }

      // A statement that outlived the connection (a contract violation)
      // keeps the handle alive as a zombie instead of leaving it dangling.
      sqlite3_close_v2 (handle_);
      handle_ = nullptr;
    }

    namespace
    {
      // Every begin of the database and of the connection comes here.
      vesk::transaction_impl*
      begin_on (connection& c, transaction_impl::lock l)
      {
        // The implementation's reference, released again should the
        // allocation fail.
        c._inc_ref ();
        details::shared_ptr<connection> held (&c);
        return new transaction_impl (std::move (held), l);
      }
    }

    vesk::transaction_impl* connection::
    begin ()
    {
      return begin_on (*this, transaction_impl::deferred);
    }

    vesk::transaction_impl* connection::
    begin_immediate ()
    {
      return begin_on (*this, transaction_impl::immediate);
    }

    vesk::transaction_impl* connection::
    begin_exclusive ()
    {
      return begin_on (*this, transaction_impl::exclusive);
    }

    void connection::
    busy_timeout (int ms)
    {
      sqlite3_busy_timeout (handle_, ms);
      busy_timeout_ = ms < 0 ? 0 : ms;
    }

    std::size_t connection::
    execute (const char* text, std::size_t length)
    {
      std::size_t r (0);
      const char* end (text + length);

      for (;;)
      {
        // Not needed by SQLite, but the failing statement's text is
        // reported from its first character.
        while (text != end &&
               std::isspace (static_cast<unsigned char> (*text)))
          ++text;

        if (text == end)
          break;

        sqlite3_stmt* s (nullptr);
        const char* tail (nullptr);

        int e (sqlite3_prepare_v2 (handle_, text,
                                   static_cast<int> (end - text), &s, &tail));

        // Where the failing statement ends is not known: the rest of the
        // text is reported.
        if (e != SQLITE_OK)
          translate_error (e, *this, std::string (text, end).c_str ());

        // Finalized on every way out, a tracer's exception included.
        std::unique_ptr<sqlite3_stmt, int (*) (sqlite3_stmt*)> guard (
          s, &sqlite3_finalize);

        // SQLite reads a text up to its first zero byte: what follows one
        // is not run.
        if (tail == text)
          break;

        text = tail;

        // Comments and white space leave no statement.
        if (s == nullptr)
          continue;

        vesk::execution_trace trace;
        trace.start (tracer_in_effect (), *this, sqlite3_sql (s));

        sqlite3_int64 before (sqlite3_total_changes64 (handle_));

        bool query (sqlite3_column_count (s) != 0);
        std::size_t rows (0);
        while ((e = sqlite3_step (s)) == SQLITE_ROW)
          ++rows;

        // The statement is finalized as the exception leaves; its text
        // stays valid for the trace until then.
        if (e != SQLITE_DONE)
        {
          try
          {
            translate_error (e, *this, sqlite3_sql (s));
          }
          catch (...)
          {
            trace.fail (rows, query);
            throw;
          }
        }

        std::size_t changed (changed_rows (before));
        trace.finish (query ? rows : changed, query);
        r += changed;
      }

      return r;
    }

    void connection::
    execute (control_statement c)
    {
      sqlite3_stmt*& s (control_[c]);

      if (s == nullptr)
      {
        int e (sqlite3_prepare_v3 (handle_, control_text[c], -1,
                                   SQLITE_PREPARE_PERSISTENT, &s, nullptr));
        if (e != SQLITE_OK)
          translate_error (e, *this, control_text[c]);
      }

      // A tracer that throws stops every statement but ROLLBACK, which
      // must end the transaction all the same; its exception passes on
      // afterwards.
      vesk::execution_trace trace;
      std::exception_ptr traced;
      try
      {
        trace.start (tracer_in_effect (), *this, control_text[c]);
      }
      catch (...)
      {
        if (c != control_rollback)
          throw;
        traced = std::current_exception ();
        db_.statistics ().count_execution ();
      }

      int e (sqlite3_step (s));
      sqlite3_reset (s);

      if (e != SQLITE_DONE)
      {
        try
        {
          translate_error (e, *this, control_text[c]);
        }
        catch (...)
        {
          trace.fail ();
          throw;
        }
      }

      trace.finish (0, false);

      if (traced)
        std::rethrow_exception (traced);
    }
  }
}
