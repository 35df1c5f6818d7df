// vesk::mapping: the backend traits lack drop_column (db, table, column), its own way of dropping a column (supports_drop_column is false)
#include "prelude.hpp"

#include <vesk/mapping-schema.hpp>

struct schema
{
  static constexpr const char* name = "";
  typedef m::classes<author> classes;
  static constexpr std::size_t base = 1, current = 1;
};

struct keep_columns_traits: vesk::sqlite::mapping_traits
{
  static constexpr bool supports_drop_column = false;
};

const m::schema_entries<schema, keep_columns_traits> entries;
