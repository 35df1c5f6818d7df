// A PostgreSQL database, reached through a libpq connection string.
//
//   vesk::pgsql::database db ("host=/run/postgresql dbname=library");
//   vesk::transaction t (db.begin ());
//   db.execute ("CREATE TABLE book (id bigint PRIMARY KEY, title text)");
//   t.commit ();
//
// A multi-threaded application gives the database a connection pool:
//
//   using vesk::pgsql::connection_pool_factory;
//   vesk::pgsql::database db ("postgresql://app@db1,db2/library"
//                             "?target_session_attrs=read-write",
//                             connection_pool_factory::maker (16, 2));
//
// The database owns its connection factory. Transactions may be begun from
// several threads at once when the factory is a pool; the tracer, the query
// factories and named_statements must be set before that (named_statements
// may then change only by itself, see there).
#ifndef VESK_PGSQL_DATABASE_HPP
#define VESK_PGSQL_DATABASE_HPP

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <vesk/database.hpp>
#include <vesk/details/shared-ptr.hpp>

#include <vesk/pgsql/details/export.hpp>
#include <vesk/pgsql/forward.hpp>
#include <vesk/pgsql/read-transaction.hpp>
#include <vesk/pgsql/transaction.hpp>

namespace vesk
{
  namespace pgsql
  {
    class VESK_PGSQL_EXPORT database: public vesk::database
    {
    public:
      // Makes the database's connection factory; called once, by the
      // constructor, after the connection string is stored.
      typedef std::function<std::unique_ptr<connection_factory> (database&)>
        factory_maker;

      // conninfo goes to libpq as it is, never parsed or rebuilt here:
      // keywords or a URI, several hosts, target_session_attrs, sslmode,
      // options=-c... all mean what libpq says. Without a maker the
      // database uses a single_connection_factory. The factory opens a
      // first connection at once, so a string that does not reach a server
      // throws here, with libpq's message: vesk::connection_lost when no
      // server takes sessions now (refused, starting up, no primary: see
      // translate_connect_error), vesk::pgsql::database_exception when
      // asking again cannot help (a missing database, a refused login).
      explicit
      database (const std::string& conninfo,
                factory_maker maker = factory_maker ());

      // Destroys the factory and so closes its connections; every
      // connection handed out must have been released before.
      ~database () override;

      // The factory refers to the database: it cannot move.
      database (database&&) = delete;

      const std::string&
      conninfo () const {return conninfo_;}

      // Transactions on a connection from the factory, not yet started,
      // owned by the caller (normally handed to vesk::transaction). The
      // connection is taken when the transaction starts: t.reset
      // (db.begin ()) gives t's previous connection back before. A BEGIN
      // that finds its pooled connection lost runs once more on a fresh one.
      vesk::transaction_impl*
      begin () override;

      // A read_only transaction is begin (read_options) with isolation and
      // deferrable.
      vesk::transaction_impl*
      begin (transaction_impl::isolation_level isolation,
             bool read_only = false,
             bool deferrable = false);

      // A READ ONLY transaction on a connection from the factory's
      // connect_read (o): a standby's when the factory routes reads (see
      // routing_factory), else the same connections as every transaction.
      vesk::transaction_impl*
      begin (const read_options& o);

      // The primary's WAL insert position now (pg_current_wal_insert_lsn),
      // at or past the end of every commit that has returned: taken right
      // after a commit, it is the read_options::after that makes a read
      // see that commit. One query, on a connection from connect (),
      // outside any transaction (one round trip with unnamed statements,
      // two with named ones: it is prepared each time); the calling thread
      // must have no current transaction of this database. Throws as a
      // statement does (on a standby: the server's 55000).
      wal_position
      commit_position ();

      // A connection from the factory; the caller holds its only new
      // reference.
      details::shared_ptr<pgsql::connection>
      connection ();

      pgsql::connection_factory&
      factory () const {return *factory_;}

      // Server-side named prepared statements (the default), or unnamed
      // ones only, parsed and planned at every execution (about twice the
      // cost of a statement), for poolers that cannot keep named statements
      // across the transactions of one client. Set before first use. The
      // database turns them off by itself, for every connection, when a
      // session does not know one of its named statements inside a
      // transaction (SQLSTATE 26000: a transaction-mode pooler gave the
      // transaction another server session); statements prepared before
      // run unnamed from their next execution.
      void
      named_statements (bool v)
      {
        named_statements_.store (v, std::memory_order_relaxed);
      }

      bool
      named_statements () const
      {
        return named_statements_.load (std::memory_order_relaxed);
      }

      // Deferred BEGIN: a transaction's BEGIN is not sent on its own but
      // with the first statement (in the same simple-protocol message, or
      // pipelined before a prepared statement), which saves one round trip
      // per transaction, and a transaction that runs nothing sends nothing.
      // A failure of the BEGIN then surfaces from that first statement, and
      // a BEGIN whose pooled connection is lost is not run again on another
      // one (the statement's vesk::connection_lost asks for the whole
      // transaction to run again). Off by default. Set before first use.
      void
      deferred_begin (bool v) {deferred_begin_ = v;}

      bool
      deferred_begin () const {return deferred_begin_;}

      // The time bound: how long a call may wait for the server without
      // an answer (nothing arriving, nothing taken by the socket). When a
      // wait passes it, the statement is cancelled, the cancel request
      // itself waiting at most the bound, and the call throws
      // vesk::timeout (code 57014) once the server has answered the
      // cancel, within the bound again; the connection then goes on. When
      // the request cannot be delivered or the server does not answer it
      // (a stopped or unreachable server), the connection is closed and
      // marked broken, and the call throws vesk::connection_lost. A COMMIT
      // whose wait passes the bound throws vesk::pgsql::commit_unknown
      // either way, which vesk::transact settles when its id came first.
      // So a call returns within about twice the bound of the server's
      // last sign of life. Connecting waits at most the bound rounded up
      // to whole seconds, at least 2 s, per host (libpq's connect_timeout,
      // which one in the connection string overrides).
      //
      // Zero, the default, is none: a statement may run and wait for locks
      // as long as the server lets it (statement_timeout and lock_timeout
      // bound it there), while the client still polls in steps of a second
      // and sees a session that libpq finds ended, and a connection attempt
      // gives up after 30 s. A transaction may set its own bound
      // (transaction_impl::timeout). May be changed at any time, from any
      // thread; a wait under way keeps the bound it started with.
      void
      timeout (std::chrono::milliseconds t);

      std::chrono::milliseconds
      timeout () const
      {
        return std::chrono::milliseconds (timeout_.load ());
      }

      // Reads name's row of its version table (see version_table). A
      // missing table or row means version 0, no migration. Runs on the
      // connection of the calling thread's current transaction when that
      // belongs to this database, otherwise on a connection of its own from
      // the factory. The record found is kept in the core's schema-version
      // records, whose entry is what is returned.
      const vesk::schema_version_migration&
      load_schema_version (const std::string& name) const override;

      // The version table of the schema called name: its own table when
      // one was set (schema_version_table (table, name)), else the
      // database's schema_version_table (), else "schema_version". It is
      // found through the session's search_path.
      std::string
      version_table (const std::string& name = "") const;

      vesk::connection*
      acquire_connection () override;

    private:
      std::string conninfo_;
      std::atomic<bool> named_statements_;
      bool deferred_begin_;
      std::atomic<long long> timeout_; // milliseconds
      std::unique_ptr<pgsql::connection_factory> factory_;
    };
  }
}

#endif // VESK_PGSQL_DATABASE_HPP
