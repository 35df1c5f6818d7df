// One open PostgreSQL connection.
//
//   details::shared_ptr<vesk::pgsql::connection> c (db.connection ());
//   vesk::transaction t (c->begin ());
//   c->execute ("UPDATE book SET title = upper (title)");
//   t.commit ();
//
// A connection owns its PGconn and closes it when its last reference goes.
// It is used by one thread at a time; only its reference count and cancel ()
// may be touched from other threads. Statements, results and prepared
// queries made on it must not outlive it.
//
// A connection is broken once libpq reports it bad or the server ended the
// session (vesk::connection_lost was thrown), or a wait for the server passed
// the time bound and the statement could not be cancelled (see
// database::timeout): every later statement fails with a
// vesk::connection_lost whose message says why ("connection is broken: ..."),
// a rollback does nothing (the server has rolled back) and a pool deletes
// it instead of keeping it. The connection is never reset in place, since
// its session's prepared statements would vanish with the old session.
#ifndef VESK_PGSQL_CONNECTION_HPP
#define VESK_PGSQL_CONNECTION_HPP

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include <vesk/connection.hpp>
#include <vesk/database.hpp>
#include <vesk/details/shared-ptr.hpp>

#include <vesk/pgsql/database.hpp>
#include <vesk/pgsql/details/export.hpp>
#include <vesk/pgsql/forward.hpp>
#include <vesk/pgsql/transaction.hpp>

namespace vesk
{
  namespace pgsql
  {
    // A PGresult that frees itself.
    struct result_deleter
    {
      void
      operator() (PGresult* r) const {PQclear (r);}
    };

    typedef std::unique_ptr<PGresult, result_deleter> result_ptr;

    class VESK_PGSQL_EXPORT connection: public vesk::connection
    {
    public:
      typedef pgsql::database database_type;

      // Connects with the factory's connection string (the database's, or
      // one server's of a routing factory), given to libpq as it is after a
      // connect_timeout that the string's own overrides (see
      // database::timeout). When the connection cannot be made, throws what
      // translate_connect_error says (vesk::connection_lost while no
      // server takes sessions, vesk::pgsql::database_exception otherwise),
      // with libpq's message and no SQLSTATE; nothing is left open then.
      explicit connection (connection_factory& f);

      // Invalidates live results, detaches live prepared queries, empties
      // the prepared-query cache and closes the connection (no DEALLOCATE
      // is sent: the session ends).
      ~connection () override;

      // A transaction on this connection with the server's default
      // isolation level; the second form chooses (see transaction_impl).
      // Each returns a not yet started implementation that holds a
      // reference to the connection, owned by the caller.
      vesk::transaction_impl*
      begin () override;

      vesk::transaction_impl*
      begin (transaction_impl::isolation_level isolation,
             bool read_only = false,
             bool deferrable = false);

      using vesk::connection::execute;

      // Runs the length bytes at text through the simple query protocol
      // (several statements separated by semicolons allowed; no parameters)
      // and returns the sum of the rows that they changed or returned.
      // Traced as text before it runs. On failure the statements before the
      // failing one have run (inside a transaction: the transaction is
      // aborted), and the error is thrown as translate_error says.
      std::size_t
      execute (const char* text, std::size_t length) override;

      database_type&
      database () {return db_;}

      // The libpq connection, in non-blocking mode (PQsetnonblocking) for
      // its whole life: the backend's waits are its own, each bounded.
      // PQexec and the other blocking calls of libpq still block on it.
      PGconn*
      handle () const {return handle_;}

      // Invalidates every live result of the connection; called when a
      // transaction on it ends.
      void
      invalidate_results () {vesk::connection::invalidate_results ();}

      // Broken: see above. Set by error translation; discard () marks a
      // connection that works but must not be kept by a pool (one on a
      // read-only standby after a failover, say).
      bool
      broken () const {return broken_;}

      // why is the cause that later calls report; libpq's message when
      // empty. The first cause stays.
      void
      mark_broken (const std::string& why = std::string ()) noexcept;

      // Why the connection broke ("" while it works).
      const std::string&
      broken_reason () const {return broken_reason_;}

      // Gives the connection up after a wait that the server left
      // unanswered: marks it broken with cause why and shuts its socket
      // down, so that libpq finds it bad and nothing waits on it again.
      void
      abandon (const std::string& why) noexcept;

      bool
      discard () const {return discard_;}

      void
      mark_discard () {discard_ = true;}

      // Whether the server has ended the session while the connection sat
      // idle: one zero-timeout poll of the socket, no round trip. Any event
      // on an idle connection (the server's FATAL message, a hang-up)
      // means it is gone. Marks the connection broken when so.
      bool
      closed_by_server ();

      // The time bound of a wait for the server on this connection (see
      // database::timeout): its transaction's while one set it
      // (transaction_impl::timeout), else the database's; zero for none.
      std::chrono::milliseconds
      timeout () const;

