// Forward declarations of the library's classes and the database system ids.
#ifndef VESK_FORWARD_HPP
#define VESK_FORWARD_HPP

#include <cstdint>

namespace vesk
{
  // Names a database system. id_any stands for every system at once.
  enum database_id: std::uint32_t
  {
    id_sqlite = 1,
    id_pgsql = 2,
    id_any = 5
  };

  class database;
  class connection;
  class connection_factory;
  class transaction;
  class transaction_impl;
  class statement;
  class tracer;
  class prepared_query_impl;
  class result_impl;
  class session;
  class section;
  class schema_catalog;
  struct schema_version_migration;
}

#endif // VESK_FORWARD_HPP
