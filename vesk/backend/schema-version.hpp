// The backend kit's part of the schema-version records: which connection
// reads a schema's version row, and which table holds it. Every backend's
// database::load_schema_version follows the same two rules:
//
//   details::shared_ptr<sqlite::connection> c (
//     vesk::backend::current_connection<sqlite::connection> (*this));
//   if (!c) ...  // a connection of its own
//   read_schema_version (*c, vesk::backend::version_table (*this, name), name);
#ifndef VESK_BACKEND_SCHEMA_VERSION_HPP
#define VESK_BACKEND_SCHEMA_VERSION_HPP

#include <string>

#include <vesk/database.hpp>
#include <vesk/details/export.hpp>
#include <vesk/details/shared-ptr.hpp>
#include <vesk/transaction.hpp>

namespace vesk
{
  namespace backend
  {
    // The connection of the calling thread's current transaction, with a
    // new reference for the caller, when that transaction belongs to db
    // (whose connections are of the backend's class C); null otherwise.
    // Inside a transaction of db its connection must be used: another one
    // could not see its uncommitted changes (and, with a single
    // connection, there is no other).
    template <class C>
    details::shared_ptr<C>
    current_connection (const vesk::database& db)
    {
      details::shared_ptr<C> r;
      if (vesk::transaction::has_current ())
      {
        vesk::transaction& t (vesk::transaction::current ());
        if (&t.database () == &db)
        {
          C& c (static_cast<C&> (t.connection ()));
          c._inc_ref ();
          r.reset (&c);
        }
      }
      return r;
    }

    // The version table of the schema called name as used: the one set for
    // that schema with schema_version_table (table, name), else the
    // database-wide schema_version_table (), else "schema_version".
    VESK_EXPORT std::string
    version_table (const vesk::database& db, const std::string& name);
  }
}

#endif // VESK_BACKEND_SCHEMA_VERSION_HPP
