// The schema catalog: a process-wide registry of the functions that create
// and migrate each database schema, with creation, dropping and step-by-step
// migration of a schema in a database.
//
//   static vesk::schema_catalog_init init;                  // before entries
//   static vesk::schema_catalog_create_entry e (vesk::id_sqlite, "", &create);
//   vesk::schema_catalog::migrate (db);                     // to the current
//
// The registry is filled during static initialisation, on one thread, and
// only read afterwards: the queries may run concurrently with each other but
// not with registration. Creation and migration of one schema in one database
// run on one thread at a time.
#ifndef VESK_SCHEMA_CATALOG_HPP
#define VESK_SCHEMA_CATALOG_HPP

#include <cstddef>
#include <string>
#include <utility>

#include <vesk/details/export.hpp>
#include <vesk/details/function-wrapper.hpp>
#include <vesk/exceptions.hpp>
#include <vesk/forward.hpp>

namespace vesk
{
  struct schema_catalog_impl;

  // Static operations only; the registry itself lives in the one
  // schema_catalog_impl object that schema_catalog_init objects hold. Every
  // operation looks a schema up under (database id, name); the empty name is
  // the default schema. Versions are counted from 1; 0 means no version.
  class VESK_EXPORT schema_catalog
  {
  public:
    // A create or migrate function: called with the database, the pass
    // number (1 or 2) and the drop flag (create functions) or the pre flag
    // (migrate functions). Returns true to ask for another pass.
    typedef bool (*schema_function_type) (vesk::database&, unsigned short,
                                          bool);

    // Runs the create functions of the schema, after dropping it first when
    // drop is true. Throws unknown_schema when nothing is registered for it.
    static void
    create_schema (vesk::database& db, const std::string& name = "",
                   bool drop = true);

    // Runs the create functions of the schema with the drop flag set.
    static void
    drop_schema (vesk::database& db, const std::string& name = "");

    // The pre half of migration step v; records {v, true}.
    static void
    migrate_schema_pre (vesk::database& db, std::size_t v,
                        const std::string& name = "");

    // The post half of migration step v; records {v, false}.
    static void
    migrate_schema_post (vesk::database& db, std::size_t v,
                         const std::string& name = "");

    // Both halves of migration step v, without data migration between
    // them; records {v, false}. Throws unknown_schema_version when v has no
    // migrate functions.
    static void
    migrate_schema (vesk::database& db, std::size_t v,
                    const std::string& name = "");

    // Runs the data migration functions of version v registered for db's id
    // or for id_any, in registration order, and returns how many ran. With
    // v = 0, the version whose migration the database records as in
    // progress for the schema; none (0) when none is in progress.
    static std::size_t
    migrate_data (vesk::database& db, std::size_t v,
                  const std::string& name = "");

    // Registers f, a plain function or a callable taking vesk::database&,
    // as a data migration function of version v. The registry owns the copy
    // of a callable until the registry goes.
    template <class F>
    static void
    data_migration_function (vesk::database_id id, std::size_t v, F f,
                             const std::string& name = "")
    {
      data_migration_function (id, v,
                               data_migration_function_wrapper (std::move (f)),
                               name);
    }

    // Brings the schema in db up to version v (0: the current version): a
    // database without the schema gets it created at the current version;
    // otherwise a migration left half done is completed and every later
    // step up to v runs as pre half, data migration, post half. The
    // database's record shows the last completed half when a registered
    // function throws.
    static void
    migrate (vesk::database& db, std::size_t v = 0,
             const std::string& name = "");

    // Whether anything is registered for the schema.
    static bool
    exists (vesk::database_id id, const std::string& name = "");

    static bool
    exists (const vesk::database& db, const std::string& name = "");

    // The smallest and the largest version with migrate functions. Throw
    // unknown_schema for an unregistered schema; the schema must have at
    // least one migrate function.
    static std::size_t
    base_version (vesk::database_id id, const std::string& name = "");

    static std::size_t
    base_version (const vesk::database& db, const std::string& name = "");

    static std::size_t
    current_version (vesk::database_id id, const std::string& name = "");

    static std::size_t
    current_version (const vesk::database& db,
                     const std::string& name = "");

    // The version that migration goes to from v: the smallest registered
    // version above v, or the current version + 1 from the current version
    // on; the current version for v = 0. Throws unknown_schema_version when
    // v is below the base version. The database overload starts from the
    // version that db records for the schema when v is 0.
    static std::size_t
    next_version (vesk::database_id id, std::size_t v = 0,
                  const std::string& name = "");

    static std::size_t
    next_version (const vesk::database& db, std::size_t v = 0,
                  const std::string& name = "");

  private:
    typedef details::function_wrapper<void (vesk::database&)>
      data_migration_function_wrapper;

    // Takes f's contents over (f is left empty). Creates the registry when
    // no holder exists yet; it is then released when the library unloads.
    static void
    data_migration_function (vesk::database_id id, std::size_t v,
                             data_migration_function_wrapper f,
                             const std::string& name);

    enum migrate_mode
    {
      pre,
      post,
      both
    };

    static void
    migrate_schema_impl (vesk::database& db, std::size_t v,
                         const std::string& name, migrate_mode mode);
  };

  // A holder of the registry: the first one creates it, the last one to go
  // destroys it. Generated code defines one per translation unit, before
  // its entries; the library holds one from load to unload. Holders are
  // created and destroyed during static initialisation and termination,
  // which is single-threaded.
  struct VESK_EXPORT schema_catalog_init
  {
    schema_catalog_init ();

    // A copy is one more holder.
    schema_catalog_init (const schema_catalog_init&);

    ~schema_catalog_init ();

    schema_catalog_init&
    operator= (const schema_catalog_init&) = default;

    schema_catalog_init&
    operator= (schema_catalog_init&&) = default;

    // The registry; still set (and dangling) after the last holder went.
    static schema_catalog_impl* catalog;

    // Live holders.
    static std::size_t count;
  };

  // Registers f as a create function of the schema called name for the
  // database system id. A schema_catalog_init object must exist.
  struct VESK_EXPORT schema_catalog_create_entry
  {
    schema_catalog_create_entry (vesk::database_id id, const char* name,
                                 schema_catalog::schema_function_type f);
  };

  // Registers f as a migrate function of version v of the schema called
  // name for the database system id. A schema_catalog_init object must
  // exist.
  struct VESK_EXPORT schema_catalog_migrate_entry
  {
    schema_catalog_migrate_entry (vesk::database_id id, const char* name,
                                  std::size_t v,
                                  schema_catalog::schema_function_type f);
  };
}

#endif // VESK_SCHEMA_CATALOG_HPP
