/*
 * Opens SQLite connections and passes them between callers under two policies, one shared
 * connection or a pool. Both build their connections through create (), which leaves them idle
 * with a count of zero, and give them out through hand_out (), which takes the caller's reference.
 * When the last reference goes, the static release callback cleans the connection and then lets
 * the factory's virtual release () decide what becomes of it. The factory must therefore outlive
 * its connections, and the destructors assert that none is in use.
 */
#include <vesk/sqlite/connection-factory.hpp>

#include <memory>

#include <vesk/details/assert.hpp>
#include <vesk/exceptions.hpp>

namespace vesk
{
  namespace sqlite
  {
    // connection_factory
    //
    connection_factory::
    connection_factory (sqlite::database& db, connection_init init)
        : vesk::connection_factory (db), busy_timeout_ (0),
          init_ (std::move (init))
    {
    }

    connection_factory::
    ~connection_factory ()
    {
    }

    sqlite::connection* connection_factory::
    hand_out (pooled_connection* c)
    {
      c->_inc_ref ();

      // A user may have changed the timeout on the connection itself, so it is compared at each
      // hand-out: with a factory value of 2000, a connection that came back at 500 is set to 2000
      // again.
      if (c->busy_timeout () != busy_timeout_)
        c->busy_timeout (busy_timeout_);

      return c;
    }

    sqlite::connection* connection_factory::
    connect_at_once ()
    {
      // Without a release callback: deleted when its count reaches zero.
      std::unique_ptr<sqlite::connection> c (new sqlite::connection (*this));

      if (init_)
        init_ (*c);

      // Set after init, so the factory's value replaces a busy timeout that init set.
      c->busy_timeout (busy_timeout_);
      return c.release ();
    }

    connection_factory::pooled_connection::
    pooled_connection (connection_factory& f)
        : pooled_connection_impl (f, &release)
    {
    }

    bool connection_factory::pooled_connection::
    release (void* arg)
    {
      pooled_connection* c (static_cast<pooled_connection*> (arg));

      // The count is zero: no other thread can reach the connection until
      // the factory hands it out again. A transaction left open through
      // plain text (a BEGIN without its COMMIT) must not reach the next
      // user; the transaction classes never leave one.
      c->recycle ();
      if (!sqlite3_get_autocommit (c->handle ()))
        sqlite3_exec (c->handle (), "ROLLBACK", nullptr, nullptr, nullptr);

      // This has to be the last step: once the factory has c back, a pool may have closed it or
      // handed it to another thread.
      return c->pool_.release (c);
    }

    connection_factory::pooled_connection* connection_factory::
    create ()
    {
      // Owned here until armed, so that an init that throws closes the connection.
      std::unique_ptr<pooled_connection> c (new pooled_connection (*this));

      // Not yet given back to the factory when a reference goes: init may
      // take and drop references of its own.
      if (init_)
        init_ (*c);

      c->arm ();
      return c.release ();
    }

    // single_connection_factory
    //
    single_connection_factory::
    single_connection_factory (sqlite::database& db, connection_init init)
        : connection_factory (db, std::move (init)), connection_ (create ())
    {
    }

    single_connection_factory::
    ~single_connection_factory ()
    {
      VESK_ASSERT (connection_->_ref_count () == 0);
      delete connection_;
    }

    sqlite::connection* single_connection_factory::
    connect ()
    {
      // A second connect () before the first reference goes raises the count from 1 to 2; the
      // connection is recycled only when both are gone.
      return hand_out (connection_);
    }

    sqlite::connection* single_connection_factory::
    connect_at_once ()
    {
      return hand_out (connection_);
    }

    bool single_connection_factory::
    release (pooled_connection*)
    {
      return false;
    }

    sqlite::database::factory_maker single_connection_factory::
    maker (connection_init init)
    {
      return vesk::backend::factory_maker<single_connection_factory,
                                          sqlite::database> (init);
    }

    // connection_pool_factory
    //
    connection_pool_factory::
    connection_pool_factory (sqlite::database& db,
                             std::size_t max_connections,
                             std::size_t min_connections,
                             connection_init init,
                             std::chrono::milliseconds acquire_timeout)
        : connection_factory (db, std::move (init)),
          pool_ (max_connections, min_connections, acquire_timeout,
                 &db.statistics ())
    {
      vesk::backend::open_idle (pool_, min_connections,
                                [this] {return create ();});
    }

    connection_pool_factory::
    ~connection_pool_factory ()
    {
      // The two counts differ by the connections in use: 3 open with 2 idle means a caller still
      // holds one.
      VESK_ASSERT (pool_.open_connections () == pool_.idle_connections ());
      pool_.close_idle ();
    }

    sqlite::connection* connection_pool_factory::
    connect ()
    {
      // Null means that no idle connection was there but the pool granted this caller a place to
      // open one. The cast holds because the pool's connections all come from create ().
      if (vesk::connection* c = pool_.acquire ())
        return hand_out (static_cast<pooled_connection*> (c));

      return vesk::backend::open_granted (
        pool_, [this] {return hand_out (create ());});
    }

    bool connection_pool_factory::
    release (pooled_connection* c)
    {
      // A connection to close counts as open until it is closed.
      pool_.release_or_close (c, true);
      return false;
    }

    std::size_t connection_pool_factory::
    open_connections () const
    {
      return pool_.open_connections ();
    }

    std::size_t connection_pool_factory::
    idle_connections () const
    {
      return pool_.idle_connections ();
    }

    // The arguments are kept until the database's constructor calls the maker with itself, since a
    // factory needs its database to exist first.
    sqlite::database::factory_maker connection_pool_factory::
    maker (std::size_t max_connections,
           std::size_t min_connections,
           connection_init init,
           std::chrono::milliseconds acquire_timeout)
    {
      return vesk::backend::factory_maker<connection_pool_factory,
                                          sqlite::database> (
        max_connections, min_connections, init, acquire_timeout);
    }
  }
}
