// Base of a backend's prepared queries.
//
// A prepared query is compiled once on a connection and run many times. It
// links itself into its connection's list of live queries until the
// connection caches it (cache_query) or detaches it (recycle). Shared through
// details::shared_ptr; used by one thread at a time, with its connection.
#ifndef VESK_PREPARED_QUERY_HPP
#define VESK_PREPARED_QUERY_HPP

#include <vesk/details/export.hpp>
#include <vesk/details/shared-ptr.hpp>
#include <vesk/forward.hpp>
#include <vesk/statement.hpp>

namespace vesk
{
  class VESK_EXPORT prepared_query_impl: public details::shared_base
  {
  public:
    // Links the object in front of c's list of live prepared queries.
    explicit prepared_query_impl (vesk::connection& c);

    // Unlinks the object if it is still listed, then releases stmt.
    virtual ~prepared_query_impl ();

    // True when t runs on the connection that stmt was prepared on.
    // Requires stmt.
    virtual bool
    verify_connection (transaction& t);

    prepared_query_impl (const prepared_query_impl&) = delete;
    prepared_query_impl& operator= (const prepared_query_impl&) = delete;

    bool cached;
    vesk::connection& conn;

    // The key under which the query is cached; set by the code that creates
    // the query. Not owned: the characters must outlive the cache entry.
    const char* name;

    details::shared_ptr<statement> stmt;

    // Set and used by the code that creates and runs the query; the library
    // neither initialises nor reads it.
    void* execute;

  protected:
    // Unlinks the object; only for an object that is in the list.
    void
    list_remove ();

    prepared_query_impl* prev_;
    prepared_query_impl* next_; // this when not in the list

    friend class vesk::connection;
  };
}

#endif // VESK_PREPARED_QUERY_HPP
