// The factories that make, hand out and take back a database's connections.
//
//   using vesk::sqlite::connection_pool_factory;
//   vesk::sqlite::database db ("app.db", SQLITE_OPEN_READWRITE, true, "",
//                              connection_pool_factory::maker (8, 2));
//
// or, for callers that give up (with vesk::timeout) after waiting 2 s for
// one of the 8 connections:
//
//   connection_pool_factory::maker (8, 2, nullptr,
//                                   std::chrono::milliseconds (2000));
//
// A factory belongs to its database (which makes it through a maker) and
// outlives the connections it made: every connection must be released
// before the database is destroyed. A connection whose last reference goes
// is taken back by its factory (recycled: its uncached prepared queries are
// detached, its cached ones kept, a transaction left open is rolled back)
// instead of being closed.
#ifndef VESK_SQLITE_CONNECTION_FACTORY_HPP
#define VESK_SQLITE_CONNECTION_FACTORY_HPP

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include <vesk/backend/pool-kit.hpp>
#include <vesk/connection.hpp>
#include <vesk/connection-pool.hpp>
#include <vesk/details/shared-ptr.hpp>

#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/details/export.hpp>
#include <vesk/sqlite/forward.hpp>

namespace vesk
{
  namespace sqlite
  {
    class VESK_SQLITE_EXPORT connection_factory: public vesk::connection_factory
    {
    public:
      typedef sqlite::database database_type;

      // Run on every connection the factory opens, before it is first
      // handed out: per-connection settings such as
      // "PRAGMA synchronous = NORMAL". What it throws passes out of the
      // open, and the connection is closed.
      typedef std::function<void (sqlite::connection&)> connection_init;

      ~connection_factory () override;

      // A connection carrying one reference for the caller. May throw what
      // opening a connection throws; a pool may wait.
      virtual sqlite::connection*
      connect () = 0;

      // A connection carrying one reference for the caller, had without
      // waiting for another thread, for a short piece of work done where
      // waiting could never end (reading a schema version under the core's
      // schema-version mutex, which threads holding every pooled connection
      // may be waiting for). By default a new connection of its own, opened
      // with the factory's settings (its init and busy timeout) outside what
      // the factory pools or counts, and closed when its last reference
      // goes. May throw what opening a connection throws.
      virtual sqlite::connection*
      connect_at_once ();

      database_type&
      database () const
      {
        return static_cast<sqlite::database&> (
          vesk::connection_factory::database ());
      }

      // Applied to every connection as the factory hands it out (see
      // vesk::sqlite::connection::busy_timeout). Set it before the database
      // is used from several threads.
      void
      busy_timeout (int milliseconds) {busy_timeout_ = milliseconds;}

      int
      busy_timeout () const {return busy_timeout_;}

    protected:
      connection_factory (sqlite::database& db, connection_init init);

      // A connection that is given back to its factory when its last
      // reference goes: the factory's release () decides whether it is kept
      // (false) or deleted (true). arm () makes it idle, with a count of 0:
      // handing it out takes the first reference.
      class VESK_SQLITE_EXPORT pooled_connection:
        public vesk::backend::pooled_connection_impl<sqlite::connection,
                                                     connection_factory>
      {
      public:
        explicit pooled_connection (connection_factory& f);

      private:
        static bool
        release (void* arg);

      };

      // Called with a connection whose count has just dropped to zero, after
      // it was recycled. True: the caller deletes c. A pool deletes what it
      // closes itself, so that c counts as open until it is gone, and
      // returns false.
      virtual bool
      release (pooled_connection* c) = 0;

      // Opens a new, idle pooled connection.
      pooled_connection*
      create ();

      // Takes the caller's reference to c and applies the settings.
      sqlite::connection*
      hand_out (pooled_connection* c);

    private:
      int busy_timeout_;
      connection_init init_;
    };

    // The default: one connection, opened at once and handed out to every
    // caller (so only one thread at a time may use the database).
    class VESK_SQLITE_EXPORT single_connection_factory
        : public connection_factory
    {
    public:
      explicit single_connection_factory (sqlite::database& db,
                                          connection_init init = nullptr);

      // Asserts that the connection is no longer in use, and closes it.
      ~single_connection_factory () override;

      sqlite::connection*
      connect () override;

      // The one connection, as connect () (handing it out never waits); a
      // connection of its own would not see a ":memory:" database.
      sqlite::connection*
      connect_at_once () override;

      static sqlite::database::factory_maker
      maker (connection_init init = nullptr);

    protected:
      bool
      release (pooled_connection* c) override;

    private:
      pooled_connection* connection_;
    };

    // A pool for multi-threaded applications. It opens min_connections at
    // once (at least one, so that a bad path is reported by the database's
    // constructor) and at most max_connections in all (0: no limit); a
    // caller that finds them all in use waits until one is released, for
    // at most acquire_timeout (by default 30 s,
    // vesk::connection_pool::default_acquire_timeout), and then gets
    // vesk::timeout; waiting callers are served first come, first served
    // (see vesk::connection_pool). A connection that is being closed counts
    // until it is closed. Of the released connections it keeps
    // min_connections idle (all of them when min_connections is 0) and
    // closes the others. connect () and the release may run on any thread.
    class VESK_SQLITE_EXPORT connection_pool_factory: public connection_factory
    {
    public:
      // The acquire timeout that waits as long as it takes.
      static constexpr std::chrono::milliseconds wait_forever =
        vesk::connection_pool::wait_forever;

      connection_pool_factory (
        sqlite::database& db,
        std::size_t max_connections,
        std::size_t min_connections = 0,
        connection_init init = nullptr,
        std::chrono::milliseconds acquire_timeout =
          vesk::connection_pool::default_acquire_timeout);

      // Asserts that no connection is in use, and closes the idle ones.
      ~connection_pool_factory () override;

      // Throws vesk::timeout when no connection became free within the
      // acquire timeout (at once for a timeout of zero); nothing changes
      // then. Also throws what opening a connection throws.
      sqlite::connection*
      connect () override;

      // Connections open now, in use or idle, and idle ones.
      std::size_t
      open_connections () const;

      std::size_t
      idle_connections () const;

      std::chrono::milliseconds
      acquire_timeout () const {return pool_.acquire_timeout ();}

      // The pool's bookkeeping: its counts and bounds.
      const vesk::connection_pool&
      pool () const {return pool_;}

      static sqlite::database::factory_maker
      maker (std::size_t max_connections,
             std::size_t min_connections = 0,
             connection_init init = nullptr,
             std::chrono::milliseconds acquire_timeout =
          vesk::connection_pool::default_acquire_timeout);

    protected:
      bool
      release (pooled_connection* c) override;

    private:
      vesk::connection_pool pool_;
    };
  }
}

#endif // VESK_SQLITE_CONNECTION_FACTORY_HPP
