// The factories that make, hand out and take back a database's connections.
//
//   using vesk::pgsql::connection_pool_factory;
//   vesk::pgsql::database db (conninfo,
//                             connection_pool_factory::maker (16, 2,
//                               std::chrono::seconds (5)));
//
// A factory belongs to its database (which makes it through a maker) and
// outlives the connections it made: every connection must be released
// before the database is destroyed. A connection whose last reference goes
// is taken back by its factory: its uncached prepared queries are detached,
// its cached ones kept, a transaction left open (or failed) is rolled back;
// a broken connection, or one whose rollback fails, is deleted instead of
// kept.
#ifndef VESK_PGSQL_CONNECTION_FACTORY_HPP
#define VESK_PGSQL_CONNECTION_FACTORY_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <vesk/backend/pool-kit.hpp>
#include <vesk/connection.hpp>
#include <vesk/connection-pool.hpp>
#include <vesk/details/shared-ptr.hpp>

#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/database.hpp>
#include <vesk/pgsql/details/export.hpp>
#include <vesk/pgsql/forward.hpp>

namespace vesk
{
  namespace pgsql
  {
    class VESK_PGSQL_EXPORT connection_factory: public vesk::connection_factory
    {
    public:
      typedef pgsql::database database_type;

      // Run on every connection the factory opens, before it is first
      // handed out: per-connection settings such as
      // "SET statement_timeout = '5s'" or "SET application_name = 'x'"
      // (settings changed later with SET would leak to the pool's next
      // user; SET LOCAL lasts one transaction). What it throws passes out
      // of the open, and the connection is closed.
      typedef std::function<void (pgsql::connection&)> connection_init;

      ~connection_factory () override;

      // A connection carrying one reference for the caller. A connection
      // that cannot be opened once the database is constructed (the server
      // is down, restarting, failing over, or has no slot left) is
      // vesk::connection_lost, which a caller answers by running the
      // transaction again; a pool may wait (vesk::timeout when its acquire
      // timeout passes).
      virtual pgsql::connection*
      connect () = 0;

      // A connection for a read-only transaction (read_transaction_impl),
      // which a factory that routes reads takes from a standby that
      // satisfies o (see routing_factory). Throws what connect () throws.
      // By default connect (): the connections that serve the writes serve
      // the reads too.
      virtual pgsql::connection*
      connect_read (const read_options& o);

      // The string that the factory's connections are opened with: the
      // database's, or a routing factory's own for each of its servers.
      const std::string&
      conninfo () const;

      // Whether the connections come from a pool of several, so that a
      // lost one may be replaced by another.
      virtual bool
      pooled () const = 0;

      database_type&
      database () const
      {
        return static_cast<pgsql::database&> (
          vesk::connection_factory::database ());
      }

    protected:
      // conninfo empty: the database's.
      connection_factory (pgsql::database& db, connection_init init,
                          std::string conninfo = std::string ());

      // Whether the database's constructor has returned: a connection that
      // create () cannot open is vesk::connection_lost from then on. A
      // factory that serves another one's connections answers for it.
      virtual bool
      constructed () const {return constructed_;}

      // A connection that is given back to its factory when its last
      // reference goes: the factory's release () decides whether it is kept
      // (false) or deleted (true). arm () makes it idle, with a count of 0:
      // handing it out takes the first reference.
      class VESK_PGSQL_EXPORT pooled_connection:
        public vesk::backend::pooled_connection_impl<pgsql::connection,
                                                     connection_factory>
      {
      public:
        explicit pooled_connection (connection_factory& f);

        // When the connection was opened (for a maximum lifetime).
        std::chrono::steady_clock::time_point
        opened () const {return opened_;}

        // The mark of the factory's last check of the server's role on
        // this connection (routing_factory: its count of failover events
        // then); all ones before any.
        std::uint64_t
        checked () const {return checked_;}

        void
        checked (std::uint64_t v) {checked_ = v;}

      private:
        static bool
        release (void* arg);

        std::chrono::steady_clock::time_point opened_;
        std::uint64_t checked_;
      };

      // Called with a connection whose count has just dropped to zero, after
      // it was recycled and rolled back; reusable tells whether it may be
      // kept at all. True: the caller deletes c. A pool deletes what it
      // closes itself, so that c counts as open until it is gone, and
      // returns false.
      virtual bool
      release (pooled_connection* c, bool reusable) = 0;

      // Opens a new, idle pooled connection.
      pooled_connection*
      create ();

      // Takes the caller's reference to c.
      static pgsql::connection*
      hand_out (pooled_connection* c);

    private:
      friend class pgsql::database;

      connection_init init_;
      std::string conninfo_;
      bool constructed_; // the database's constructor has returned
    };

    // The default: one connection, opened at once and handed out to every
    // caller (so only one thread at a time may use the database). A
    // connection that broke is replaced by a new one at the next connect ()
    // once it has been released.
    class VESK_PGSQL_EXPORT single_connection_factory
        : public connection_factory
    {
    public:
      explicit single_connection_factory (pgsql::database& db,
                                          connection_init init = nullptr);

      // Asserts that the connection is no longer in use, and closes it.
      ~single_connection_factory () override;

      pgsql::connection*
      connect () override;

      bool
      pooled () const override {return false;}

      static pgsql::database::factory_maker
      maker (connection_init init = nullptr);

    protected:
      bool
      release (pooled_connection* c, bool reusable) override;

    private:
      pooled_connection* connection_; // null after a broken one was deleted
    };

    // A pool for multi-threaded applications. It opens min_connections at
    // once (at least one, so that a bad connection string is reported by
    // the database's constructor) and at most max_connections in all (0: no
    // limit), a connection that is being closed counting until it is
    // closed. A caller that finds them all in use waits until one is
    // released, for at most acquire_timeout (by default 30 s,
    // vesk::connection_pool::default_acquire_timeout; zero: forever), then gets
    // vesk::timeout; waiting callers are served first come, first served
    // (see vesk::connection_pool). Of the released connections it keeps
    // min_connections idle (all of them when min_connections is 0) and
    // closes the others. An idle connection that the server closed (a
    // restart, a terminated backend, an idle timeout) is found at
    // connect () by a poll of its socket, without a round trip, and
    // replaced. connect () and the release may run on any thread.
    class VESK_PGSQL_EXPORT connection_pool_factory: public connection_factory
    {
    public:
      connection_pool_factory (
        pgsql::database& db,
        std::size_t max_connections,
        std::size_t min_connections = 0,
        std::chrono::milliseconds acquire_timeout =
          vesk::connection_pool::default_acquire_timeout,
        connection_init init = nullptr);

      // Asserts that no connection is in use, and closes the idle ones.
      ~connection_pool_factory () override;

      pgsql::connection*
      connect () override;

      bool
      pooled () const override {return true;}

      // Connections open now, in use or idle, and idle ones.
      std::size_t
      open_connections () const;

      std::size_t
      idle_connections () const;

      // The pool's bookkeeping: its counts, bounds and acquire timeout
      // (vesk::connection_pool::wait_forever for an acquire_timeout of
      // zero).
      const vesk::connection_pool&
      pool () const {return pool_;}

      static pgsql::database::factory_maker
      maker (std::size_t max_connections,
             std::size_t min_connections = 0,
             std::chrono::milliseconds acquire_timeout =
               vesk::connection_pool::default_acquire_timeout,
             connection_init init = nullptr);

    protected:
      bool
      release (pooled_connection* c, bool reusable) override;

    private:
      vesk::connection_pool pool_;
    };
  }
}

#endif // VESK_PGSQL_CONNECTION_FACTORY_HPP