      // Set by a transaction for its own calls; negative: the database's
      // bound again.
      void
      transaction_timeout (std::chrono::milliseconds t)
      {
        transaction_timeout_ = t;
      }

      // The number of waits on the connection that passed the time bound
      // (each ended by a cancel or by abandoning the connection).
      std::size_t
      bound_passes () const {return bound_passes_;}

      // A wait passed the bound; cancelled: the cancel request was taken,
      // so that the 57014 error that follows is the bound's (a
      // vesk::timeout).
      void
      passed_bound (bool cancelled)
      {
        ++bound_passes_;
        bound_cancel_ = bound_cancel_ || cancelled;
      }

      // True once, after a cancel of the time bound: error translation asks.
      bool
      take_bound_cancel ()
      {
        bool r (bound_cancel_);
        bound_cancel_ = false;
        return r;
      }

      // Asks the server to cancel the statement that runs now; callable
      // from any thread. The request waits for the server at most the
      // connection's time bound (30 s without one). The statement then fails with a
      // vesk::pgsql::database_exception (SQLSTATE 57014), where a statement
      // timeout, which shares the SQLSTATE, is a vesk::timeout. False when
      // the request could not be sent.
      bool
      cancel ();

      // The request of cancel () without its mark (the time bound's own),
      // waiting at most bound; false when not delivered within it.
      bool
      request_cancel (std::chrono::milliseconds bound) noexcept;

      // True once, after cancel () sent a request: error translation asks.
      bool
      take_cancel_sent () {return cancel_sent_.exchange (false);}

      // Server-side prepared statements. Each name is the connection's
      // random prefix ("v" and eight hex digits) and a counter, so that two
      // clients behind a pooler that shares server sessions never run each
      // other's statements. Unnamed statements only (the database's
      // named_statements (false)) use none.
      std::string
      statement_name ();

      const std::string&
      name_prefix () const {return prefix_;}

      // The statements prepared under an older generation are gone from
      // the session (see prepare_generation) and must be prepared again.
      std::size_t
      generation () const {return generation_;}

      // A name that is no longer used. DEALLOCATE costs a round trip: the
      // names gathered are sent together, in one, before the next BEGIN,
      // and never when the connection closes (the session ends with it).
      void
      deallocate_later (const std::string& name);

      // Runs a transaction control statement (BEGIN ..., COMMIT, ROLLBACK)
      // by the simple protocol, traced as text. Pending deallocations and
      // a change of the database's schema-version sequence (a migration ran
      // through vesk: every prepared statement and cached query is dropped,
      // so that none runs against the old schema) are handled before a
      // BEGIN. Returns the server's command tag ("COMMIT", or "ROLLBACK"
      // for a COMMIT of a failed transaction). Throws as translate_error
      // says.
      std::string
      execute_control (const char* text, bool begin = false);

      // A deferred BEGIN (see database::deferred_begin): text is sent with
      // the next statement. begin_pending () tells whether one waits;
      // send_begin () sends it on its own (for the operations that cannot
      // carry it) and drop_begin () forgets it (a transaction that ran
      // nothing ends without a round trip).
      void
      defer_begin (const char* text);

      const char*
      begin_pending () const {return pending_begin_;}

      void
      send_begin ();

      void
      drop_begin () {pending_begin_ = nullptr;}

      // Writes held back to run as one pipeline (the mapping layer's
      // write-behind). Whatever the connection sends next, a statement, a
      // query, a COPY or a COMMIT, runs them first (flush_held ()), so
      // that a read sees them and a commit includes them; a rollback drops
      // them (discard_held ()). The holder stays registered until one of
      // the two, and flush () throws the writes' failures.
      struct held_writes
      {
        virtual void
        flush () = 0;

        virtual void
        discard () noexcept = 0;

      protected:
        ~held_writes () = default;
      };

      void
      hold (held_writes* w) {held_ = w;}

      held_writes*
      held () const {return held_;}

      void
      flush_held ()
      {
        if (held_writes* w = held_)
        {
          held_ = nullptr;
          w->flush ();
        }
      }

      void
      discard_held () noexcept
      {
        if (held_writes* w = held_)
        {
          held_ = nullptr;
          w->discard ();
        }
      }

    private:
      void
      close () noexcept;

      static void
      receive_notice (void* arg, const PGresult* r);

      void
      prepare_begin ();

      database_type& db_;
      PGconn* handle_;
      std::shared_ptr<PGcancel> cancel_; // shared with a request's thread
      bool broken_;
      bool discard_;
      std::atomic<bool> cancel_sent_;
      std::string broken_reason_;
      std::chrono::milliseconds transaction_timeout_;
      std::size_t bound_passes_;
      bool bound_cancel_;

      std::string prefix_;
      unsigned long long statement_counter_;
      std::size_t generation_;
      unsigned int sequence_;
      std::vector<std::string> pending_deallocations_;
      const char* pending_begin_;
      held_writes* held_ = nullptr;
    };
  }
}

#endif // VESK_PGSQL_CONNECTION_HPP
