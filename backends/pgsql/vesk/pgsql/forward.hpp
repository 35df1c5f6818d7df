// Forward declarations of the PostgreSQL backend's classes.
#ifndef VESK_PGSQL_FORWARD_HPP
#define VESK_PGSQL_FORWARD_HPP

#include <vesk/forward.hpp>

namespace vesk
{
  namespace pgsql
  {
    // Incomplete types are enough for references and pointers, as in transaction_status's
    // pgsql::database& parameter. Code that creates such an object, calls its members or takes its
    // size has to include the header with the definition first.
    class database;
    class connection;
    class connection_factory;
    class single_connection_factory;
    class connection_pool_factory;
    class transaction_impl;
    class read_transaction_impl;
    struct read_options;
    class wal_position;
    class routing_factory;
    struct routing_options;
    class tracer;
    class statement;
    class generic_statement;
    class select_statement;
    class insert_statement;
    class update_statement;
    class delete_statement;
    struct bind;
    struct binding;
    struct database_exception;
  }
}

#endif // VESK_PGSQL_FORWARD_HPP
