#include <vesk/schema-catalog.hpp>

#include <map>
#include <vector>

#include <vesk/database.hpp>
#include <vesk/details/assert.hpp>
#include <vesk/exceptions.hpp>

namespace vesk
{
  typedef schema_catalog::schema_function_type schema_function_type;
  typedef std::vector<schema_function_type> schema_function_list;

  struct schema_catalog_impl
  {
    struct schema_functions
    {
      // In registration order.
      schema_function_list create_functions;

      // By ascending version; each list in registration order.
      std::map<std::size_t, schema_function_list> migrate_functions;
    };

    typedef details::function_wrapper<void (database&)> function_wrapper;

    struct data_migration_entry
    {
      data_migration_entry (database_id i, function_wrapper&& f)
          : id (i), function (std::move (f)) {}

      database_id id; // id_any matches every database
      function_wrapper function;
    };

    // Ordered by id, then by name byte by byte.
    typedef std::pair<database_id, std::string> key;
    typedef std::map<key, schema_functions> schema_map_type;

    // Ordered by name, then by version; not keyed by database system.
    typedef std::pair<std::string, std::size_t> data_key;
    typedef std::map<data_key, std::vector<data_migration_entry>>
      data_migration_map_type;

    schema_map_type schema_map;
    data_migration_map_type data_migration_map;
  };

  typedef schema_catalog_impl::schema_functions schema_functions;
  typedef schema_catalog_impl::data_migration_entry data_migration_entry;
  typedef std::map<std::size_t, schema_function_list> version_map;

  schema_catalog_impl* schema_catalog_init::catalog = nullptr;
  std::size_t schema_catalog_init::count = 0;

  namespace
  {
    // Set when a data migration registration had to create the registry
    // itself; that holder is released when the library unloads.
    bool holds_data_registry = false;

    void
    release_holder ()
    {
      if (schema_catalog_init::count-- == 1)
        delete schema_catalog_init::catalog;
    }

    struct data_registry_release
    {
      ~data_registry_release ()
      {
        if (holds_data_registry)
        {
          holds_data_registry = false;
          release_holder ();
        }
      }
    };

    // Runs a function sequence by the pass protocol: every function is
    // called in each pass, and a second pass follows when any of them asked
    // for one. There is never a third pass.
    void
    run_passes (const schema_function_list& fs, database& db, bool flag)
    {
      for (unsigned short pass (1);; ++pass)
      {
        bool again (false);

        for (schema_function_type f: fs)
        {
          if (f (db, pass, flag))
            again = true;
        }

        if (!again || pass == 2)
          break;
      }
    }

    const schema_functions&
    find_schema (database_id id, const std::string& name)
    {
      const schema_catalog_impl::schema_map_type& m (
        schema_catalog_init::catalog->schema_map);
      schema_catalog_impl::schema_map_type::const_iterator i (
        m.find (schema_catalog_impl::key (id, name)));

      if (i == m.end ())
        throw unknown_schema (name);

      return i->second;
    }

    const version_map&
    find_versions (database_id id, const std::string& name)
    {
      const version_map& vm (
        find_schema (id, name).migrate_functions);
      VESK_ASSERT (!vm.empty ());
      return vm;
    }

    schema_functions&
    entry (database_id id, const char* name)
    {
      return schema_catalog_init::catalog
        ->schema_map[schema_catalog_impl::key (id, name)];
    }
  }

  // Holds the registry for as long as the library is loaded, so that
  // generated code in other libraries always finds one. The release of a
  // registry created by a data migration registration is defined first so
  // that it runs last.
  static data_registry_release data_registry_release_;
  static schema_catalog_init schema_catalog_init_;

  // schema_catalog_init
  //
  schema_catalog_init::
  schema_catalog_init ()
  {
    if (count == 0)
      catalog = new schema_catalog_impl;

    ++count;
  }

  schema_catalog_init::
  schema_catalog_init (const schema_catalog_init&)
      : schema_catalog_init ()
  {
  }

  schema_catalog_init::
  ~schema_catalog_init ()
  {
    release_holder ();
  }

  // Registration entries
  //
  schema_catalog_create_entry::
  schema_catalog_create_entry (database_id id, const char* name,
                               schema_function_type f)
  {
    entry (id, name).create_functions.push_back (f);
  }

  schema_catalog_migrate_entry::
  schema_catalog_migrate_entry (database_id id, const char* name,
                                std::size_t v, schema_function_type f)
  {
    entry (id, name).migrate_functions[v].push_back (f);
  }

  // schema_catalog: registry queries
  //
  bool schema_catalog::
  exists (database_id id, const std::string& name)
  {
    const schema_catalog_impl::schema_map_type& m (
      schema_catalog_init::catalog->schema_map);
    return m.find (schema_catalog_impl::key (id, name)) != m.end ();
  }

  bool schema_catalog::
  exists (const database& db, const std::string& name)
  {
    return exists (db.id (), name);
  }

  std::size_t schema_catalog::
  base_version (database_id id, const std::string& name)
  {
    return find_versions (id, name).begin ()->first;
  }

  std::size_t schema_catalog::
  base_version (const database& db, const std::string& name)
  {
    return base_version (db.id (), name);
  }

