// Forward declarations of the SQLite backend's classes.
#ifndef VESK_SQLITE_FORWARD_HPP
#define VESK_SQLITE_FORWARD_HPP

#include <vesk/forward.hpp>

namespace vesk
{
  namespace sqlite
  {
    class database;
    // error.hpp only takes it by reference, so this declaration suffices there; calling handle ()
    // needs the full class.
    class connection;
    class connection_factory;
    class single_connection_factory;
    class connection_pool_factory;
    class transaction_impl;
    class statement;
    class generic_statement;
    class select_statement;
    class insert_statement;
    class update_statement;
    class delete_statement;
    struct bind;
    // Presents an array of bind entries together with their count.
    struct binding;
    struct database_exception;
  }
}

#endif // VESK_SQLITE_FORWARD_HPP
