#include <vesk/sqlite/schema-version.hpp>

#include <vesk/backend/query-text.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/statement.hpp>

namespace vesk
{
  namespace sqlite
  {
    namespace
    {
      sqlite::connection&
      current_connection (vesk::database& db)
      {
        return static_cast<sqlite::connection&> (
          vesk::transaction::current ().connection (db));
      }

      std::string
      table_of (vesk::database& db, const std::string& name)
      {
        return static_cast<sqlite::database&> (db).version_table (name);
      }
    }

    std::string
    quote_identifier (const std::string& n)
    {
      return vesk::backend::quote_identifier (n);
    }

    void
    save_schema_version (vesk::database& db,
                         const std::string& name,
                         std::size_t version,
                         bool migration)
    {
      sqlite::connection& c (current_connection (db));
      std::string t (quote_identifier (table_of (db, name)));

      c.execute ("CREATE TABLE IF NOT EXISTS " + t + " (\n"
                 "  \"name\" TEXT NOT NULL PRIMARY KEY,\n"
                 "  \"version\" INTEGER NOT NULL,\n"
                 "  \"migration\" INTEGER NOT NULL)");

      std::size_t name_size (name.size ());
      long long v (static_cast<long long> (version));
      bind p[3] = {bind_value (const_cast<char*> (name.data ()), name_size),
                   bind_value (v),
                   bind_value (migration)};
      binding pb (p, 3);

      generic_statement st (
        c,
        "INSERT INTO " + t + " (\"name\", \"version\", \"migration\")\n"
        "VALUES (?, ?, ?)\n"
        "ON CONFLICT (\"name\") DO UPDATE SET\n"
        "\"version\" = excluded.\"version\",\n"
        "\"migration\" = excluded.\"migration\"",
        &pb);
      st.execute ();

      db.schema_version_migration (version, migration, name);
    }

    void
    drop_schema_version (vesk::database& db, const std::string& name)
    {
      sqlite::connection& c (current_connection (db));
      std::string t (table_of (db, name));

      if (read_schema_version (c, t, name).version != 0)
      {
        std::size_t name_size (name.size ());
        bind p[1] = {bind_value (const_cast<char*> (name.data ()),
                                 name_size)};
        binding pb (p, 1);

        generic_statement st (
          c, "DELETE FROM " + quote_identifier (t) + " WHERE \"name\" = ?",
          &pb);
        st.execute ();
      }

      db.schema_version_migration (0, false, name);
    }

    vesk::schema_version_migration
    read_schema_version (sqlite::connection& c,
                         const std::string& table,
                         const std::string& name)
    {
      vesk::schema_version_migration r;

      // The table is looked for first: a query of a missing table is an
      // error that SQLite would also report to the tracer.
      {
        std::size_t table_size (table.size ());
        bind p[1] = {bind_value (const_cast<char*> (table.data ()),
                                 table_size)};
        binding pb (p, 1);

        long long one (0);
        bind rb[1] = {bind_value (one)};
        binding rbb (rb, 1);

        select_statement st (c,
                             "SELECT 1 FROM \"sqlite_master\"\n"
                             "WHERE \"type\" = 'table' AND \"name\" = ?",
                             &pb, rbb);
        st.execute ();
        bool found (st.fetch () == select_statement::success);
        st.free_result ();

        if (!found)
          return r;
      }

      std::size_t name_size (name.size ());
      bind p[1] = {bind_value (const_cast<char*> (name.data ()), name_size)};
      binding pb (p, 1);

      long long version (0);
      bool migration (false);
      bind rb[2] = {bind_value (version), bind_value (migration)};
      binding rbb (rb, 2);

      select_statement st (c,
                           "SELECT \"version\", \"migration\" FROM " +
                             quote_identifier (table) +
                             "\nWHERE \"name\" = ?",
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
  }
}
