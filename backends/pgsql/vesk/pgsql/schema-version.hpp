// The schema version table, for generated create and migrate functions.
//
// A database keeps one row per schema in its version table
// (vesk::pgsql::database::version_table (name), "schema_version" by
// default): the schema's name, its version and whether a migration to that
// version is in progress. Generated code writes the row from inside the
// current transaction, so that it commits or rolls back with the schema
// change it describes:
//
//   vesk::pgsql::save_schema_version (db, "library", 3, false);
//
// Migrations from several processes at once go through migrate, which
// serialises them on the server:
//
//   vesk::pgsql::migrate (db, "library", std::chrono::seconds (30));
#ifndef VESK_PGSQL_SCHEMA_VERSION_HPP
#define VESK_PGSQL_SCHEMA_VERSION_HPP

#include <chrono>
#include <cstddef>
#include <string>

#include <vesk/database.hpp>

#include <vesk/pgsql/details/export.hpp>
#include <vesk/pgsql/forward.hpp>

namespace vesk
{
  namespace pgsql
  {
    // Writes name's row {version, migration} into its version table
    // (creating the table when it does not exist) with one upsert, and
    // records the same in db's schema-version records. Runs on the
    // connection of the calling thread's current transaction, which must
    // belong to db (vesk::not_in_transaction without one). The values are
    // bound, never pasted into the text.
    VESK_PGSQL_EXPORT void
    save_schema_version (vesk::database& db,
                         const std::string& name,
                         std::size_t version,
                         bool migration);

    // Deletes name's row (a dropped schema) and records version 0.
    VESK_PGSQL_EXPORT void
    drop_schema_version (vesk::database& db, const std::string& name);

    // Reads name's row of table on c: {0, false} when the table or the row
    // does not exist.
    VESK_PGSQL_EXPORT vesk::schema_version_migration
    read_schema_version (pgsql::connection& c,
                         const std::string& table,
                         const std::string& name);

    // How migrate keeps other migrators out: a transaction-scoped advisory
    // lock, or, where the server has none (some distributed engines), a
    // row lock on the schema's row of the version table. Either ends with
    // the transaction or the session, so a killed migrator leaves nothing
    // behind.
    enum class migration_lock
    {
      advisory,
      row
    };

    // Runs vesk::schema_catalog::migrate (db, version, name) inside one
    // transaction of its own that first takes the migration lock of the
    // schema (the key is a 64-bit hash of "vesk", the version table and
    // the name), then forgets the cached version record and reads it again,
    // since another process may have migrated while this one waited. Waits
    // for the lock for at most lock_timeout (zero: as long as it takes),
    // then throws vesk::timeout with nothing changed. What a migration
    // function throws rolls the whole migration back. The calling thread
    // must have no current transaction.
    VESK_PGSQL_EXPORT void
    migrate (pgsql::database& db,
             const std::string& name = "",
             std::chrono::milliseconds lock_timeout =
               std::chrono::milliseconds::zero (),
             std::size_t version = 0,
             migration_lock lock = migration_lock::advisory);

    // The advisory lock key of the schema called name in db.
    VESK_PGSQL_EXPORT long long
    migration_lock_key (pgsql::database& db, const std::string& name);

    // An identifier in double quotes, with inner double quotes doubled.
    VESK_PGSQL_EXPORT std::string
    quote_identifier (const std::string& name);
  }
}

#endif // VESK_PGSQL_SCHEMA_VERSION_HPP
