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
#ifndef VESK_PGSQL_SCHEMA_VERSION_HPP
#define VESK_PGSQL_SCHEMA_VERSION_HPP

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

    // An identifier in double quotes, with inner double quotes doubled.
    VESK_PGSQL_EXPORT std::string
    quote_identifier (const std::string& name);
  }
}

#endif // VESK_PGSQL_SCHEMA_VERSION_HPP
