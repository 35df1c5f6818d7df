/*
 * Keeps what a database's connections share, such as the tracer, the query factories and the
 * schema versions, and routes statements. The execute () overloads end at the current
 * transaction's connection to this database, so the statement takes part in that transaction. A
 * connection that misses a query in its cache comes here to have a factory called, and schema
 * versions are answered from a map that falls back on load_schema_version ().
 */
#include <vesk/database.hpp>

#include <cstring>

#include <vesk/transaction.hpp>

namespace vesk
{
  database::
  database (database_id id)
      : id_ (id),
        tracer_ (nullptr),
        schema_version_mutex_ (new std::mutex),
        schema_version_sequence_ (1)
  {
  }

  // The mutex sits behind a pointer because a std::mutex cannot be moved, and the sequence is
  // carried over by value. Nothing is locked here, so no other thread may use x during the move.
  database::
  database (database&& x)
      : id_ (x.id_),
        tracer_ (x.tracer_),
        query_factory_map_ (std::move (x.query_factory_map_)),
        schema_version_mutex_ (std::move (x.schema_version_mutex_)),
        schema_version_map_ (std::move (x.schema_version_map_)),
        schema_version_table_ (std::move (x.schema_version_table_)),
        schema_version_sequence_ (x.schema_version_sequence ()),
        statistics_ (x.statistics_)
  {
    // A moved-from standard container is only guaranteed to be valid; make
    // the documented empty state explicit.
    x.query_factory_map_.clear ();
    x.schema_version_map_.clear ();
    x.schema_version_table_.clear ();
  }

  database::
  ~database ()
  {
  }

  details::shared_ptr<connection> database::
  connection ()
  {
    return details::shared_ptr<vesk::connection> (acquire_connection ());
  }

  std::size_t database::
  execute (const char* text, std::size_t length)
  {
    transaction& t (transaction::current ());
    return t.implementation ().connection (this).execute (text, length);
  }

  std::size_t database::
  execute (const char* text)
  {
    return execute (text, std::strlen (text));
  }

  std::size_t database::
  execute (const std::string& text)
  {
    return execute (text.data (), text.size ());
  }

  void database::
  query_factory (const char* name, query_factory_type* f)
  {
    query_factory (name, query_factory_wrapper (f));
  }

  void database::
  query_factory (const char* name, std::nullptr_t)
  {
    query_factory (name, query_factory_wrapper ());
  }

  void database::
  query_factory (const char* name, query_factory_wrapper f)
  {
    if (!f.empty ())
    {
      query_factory_map::iterator i (query_factory_map_.find (name));

      if (i == query_factory_map_.end ())
        i = query_factory_map_.emplace (name, query_factory_wrapper ()).first;

      // f leaves with the replaced factory, if any, and destroys it.
      i->second.swap (f);
    }
    else
      query_factory_map_.erase (name);
  }

  bool database::
  call_query_factory (const char* name, vesk::connection& c) const
  {
    query_factory_map::const_iterator i (query_factory_map_.find (name));

    if (i == query_factory_map_.end ())
    {
      // The fallback entry is called with the name that was asked for, not with its own key, so it
      // can tell which query is wanted.
      i = query_factory_map_.find ("");

      if (i == query_factory_map_.end ())
        return false;
    }

    i->second (name, c);
    // True says that a factory ran, not that it cached anything; lookup_query_ () searches its map
    // again to find out.
    return true;
  }

  const vesk::schema_version_migration& database::
  schema_version_migration (const std::string& name) const
  {
    // Held through load_schema_version () too, so two threads that miss the same name do not load
    // at once; the loader must not lock this mutex again.
    std::lock_guard<std::mutex> l (*schema_version_mutex_);

    schema_version_map::const_iterator i (schema_version_map_.find (name));

    // A record with version 0 counts as not cached.
    if (i == schema_version_map_.end () || i->second.version == 0)
      return load_schema_version (name);

    return i->second;
  }

  void database::
  schema_version_migration (const vesk::schema_version_migration& v,
                            const std::string& name)
  {
    schema_version_info& r (schema_version_map_[name]);

    // Only a real change moves the sequence: storing version 3 twice over version 2, with the same
    // migration value, takes it from 1 to 2, not to 3.
    if (r.version != v.version || r.migration != v.migration)
    {
      r.version = v.version;
      r.migration = v.migration;
      schema_version_sequence_.fetch_add (1, std::memory_order_relaxed);
    }
  }

  void database::
  schema_version_table (const std::string& table, const std::string& name)
  {
    schema_version_map_[name].version_table = table;
  }

  const std::string& database::
  schema_version_table (const std::string& name) const
  {
    schema_version_map::const_iterator i (schema_version_map_.find (name));

    // A record that holds a version but no table name of its own falls back on the common table.
    return i != schema_version_map_.end () && !i->second.version_table.empty ()
      ? i->second.version_table
      : schema_version_table_;
  }
}
