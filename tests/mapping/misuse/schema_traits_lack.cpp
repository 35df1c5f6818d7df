// vesk::mapping: the backend traits lack the DDL forms (auto_id_column, foreign_key_suffix, inline_foreign_keys, supports_drop_column, save_schema_version, drop_schema_version)
#include "prelude.hpp"

#include <vesk/mapping-schema.hpp>

struct schema
{
  static constexpr const char* name = "";
  typedef m::classes<author> classes;
  static constexpr std::size_t base = 1, current = 1;
};

struct no_ddl_traits
{
  static constexpr vesk::database_id id = vesk::id_sqlite;
};

const m::schema_entries<schema, no_ddl_traits> entries;
