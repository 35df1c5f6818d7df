// One open SQLite connection.
//
//   details::shared_ptr<vesk::sqlite::connection> c (db.connection ());
//   c->busy_timeout (2000);
//   vesk::transaction t (c->begin_immediate ());
//   c->execute ("UPDATE book SET title = upper (title)");
//   t.commit ();
//
// A connection owns its sqlite3 handle and closes it when its last reference
// goes. It is used by one thread at a time (SQLite's own locking is not
// relied on); only its reference count may be touched from several threads.
// Statements, results and prepared queries made on it must not outlive it.
#ifndef VESK_SQLITE_CONNECTION_HPP
#define VESK_SQLITE_CONNECTION_HPP

#include <cstddef>
#include <string>

#include <sqlite3.h>

#include <vesk/connection.hpp>
#include <vesk/database.hpp>
#include <vesk/details/shared-ptr.hpp>

#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/details/export.hpp>
#include <vesk/sqlite/forward.hpp>

namespace vesk
{
  namespace sqlite
  {
    class VESK_SQLITE_EXPORT connection: public vesk::connection
    {
    public:
      typedef sqlite::database database_type;

      // Opens the factory's database with its name, flags and VFS, turns
      // extended result codes on, the double-quoted string literals off (a
      // double-quoted name that matches no column is an error, in queries
      // and schema statements) and, when the database asks for it, foreign
      // keys. Throws vesk::sqlite::database_exception whose message
      // names the path when the open fails; nothing is left open then.
      explicit connection (connection_factory& f);

      // Takes over an open handle, which the connection closes, and
      // configures it as above.
      connection (connection_factory& f, sqlite3* handle);

      // Invalidates live results, detaches live prepared queries, empties
      // the prepared-query cache and closes the handle.
      ~connection () override;

      // Transactions on this connection (see vesk::sqlite::database for the
      // three kinds). Each returns a not yet started implementation that
      // holds a reference to the connection, owned by the caller.
      vesk::transaction_impl*
      begin () override;

      vesk::transaction_impl*
      begin_immediate ();

      vesk::transaction_impl*
      begin_exclusive ();

      using vesk::connection::execute;

      // Runs the length bytes at text (no terminating zero needed)
      // statement by statement, stepping each to its end, and returns the
      // number of rows that its INSERT, UPDATE and DELETE statements changed
      // (rows changed by triggers not counted). As everywhere in SQLite, the
      // text ends at a zero byte within length. Each statement is traced
      // before it runs. On failure the statements before the failing one
      // have run, the failing one is undone as SQLite undoes a statement,
      // and the rest are not run; the error is thrown (vesk::timeout,
      // vesk::deadlock or vesk::sqlite::database_exception).
      std::size_t
      execute (const char* text, std::size_t length) override;

      // The number of rows that the statement run last changed, given
      // sqlite3_total_changes64 () from before it ran: 0 for a statement
      // that changes no rows (DDL, a query), which leaves sqlite3_changes64
      // () at the count of the statement before it.
      std::size_t
      changed_rows (sqlite3_int64 total_before) const
      {
        return sqlite3_total_changes64 (handle_) != total_before
          ? static_cast<std::size_t> (sqlite3_changes64 (handle_))
          : 0;
      }

      // How long SQLite waits for a lock held by another connection before
      // a statement fails with vesk::timeout; 0 (the default) fails at once.
      void
      busy_timeout (int milliseconds);

      int
      busy_timeout () const {return busy_timeout_;}

      database_type&
      database () {return db_;}

      sqlite3*
      handle () const {return handle_;}

      // Invalidates every live result of the connection; called when a
      // transaction on it ends.
      void
      invalidate_results () {vesk::connection::invalidate_results ();}

      // Runs one of the transaction control statements (BEGIN, BEGIN
      // IMMEDIATE, BEGIN EXCLUSIVE, COMMIT, ROLLBACK), each prepared once
      // per connection and traced as text. When the tracer throws, the
      // statement does not run, except ROLLBACK, which runs before the
      // tracer's exception passes on.
      enum control_statement
      {
        control_begin,
        control_begin_immediate,
        control_begin_exclusive,
        control_commit,
        control_rollback,
        control_count
      };

      void
      execute (control_statement s);

    private:
      void
      init ();

      void
      close () noexcept;

      database_type& db_;
      sqlite3* handle_;
      int busy_timeout_;
      sqlite3_stmt* control_[control_count];
    };
  }
}

#endif // VESK_SQLITE_CONNECTION_HPP
