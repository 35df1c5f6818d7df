// The backend kit's part of a backend's connection factories: the pooled
// connection that tells its factory when its last user lets it go, and the
// two steps of a pool factory on vesk::connection_pool that every backend
// takes alike (the connections opened at construction, a connection opened
// on the right that acquire () granted):
//
//   class pooled_connection:
//     public vesk::backend::pooled_connection_impl<connection, factory> ...
//
//   vesk::backend::open_idle (pool_, min_connections,
//                             [this] {return create ();});
//   return vesk::backend::open_granted (
//     pool_, [this] {return hand_out (create ());});
//
// and a factory's maker, for the database constructor:
//
//   return vesk::backend::factory_maker<single_connection_factory,
//                                       sqlite::database> (init);
#ifndef VESK_BACKEND_POOL_KIT_HPP
#define VESK_BACKEND_POOL_KIT_HPP

#include <cstddef>
#include <memory>

#include <vesk/connection-pool.hpp>
#include <vesk/details/shared-ptr.hpp>

namespace vesk
{
  namespace backend
  {
    // A connection (of the backend's class Connection) of a factory of
    // class Factory. Until arm () it is deleted when its count reaches
    // zero; once armed, release (this) is called instead and the factory
    // decides (release returns true when the caller is to delete it).
    template <class Connection, class Factory>
    class pooled_connection_impl: public Connection
    {
    public:
      void
      arm ()
      {
        this->callback_ = &callback_record_;
        this->counter_.store (0);
      }

    protected:
      pooled_connection_impl (Factory& f, bool (*release) (void* arg))
          : Connection (f), pool_ (f)
      {
        callback_record_.arg = this;
        callback_record_.function = release;
      }

      Factory& pool_;

    private:
      details::release_callback callback_record_;
    };

    // Adds the connections that a pool opens at construction, the minimum
    // (at least one, so that a wrong address fails at once), as idle ones,
    // each from create (). When one fails, those opened are closed and the
    // failure passes on.
    template <class Create>
    void
    open_idle (vesk::connection_pool& pool,
               std::size_t min_connections,
               Create&& create)
    {
      try
      {
        for (std::size_t i (0), n (min_connections != 0 ? min_connections : 1);
             i != n; ++i)
          pool.add_idle (create ());
      }
      catch (...)
      {
        pool.close_idle ();
        throw;
      }
    }

    // The connection that create () opens on the right to open that
    // pool.acquire () granted (by returning null). When the open fails, the
    // right goes back to the pool and the failure passes on.
    template <class Create>
    auto
    open_granted (vesk::connection_pool& pool, Create&& create)
      -> decltype (create ())
    {
      try
      {
        return create ();
      }
      catch (...)
      {
        pool.open_failed ();
        throw;
      }
    }

    // The database's factory maker (Database::factory_maker) that makes a
    // Factory (db, a...) on the database it is given, with copies of a
    // taken now.
    template <class Factory, class Database, class... A>
    typename Database::factory_maker
    factory_maker (A... a)
    {
      return [a...] (Database& db)
      {
        return std::unique_ptr<Factory> (new Factory (db, a...));
      };
    }
  }
}

#endif // VESK_BACKEND_POOL_KIT_HPP
