// One open connection to a database, and the factory that makes connections.
//
// A backend derives its connection from vesk::connection and creates it
// through its connection_factory; everybody shares it through
// details::shared_ptr<connection>. The connection also caches named prepared
// queries:
//
//   c.cache_query (pq);                         // the cache takes pq over
//   shared_ptr<my_query> q (c.lookup_query<my_query> ("find_all"));
//
// A connection is used by one thread at a time; only its reference count may
// be touched from several threads.
#ifndef VESK_CONNECTION_HPP
#define VESK_CONNECTION_HPP

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>

#include <vesk/details/export.hpp>
#include <vesk/details/shared-ptr.hpp>
#include <vesk/forward.hpp>

namespace vesk
{
  // Creates (and may pool) a backend's connections. It outlives the
  // connections it made.
  class VESK_EXPORT connection_factory
  {
  public:
    virtual ~connection_factory ();

    connection_factory (const connection_factory&) = delete;
    connection_factory& operator= (const connection_factory&) = delete;

    // The database that the factory serves.
    vesk::database&
    database () const {return db_;}

  protected:
    explicit connection_factory (vesk::database& db): db_ (db) {}

  private:
    vesk::database& db_;
  };

  namespace details
  {
    // Orders C strings by their bytes, as strcmp does.
    struct c_string_comparator
    {
      bool
      operator() (const char* x, const char* y) const
      {
        return std::strcmp (x, y) < 0;
      }
    };
  }

  // The state of a connection after a failure, as every backend must leave
  // it (the failure's class tells the caller which case it is):
  //
  // - vesk::database_exception (a malformed statement, a violated
  //   constraint), std::bad_alloc, a tracer's exception: the failing
  //   statement changed nothing; the connection is usable, and a
  //   transaction open on it is still open, to be ended by commit or
  //   rollback as usual. A database system may refuse further statements
  //   in that transaction until the rollback, or may have rolled it back
  //   itself (SQLite does after some I/O and memory errors); the commit
  //   then fails, committing nothing, and the rollback succeeds.
  // - vesk::timeout, vesk::deadlock (recoverable): as above; the caller is
  //   expected to roll the transaction back and run it again as a whole.
  // - vesk::connection_lost: the connection is unusable; only releasing it
  //   (and a rollback, which may throw the same) is still allowed, and a
  //   pool does not hand it out again.
  //
  // A backend's constructor that fails leaves no connection behind.
  class VESK_EXPORT connection: public details::shared_base
  {
  public:
    typedef vesk::connection_factory factory_type;

    // Begins a transaction on this connection: returns a new, not yet
    // started implementation owned by the caller (normally handed to
    // vesk::transaction). Starting it is what may fail (see
    // transaction_impl::start).
    virtual transaction_impl*
    begin () = 0;

    // Runs the statement whose text is the length bytes at text (not
    // necessarily null-terminated) and returns the count that the database
    // reports (normally the number of affected rows). Throws the backend's
    // exception on failure, leaving the connection as described above the
    // class. The library passes the count and the exception on unchanged.
    virtual std::size_t
    execute (const char* text, std::size_t length) = 0;

    // A backend's destructor must first release or detach its live prepared
    // queries and call clear_prepared_map ().
    virtual ~connection ();

    std::size_t
    execute (const char* text);

    std::size_t
    execute (const std::string& text);

    // The database of the factory that made the connection.
    vesk::database&
    database () {return factory_.database ();}

    void
    tracer (vesk::tracer& t) {tracer_ = &t;}

    void
    tracer (vesk::tracer* t) {tracer_ = t;}

    vesk::tracer*
    tracer () const {return tracer_;}

    // The tracer of the transaction that runs on this connection.
    vesk::tracer*
    transaction_tracer () const {return transaction_tracer_;}

    // The tracer that a backend reports this connection's statements to:
    // the transaction's, else the connection's, else the database's (null
    // when none is set).
    vesk::tracer*
    tracer_in_effect () const;

