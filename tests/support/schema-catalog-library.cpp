/*
 * Registers the schema "library-schema" through static objects when the library is loaded: a
 * create function, migration functions for versions 1 and 2, and a data migration for version 2.
 * The registered functions touch no database; they append a line to calls_, which library_calls
 * returns by reference, so a test can check what ran and in which order.
 */
#include "schema-catalog-library.hpp"

#include <vesk/database.hpp>
#include <vesk/schema-catalog.hpp>

namespace
{
  // Defined ahead of the registration objects below, so it is constructed before them and
  // destroyed after them.
  std::vector<std::string> calls_;

  bool
  create (vesk::database&, unsigned short pass, bool drop)
  {
    calls_.push_back ("create " + std::to_string (pass)
                      + (drop ? " drop" : ""));
    return false;
  }

  bool
  migrate (vesk::database&, unsigned short pass, bool pre)
  {
    calls_.push_back ("migrate " + std::to_string (pass) + (pre ? " pre" : ""));
    return false;
  }

  struct data_registration
  {
    data_registration ()
    {
      vesk::schema_catalog::data_migration_function (
        vesk::id_any, 2,
        [] (vesk::database&) {calls_.push_back ("data 2");},
        "library-schema");
    }
  };

  // Generated code defines its holder before its entries.
  vesk::schema_catalog_init init_;
  vesk::schema_catalog_create_entry create_ (vesk::id_sqlite,
                                             "library-schema", &create);
  vesk::schema_catalog_migrate_entry migrate_1_ (vesk::id_sqlite,
                                                 "library-schema", 1,
                                                 &migrate);
  vesk::schema_catalog_migrate_entry migrate_2_ (vesk::id_sqlite,
                                                 "library-schema", 2,
                                                 &migrate);
  data_registration data_;
}

std::vector<std::string>& vesk_test::
library_calls ()
{
  return calls_;
}