  std::size_t schema_catalog::
  current_version (database_id id, const std::string& name)
  {
    return find_versions (id, name).rbegin ()->first;
  }

  std::size_t schema_catalog::
  current_version (const database& db, const std::string& name)
  {
    return current_version (db.id (), name);
  }

  std::size_t schema_catalog::
  next_version (database_id id, std::size_t v, const std::string& name)
  {
    const version_map& vm (
      find_versions (id, name));

    std::size_t current (vm.rbegin ()->first);

    if (v == 0)
      return current;

    if (v < vm.begin ()->first)
      throw unknown_schema_version (v);

    version_map::const_iterator i (
      vm.upper_bound (v));

    return i != vm.end () ? i->first : current + 1;
  }

  std::size_t schema_catalog::
  next_version (const database& db, std::size_t v, const std::string& name)
  {
    // The record of the schema asked about: the default schema's version
    // says nothing about a named one.
    return next_version (db.id (), v == 0 ? db.schema_version (name) : v,
                         name);
  }

  void schema_catalog::
  data_migration_function (database_id id, std::size_t v,
                           data_migration_function_wrapper f,
                           const std::string& name)
  {
    if (schema_catalog_init::count == 0)
    {
      schema_catalog_init::catalog = new schema_catalog_impl;
      ++schema_catalog_init::count;
      holds_data_registry = true;
    }

    // Should the append fail, the entry destroys the callable it took.
    data_migration_entry e (id, std::move (f));
    schema_catalog_init::catalog
      ->data_migration_map[schema_catalog_impl::data_key (name, v)]
      .push_back (std::move (e));
  }

  // schema_catalog: creation and migration
  //
  void schema_catalog::
  create_schema (database& db, const std::string& name, bool drop)
  {
    const schema_functions& s (find_schema (db.id (), name));

    if (drop)
      drop_schema (db, name);

    run_passes (s.create_functions, db, false);
  }

  void schema_catalog::
  drop_schema (database& db, const std::string& name)
  {
    run_passes (find_schema (db.id (), name).create_functions, db, true);
  }

  void schema_catalog::
  migrate_schema_impl (database& db, std::size_t v, const std::string& name,
                       migrate_mode mode)
  {
    const schema_functions& s (find_schema (db.id (), name));
    version_map::const_iterator i (
      s.migrate_functions.find (v));

    if (i == s.migrate_functions.end ())
      throw unknown_schema_version (v);

    if (mode != post)
      run_passes (i->second, db, true);

    if (mode != pre)
      run_passes (i->second, db, false);

    db.schema_version_migration (v, mode == pre, name);
  }

  void schema_catalog::
  migrate_schema_pre (database& db, std::size_t v, const std::string& name)
  {
    migrate_schema_impl (db, v, name, pre);
  }

  void schema_catalog::
  migrate_schema_post (database& db, std::size_t v, const std::string& name)
  {
    migrate_schema_impl (db, v, name, post);
  }

  void schema_catalog::
  migrate_schema (database& db, std::size_t v, const std::string& name)
  {
    migrate_schema_impl (db, v, name, both);
  }

  std::size_t schema_catalog::
  migrate_data (database& db, std::size_t v, const std::string& name)
  {
    if (v == 0)
    {
      // The migration in progress for the schema asked about, not for the
      // default schema.
      vesk::schema_version_migration r (db.schema_version_migration (name));

      if (!r.migration)
        return 0;

      v = r.version;
    }

    const schema_catalog_impl::data_migration_map_type& m (
      schema_catalog_init::catalog->data_migration_map);
    schema_catalog_impl::data_migration_map_type::const_iterator i (
      m.find (schema_catalog_impl::data_key (name, v)));

    if (i == m.end ())
      return 0;

    std::size_t n (0);

    for (const data_migration_entry& e: i->second)
    {
      if (e.id == id_any || e.id == db.id ())
      {
        e.function (db);
        ++n;
      }
    }

    return n;
  }

  void schema_catalog::
  migrate (database& db, std::size_t v, const std::string& name)
  {
    std::size_t current (current_version (db.id (), name));

    if (v == 0)
      v = current;
    else if (v > current)
      throw unknown_schema_version (v);

    vesk::schema_version_migration r (db.schema_version_migration (name));
    std::size_t dv (r.version);

    if (dv > v)
      throw unknown_schema_version (dv);

    if (dv == 0)
    {
      if (v != current)
        throw unknown_schema_version (v);

      // The create functions record the version themselves.
      create_schema (db, name, false);
      return;
    }

    // A step whose pre half ran but whose post half did not (a function
    // threw, or the process died) is completed before anything else, so
    // that no step is left without its data migration and post half.
    if (r.migration)
    {
      if (find_schema (db.id (), name).migrate_functions.count (dv) == 0)
        throw unknown_schema_version (dv);

      migrate_data (db, dv, name);
      migrate_schema_impl (db, dv, name, post);
    }

    for (std::size_t n (next_version (db, dv, name)); n <= v;
         n = next_version (db, n, name))
    {
      migrate_schema_impl (db, n, name, pre);
      migrate_data (db, n, name);
      migrate_schema_impl (db, n, name, post);
    }
  }
}
