// A module that the schema catalog's tests load and unload at run time. It
// registers plain functions only: a callable whose code went away with the
// module could not be destroyed with the registry.
#include <vesk/schema-catalog.hpp>

namespace
{
  bool
  create (vesk::database&, unsigned short, bool)
  {
    return false;
  }

  vesk::schema_catalog_init init_;
  vesk::schema_catalog_create_entry create_ (vesk::id_sqlite, "plugin-schema",
                                             &create);
  vesk::schema_catalog_migrate_entry migrate_ (vesk::id_sqlite,
                                               "plugin-schema", 4, &create);
}
