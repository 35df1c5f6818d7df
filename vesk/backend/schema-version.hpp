// The backend kit's part of the schema-version records: which connection
// reads a schema's version row, and which table holds it. Every backend's
// database::load_schema_version follows the same two rules:
//
//   details::shared_ptr<sqlite::connection> c (
//     vesk::backend::current_connection<sqlite::connection> (*this));
//   if (!c) ...  // a connection of its own
//   read_schema_version (*c, vesk::backend::version_table (*this, name), name);
//
// and every backend's save_schema_version, drop_schema_version and
// read_schema_version run the same statements on a schema's row, through
// version_row<R> (see there), around the checks for the table that differ:
//
//   typedef vesk::backend::version_row<version_row_kit, '?'> row;
//   row::write (c, quote_identifier (table), name, version, migration);
#ifndef VESK_BACKEND_SCHEMA_VERSION_HPP
#define VESK_BACKEND_SCHEMA_VERSION_HPP

#include <cstddef>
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

    // The connection of the calling thread's current transaction, which
    // must belong to db (whose connections are of the backend's class C);
    // vesk::not_in_transaction without one.
    template <class C>
    C&
    transaction_connection (vesk::database& db)
    {
      return static_cast<C&> (vesk::transaction::current ().connection (db));
    }

    // The statements on a schema's row {name, version, migration} of a
    // version table that exists, table given quoted. The values are bound,
    // never pasted into the text. R names the backend's classes as its
    // query_kit does, and generic_statement, and has value (...), which
    // makes a bind record of what the backend's bind_value takes. Marker
    // is the parameter marker: '?', or '$' for the numbered $1, $2, $3.
    template <class R, char Marker>
    struct version_row
    {
      typedef typename R::connection connection;
      typedef typename R::bind bind;
      typedef typename R::binding binding;

      static std::string
      marker (int n)
      {
        return Marker == '$' ? '$' + std::to_string (n)
                             : std::string (1, Marker);
      }

      // Inserts the row, or updates the row of that name.
      static void
      write (connection& c,
             const std::string& table,
             const std::string& name,
             std::size_t version,
             bool migration)
      {
        std::size_t name_size (name.size ());
        long long v (static_cast<long long> (version));
        bind p[3] = {
          R::value (const_cast<char*> (name.data ()), name_size),
          R::value (v),
          R::value (migration)};
        binding pb (p, 3);

        typename R::generic_statement st (
          c,
          "INSERT INTO " + table + " (\"name\", \"version\", \"migration\")\n"
          "VALUES (" + marker (1) + ", " + marker (2) + ", " + marker (3) +
            ")\n"
          "ON CONFLICT (\"name\") DO UPDATE SET\n"
          "\"version\" = excluded.\"version\",\n"
          "\"migration\" = excluded.\"migration\"",
          &pb);
        st.execute ();
      }

      // Deletes the row, if any.
      static void
      erase (connection& c, const std::string& table, const std::string& name)
      {
        std::size_t name_size (name.size ());
        bind p[1] = {
          R::value (const_cast<char*> (name.data ()), name_size)};
        binding pb (p, 1);

        typename R::generic_statement st (
          c,
          "DELETE FROM " + table + " WHERE \"name\" = " + marker (1),
          &pb);
        st.execute ();
      }

      // The row's values; {0, false} without one.
      static vesk::schema_version_migration
      read (connection& c, const std::string& table, const std::string& name)
      {
        typedef typename R::select_statement select_statement;
        vesk::schema_version_migration r;

        std::size_t name_size (name.size ());
        long long version (0);
        bool migration (false);
        bind p[1] = {
          R::value (const_cast<char*> (name.data ()), name_size)};
        binding pb (p, 1);
        bind rb[2] = {R::value (version), R::value (migration)};
        binding rbb (rb, 2);

        select_statement st (c,
                             "SELECT \"version\", \"migration\" FROM " +
                               table + "\nWHERE \"name\" = " + marker (1),
                             &pb, rbb);
        st.execute ();
        if (st.fetch () == select_statement::success)
        {
          r.version = static_cast<std::size_t> (version);
          r.migration = migration;
        }
        st.free_result ();

        return r;
      }
    };

    // The version table of the schema called name as used: the one set for
    // that schema with schema_version_table (table, name), else the
    // database-wide schema_version_table (), else "schema_version".
    VESK_EXPORT std::string
    version_table (const vesk::database& db, const std::string& name);
  }
}

#endif // VESK_BACKEND_SCHEMA_VERSION_HPP
