// A transaction on a PostgreSQL connection.
//
//   using vesk::pgsql::transaction_impl;
//   vesk::transaction t (db.begin (transaction_impl::serializable));
//   ...
//   t.commit ();
//
// The implementation holds a reference to its connection, so a pooled
// connection goes back to its pool only when the handle lets the
// implementation go. A database's transaction takes its connection from the
// factory when it starts, not when it is made: the handle deletes the
// implementation it replaces before it starts the new one, so
// t.reset (db.begin ()) gives the previous connection back first and needs
// only one connection of a pool. Used by the one thread in which its handle
// is current.
#ifndef VESK_PGSQL_TRANSACTION_HPP
#define VESK_PGSQL_TRANSACTION_HPP

#include <chrono>
#include <string>

#include <vesk/details/shared-ptr.hpp>
#include <vesk/transaction.hpp>

#include <vesk/pgsql/details/export.hpp>
#include <vesk/pgsql/forward.hpp>

namespace vesk
{
  namespace pgsql
  {
    class VESK_PGSQL_EXPORT transaction_impl: public vesk::transaction_impl
    {
    public:
      // BEGIN's ISOLATION LEVEL clause; isolation_default writes none (the
      // session's default_transaction_isolation, READ COMMITTED unless
      // configured otherwise).
      enum isolation_level
      {
        isolation_default,
        read_committed,
        repeatable_read,
        serializable
      };

      // Takes over the reference that c carries. With retry_begin (the
      // database's transactions, whose connection is the pool's choice) a
      // BEGIN that finds the connection lost is run once more on a fresh
      // connection from the factory: nothing of the transaction has run.
      transaction_impl (details::shared_ptr<pgsql::connection> c,
                        isolation_level isolation,
                        bool read_only,
                        bool deferrable,
                        bool retry_begin);

      // A transaction of db (database::begin): start () takes its connection
      // from db's factory, and retries a lost BEGIN as above. Until then
      // connection () must not be called.
      transaction_impl (pgsql::database& db,
                        isolation_level isolation,
                        bool read_only,
                        bool deferrable);

      ~transaction_impl () override;

      // BEGIN [ISOLATION LEVEL ...] [READ ONLY] [DEFERRABLE], first taking a
      // connection from the factory when the implementation has none (what
      // connect () throws passes out: vesk::timeout from a full pool,
      // vesk::connection_lost). On failure no transaction is open.
      void
      start () override;

      // Invalidates the connection's results, then COMMIT. A COMMIT that
      // the server refuses (a deferred constraint, a serialization failure
      // as vesk::deadlock) has rolled the transaction back; so has a COMMIT
      // of a transaction that an earlier error aborted (thrown as a
      // vesk::pgsql::database_exception with SQLSTATE 25P02). When the
      // connection is lost while COMMIT is in flight the outcome is unknown:
      // vesk::pgsql::commit_unknown (a vesk::commit_unknown), which carries
      // the transaction's id for settling it. The id is asked in the round
      // trip of the COMMIT (one pipeline), never assigned by the asking;
      // a read-only transaction sends COMMIT alone. A session that the
      // server ended before it ran the COMMIT (its error came in place of
      // the id, or came between two commands and marked the connection
      // broken) rolled back: vesk::connection_lost. The connection is
      // never left inside a transaction.
      void
      commit () override;

      // Invalidates the connection's results, then ROLLBACK; nothing on a
      // broken connection (the server rolled back when the session ended).
      void
      rollback () override;

      using vesk::transaction_impl::connection;

      pgsql::connection&
      connection ();

      isolation_level
      isolation () const {return isolation_;}

      bool
      read_only () const {return read_only_;}

      bool
      deferrable () const {return deferrable_;}

      // The BEGIN statement's text.
      const char*
      begin_text () const;

      // A time bound for this transaction's calls in place of the
      // database's (database::timeout says what it bounds); zero: none.
      // It holds from the next call on, and ends with the transaction: a
      // bound lives here rather than on a connection, which a pool hands to
      // the next transaction. Set before the transaction starts, it bounds
      // its BEGIN too:
      //
      //   vesk::pgsql::transaction_impl* i (
      //     static_cast<vesk::pgsql::transaction_impl*> (db.begin ()));
      //   i->timeout (std::chrono::seconds (2));
      //   vesk::transaction t (i);
      //
      // or, once started, through t.implementation ().
      void
      timeout (std::chrono::milliseconds t);

      // The bound in effect: this transaction's, else the database's.
      std::chrono::milliseconds
      timeout () const;

    protected:
      // The connection that start () takes from the database, at first and
      // after a lost BEGIN: by default one from its factory's connect ().
      virtual details::shared_ptr<pgsql::connection>
      take_connection ();

    private:
      details::shared_ptr<pgsql::connection> conn_;
      isolation_level isolation_;
      bool read_only_;
      bool deferrable_;
      bool retry_begin_;
      bool deferred_;
      std::chrono::milliseconds timeout_; // negative: the database's
    };
  }
}

#endif // VESK_PGSQL_TRANSACTION_HPP
