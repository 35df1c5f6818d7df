/*
 * Resolves a schema's version table name, with a fixed fallback.
 */
#include <vesk/backend/schema-version.hpp>

namespace vesk
{
  namespace backend
  {
    std::string
    version_table (const vesk::database& db, const std::string& name)
    {
      // Empty means none set, so callers never get an empty name.
      const std::string& t (db.schema_version_table (name));
      return t.empty () ? std::string ("schema_version") : t;
    }
  }
}
