// One database that the application works with.
//
// A backend derives its database from vesk::database and implements begin,
// load_schema_version and acquire_connection. The application begins
// transactions on it and runs statements through the current transaction:
//
//   vesk::transaction t (db.begin ());
//   db.execute ("DELETE FROM book");
//   t.commit ();
//
// The tracer and the query factories are not synchronised: set them before
// the database is used from several threads. The schema-version records are
// guarded by a mutex of their own; the statistics are atomic counters.
#ifndef VESK_DATABASE_HPP
#define VESK_DATABASE_HPP

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <vesk/connection.hpp>
#include <vesk/details/export.hpp>
#include <vesk/details/function-wrapper.hpp>
#include <vesk/details/shared-ptr.hpp>
#include <vesk/forward.hpp>
#include <vesk/statistics.hpp>

namespace vesk
{
  // The version of a schema held in a database, and whether a migration to
  // it is in progress (its pre half has run, its post half has not).
  struct VESK_EXPORT schema_version_migration
  {
    schema_version_migration (): version (0), migration (false) {}
    schema_version_migration (std::size_t v, bool m)
        : version (v), migration (m) {}

    std::size_t version; // 0: none known
    bool migration;
  };

  inline bool
  operator== (const schema_version_migration& x,
              const schema_version_migration& y)
  {
    return x.version == y.version && x.migration == y.migration;
  }

  inline bool
  operator!= (const schema_version_migration& x,
              const schema_version_migration& y)
  {
    return !(x == y);
  }

  class VESK_EXPORT database
  {
  public:
    virtual ~database ();

    // Begins a transaction: returns a new, not yet started implementation
    // on a connection that it acquires, owned by the caller (normally
    // handed to vesk::transaction).
    virtual transaction_impl*
    begin () = 0;

    // Reads the version record of the schema called name from the database.
    // The reference must stay valid after the call. Called with the
    // schema-version mutex held: it may call the setters, never the getter.
    virtual const vesk::schema_version_migration&
    load_schema_version (const std::string& name) const = 0;

    // A connection carrying one reference for the caller.
    virtual vesk::connection*
    acquire_connection () = 0;

    database (database&&);
    database (const database&) = delete;
    database& operator= (const database&) = delete;
    database& operator= (database&&) = delete;

    database_id
    id () const {return id_;}

    // The caller holds exactly the reference that the backend handed out.
    details::shared_ptr<vesk::connection>
    connection ();

    // Runs text on the connection of the thread's current transaction, which
    // must belong to this database. Throws not_in_transaction without one.
    std::size_t
    execute (const char* text, std::size_t length);

    std::size_t
    execute (const char* text);

    std::size_t
    execute (const std::string& text);

    void
    tracer (vesk::tracer& t) {tracer_ = &t;}

    void
    tracer (vesk::tracer* t) {tracer_ = t;}

    vesk::tracer*
    tracer () const {return tracer_;}

    // The counters of the work done on this database, raised by the core
    // and the backend from any thread. A moved-to database takes the
    // moved-from one's counts along.
    const vesk::statistics&
    statistics () const {return statistics_;}

    vesk::statistics&
    statistics () {return statistics_;}

    // Query factories: prepare the query called name on c (normally caching
    // it there) when a lookup misses. The empty name registers the default.
    // The name's characters are not copied and must outlive the
    // registration.
    typedef void query_factory_type (const char* name, vesk::connection& c);
    typedef details::function_wrapper<query_factory_type>
      query_factory_wrapper;

    // Registers f under name; a null f removes the factory of that name.
    void
    query_factory (const char* name, query_factory_type* f);

    void
    query_factory (const char* name, std::nullptr_t);

    // Registers any callable of the factory signature; the database owns
    // the copy and destroys it when the factory is replaced or removed.
    template <class F>
    void
    query_factory (const char* name, F f)
    {
      query_factory (name, query_factory_wrapper (std::move (f)));
    }

    // Runs the factory for name (or the default one) on c; false when there
    // is neither.
    bool
    call_query_factory (const char* name, vesk::connection& c) const;

    // Schema-version records.

    // The cached record of the schema called name, or (when there is none
    // or its version is 0) what load_schema_version returns. Locks the
    // mutex.
    const vesk::schema_version_migration&
    schema_version_migration (const std::string& name = "") const;

    std::size_t
    schema_version (const std::string& name = "") const
    {
      return schema_version_migration (name).version;
    }

    bool
    schema_migration (const std::string& name = "") const
    {
      return schema_version_migration (name).migration;
    }

    // Setters: take no lock. They must not run concurrently with the getter
    // or with each other, except from load_schema_version.
    void
    schema_version_migration (const vesk::schema_version_migration& value,
                              const std::string& name = "");

    void
    schema_version_migration (std::size_t version, bool migration,
                              const std::string& name = "")
    {
      schema_version_migration (vesk::schema_version_migration (version,
                                                                migration),
                                name);
    }

    // The database-wide version table name.
    void
    schema_version_table (const std::string& table)
    {
      schema_version_table_ = table;
    }

    const std::string&
    schema_version_table () const {return schema_version_table_;}

    // The version table of the schema called name.
    void
    schema_version_table (const std::string& table, const std::string& name);

    // The version table of the schema called name as a backend uses it:
    // the one set for that schema, else the database-wide one (empty when
    // neither is set; the backend then picks its default). Takes no lock,
    // as the setters: call it from load_schema_version or where a setter
    // may run. Only a constant database offers it (on a modifiable one the
    // same call names the database-wide setter, which returns nothing):
    //
    //   const vesk::database& cdb (db);
    //   std::string t (cdb.schema_version_table (name));
    const std::string&
    schema_version_table (const std::string& name) const;

    // Raised by every change of a record's version or migration flag. May
    // be read from any thread while a migration changes it (a backend
    // compares it at each begin to drop statements that a migration made
    // stale), so it is kept atomically.
    unsigned int
    schema_version_sequence () const
    {
      return schema_version_sequence_.load (std::memory_order_relaxed);
    }

  protected:
    explicit database (database_id id);

    // The data is open to the backend's database, so that it can look at
    // its state (a moved-from database, for one, holds no factories, no
    // version records and no table name).
    struct schema_version_info: vesk::schema_version_migration
    {
      std::string version_table;
    };

    typedef std::map<const char*, query_factory_wrapper,
                     details::c_string_comparator> query_factory_map;

    typedef std::map<std::string, schema_version_info> schema_version_map;

    database_id id_;
    vesk::tracer* tracer_;
    query_factory_map query_factory_map_;

    std::unique_ptr<std::mutex> schema_version_mutex_;
    schema_version_map schema_version_map_;
    std::string schema_version_table_;
    std::atomic<unsigned int> schema_version_sequence_;

  private:
    vesk::statistics statistics_;

    void
    query_factory (const char* name, query_factory_wrapper f);
  };
}

#endif // VESK_DATABASE_HPP
