// vesk::mapping: a schema's versions need 1 <= base <= current
#include "prelude.hpp"

#include <vesk/mapping-schema.hpp>

struct schema
{
  static constexpr const char* name = "";
  typedef m::classes<author> classes;
  static constexpr std::size_t base = 3, current = 2;
};

const m::schema_entries<schema, vesk::sqlite::mapping_traits> entries;
