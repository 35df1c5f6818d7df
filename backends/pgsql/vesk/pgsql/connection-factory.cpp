#include <vesk/pgsql/connection-factory.hpp>

#include <vesk/details/assert.hpp>
#include <vesk/exceptions.hpp>

#include <vesk/pgsql/details/wait.hpp>
#include <vesk/pgsql/exceptions.hpp>

namespace vesk
{
  namespace pgsql
  {
    // connection_factory
    //
    connection_factory::
    connection_factory (pgsql::database& db, connection_init init,
                        std::string conninfo)
        : vesk::connection_factory (db), init_ (std::move (init)),
          conninfo_ (std::move (conninfo)), constructed_ (false)
    {
    }

    connection_factory::
    ~connection_factory ()
    {
    }

    pgsql::connection* connection_factory::
    connect_read (const read_options&)
    {
      return connect ();
    }

    const std::string& connection_factory::
    conninfo () const
    {
      return conninfo_.empty () ? database ().conninfo () : conninfo_;
    }

    pgsql::connection* connection_factory::
    hand_out (pooled_connection* c)
    {
      c->_inc_ref ();
      return c;
    }

    connection_factory::pooled_connection::
    pooled_connection (connection_factory& f)
        : pooled_connection_impl (f, &release),
          opened_ (std::chrono::steady_clock::now ()),
          checked_ (~std::uint64_t (0))
    {
    }

    bool connection_factory::pooled_connection::
    release (void* arg)
    {
      pooled_connection* c (static_cast<pooled_connection*> (arg));

      // The count is zero: no other thread can reach the connection until
      // the factory hands it out again. A transaction left open through
      // plain text (a BEGIN without its COMMIT), or one that failed, must
      // not reach the next user; a connection that cannot be rolled back
      // is not kept.
      c->recycle ();
      c->drop_begin ();
      c->transaction_timeout (std::chrono::milliseconds (-1));

      bool reusable (!c->discard ());
      if (reusable && PQtransactionStatus (c->handle ()) != PQTRANS_IDLE)
      {
        result_ptr r (exec (*c, "ROLLBACK"));
        reusable = PQresultStatus (r.get ()) == PGRES_COMMAND_OK &&
                   PQtransactionStatus (c->handle ()) == PQTRANS_IDLE;
      }

      if (reusable && PQstatus (c->handle ()) != CONNECTION_OK)
        reusable = false;

      return c->pool_.release (c, reusable);
    }

    connection_factory::pooled_connection* connection_factory::
    create ()
    {
      std::unique_ptr<pooled_connection> c;
      try
      {
        c.reset (new pooled_connection (*this));
      }
      catch (const database_exception& e)
      {
        // The database's own first connection reports libpq's message; a
        // later one that fails means the server cannot be reached now.
        if (!constructed ())
          throw;
        vesk::error_report r (e.report ());
        r.category = vesk::error_category::connection;
        throw vesk::reported<vesk::connection_lost> (r);
      }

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
    single_connection_factory (pgsql::database& db, connection_init init)
        : connection_factory (db, std::move (init)), connection_ (create ())
    {
    }

    single_connection_factory::
    ~single_connection_factory ()
    {
      if (connection_ != nullptr)
      {
        VESK_ASSERT (connection_->_ref_count () == 0);
        delete connection_;
      }
    }

    pgsql::connection* single_connection_factory::
    connect ()
    {
      // A connection that broke was deleted when its last user let it go.
      if (connection_ == nullptr)
        connection_ = create ();

      return hand_out (connection_);
    }

    bool single_connection_factory::
    release (pooled_connection* c, bool reusable)
    {
      if (reusable)
        return false;

      if (c == connection_)
        connection_ = nullptr;
      return true;
    }

    pgsql::database::factory_maker single_connection_factory::
    maker (connection_init init)
    {
      return vesk::backend::factory_maker<single_connection_factory,
                                          pgsql::database> (init);
    }

    // connection_pool_factory
    //
    connection_pool_factory::
    connection_pool_factory (pgsql::database& db,
                             std::size_t max_connections,
                             std::size_t min_connections,
                             std::chrono::milliseconds acquire_timeout,
                             connection_init init)
        : connection_factory (db, std::move (init)),
          pool_ (max_connections, min_connections,
                 acquire_timeout == std::chrono::milliseconds::zero ()
                   ? vesk::connection_pool::wait_forever
                   : acquire_timeout,
                 &db.statistics ())
    {
      vesk::backend::open_idle (pool_, min_connections,
                                [this] {return create ();});
    }

    connection_pool_factory::
    ~connection_pool_factory ()
    {
      VESK_ASSERT (pool_.open_connections () == pool_.idle_connections ());
      pool_.close_idle ();
    }

    pgsql::connection* connection_pool_factory::
    connect ()
    {
      for (;;)
      {
        vesk::connection* c (pool_.acquire ());

        if (c == nullptr)
          return vesk::backend::open_granted (
            pool_, [this] {return hand_out (create ());});

        // The server may have ended the session while it sat idle.
        pooled_connection* pc (static_cast<pooled_connection*> (c));
        if (!pc->closed_by_server ())
          return hand_out (pc);

        delete pc;
        pool_.closed ();
      }
    }

    bool connection_pool_factory::
    release (pooled_connection* c, bool reusable)
    {
      // A connection to close counts as open until it is closed.
      pool_.release_or_close (c, reusable);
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

    pgsql::database::factory_maker connection_pool_factory::
    maker (std::size_t max_connections,
           std::size_t min_connections,
           std::chrono::milliseconds acquire_timeout,
           connection_init init)
    {
      return vesk::backend::factory_maker<connection_pool_factory,
                                          pgsql::database> (
        max_connections, min_connections, acquire_timeout, init);
    }
  }
}