    // Detaches every live prepared query that is not cached, releasing its
    // statement: for a connection that goes back to a pool.
    void
    recycle ();

    // Typed front of the prepared-query cache.

    // Caches pq under pq->name. The cache takes over the reference that pq
    // holds (pq is null afterwards); any other handles to the query must not
    // be released afterwards either. Throws prepared_already_cached when the
    // name is cached already, leaving pq as it was. Counted in the
    // database's statistics (queries_cached).
    template <class P>
    void
    cache_query (details::shared_ptr<P>& pq)
    {
      cache_query_ (pq.get (), typeid (P), nullptr, nullptr, nullptr);
      pq.release ();
    }

    // The same, with the query's parameters, which the cache owns from then
    // on.
    template <class P, class Params>
    void
    cache_query (details::shared_ptr<P>& pq, std::unique_ptr<Params> params)
    {
      cache_query_ (pq.get (), typeid (P), params.get (), &typeid (Params),
                    &delete_params<Params>);
      params.release ();
      pq.release ();
    }

    // The cached query of that name (asking the database's query factories
    // on a miss), or null. Throws prepared_type_mismatch when it was cached
    // with another type.
    template <class P>
    details::shared_ptr<P>
    lookup_query (const char* name)
    {
      return share_query<P> (lookup_query_ (name, typeid (P), nullptr,
                                            nullptr));
    }

    // The same, also handing out the cached parameters.
    template <class P, class Params>
    details::shared_ptr<P>
    lookup_query (const char* name, Params*& params)
    {
      void* p (nullptr);
      details::shared_ptr<P> r (
        share_query<P> (lookup_query_ (name, typeid (P), &p,
                                       &typeid (Params))));
      if (r)
        params = static_cast<Params*> (p);
      return r;
    }

  protected:
    explicit connection (connection_factory& f);

    // Caches pq under its name (see the typed front for the ownership).
    virtual void
    cache_query_ (prepared_query_impl* pq,
                  const std::type_info& ti,
                  void* params,
                  const std::type_info* params_ti,
                  void (*params_deleter) (void*));

    // The cached query of that name, or null; carries no reference for the
    // caller. With params null the parameter types are not compared.
    prepared_query_impl*
    lookup_query_ (const char* name,
                   const std::type_info& ti,
                   void** params,
                   const std::type_info* params_ti) const;

    // Empties the cache, freeing the cached parameters.
    void
    clear_prepared_map ();

    // The same for a connection that stays open (its queries may be stale
    // after a migration): counts the dropped queries as evicted in the
    // database's statistics.
    void
    evict_prepared_map ();

    // Invalidates and unlinks every live result.
    void
    invalidate_results ();

    struct prepared_entry
    {
      prepared_entry ()
          : type (nullptr), params (nullptr), params_type (nullptr),
            params_deleter (nullptr) {}

      details::shared_ptr<prepared_query_impl> prep_query;
      const std::type_info* type;
      void* params;
      const std::type_info* params_type;
      void (*params_deleter) (void*);
    };

    typedef std::map<const char*, prepared_entry,
                     details::c_string_comparator> prepared_map_type;

    prepared_map_type prepared_map_;

  private:
    template <class Params>
    static void
    delete_params (void* p) {delete static_cast<Params*> (p);}

    template <class P>
    static details::shared_ptr<P>
    share_query (prepared_query_impl* pq);

    connection_factory& factory_;

  protected:
    vesk::tracer* tracer_;
    result_impl* results_;
    prepared_query_impl* prepared_queries_;
    vesk::tracer* transaction_tracer_;

    friend class transaction_impl;
    friend class prepared_query_impl;
    friend class result_impl;
  };
}

#include <vesk/prepared-query.hpp>

namespace vesk
{
  template <class P>
  details::shared_ptr<P> connection::
  share_query (prepared_query_impl* pq)
  {
    if (pq == nullptr)
      return details::shared_ptr<P> ();

    pq->_inc_ref ();
    return details::shared_ptr<P> (static_cast<P*> (pq));
  }
}

#endif // VESK_CONNECTION_HPP
