/*
 * Keeps schema versions in a table of the database, one row per schema name, and mirrors each
 * change in the database object. Saving creates the table on demand, writes the row and then
 * updates the object; dropping erases the row only after a read has found a version other than 0.
 * The statements on the row come from the kit's version_row, given SQLite's bind records and the ?
 * marker.
 */
#include <vesk/sqlite/schema-version.hpp>

#include <utility>

#include <vesk/backend/query-text.hpp>
#include <vesk/backend/schema-version.hpp>

#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/result.hpp>
#include <vesk/sqlite/statement.hpp>

namespace vesk
{
  namespace sqlite
  {
    namespace
    {
      // What the kit's statements on a version row use of this backend.
      struct version_row_kit: query_kit
      {
        typedef sqlite::generic_statement generic_statement;

        template <class... A>
        static bind
        value (A&&... a) {return bind_value (std::forward<A> (a)...);}
      };

      typedef vesk::backend::version_row<version_row_kit, '?'> row;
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
      auto& c (vesk::backend::transaction_connection<sqlite::connection> (db));
      std::string t (quote_identifier (vesk::backend::version_table (db, name)));

      c.execute ("CREATE TABLE IF NOT EXISTS " + t + " (\n"
                 "  \"name\" TEXT NOT NULL PRIMARY KEY,\n"
                 "  \"version\" INTEGER NOT NULL,\n"
                 "  \"migration\" INTEGER NOT NULL)");
      row::write (c, t, name, version, migration);

      // Comes last, so that a write that throws leaves the object's version as it was.
      db.schema_version_migration (version, migration, name);
    }

    void
    drop_schema_version (vesk::database& db, const std::string& name)
    {
      auto& c (vesk::backend::transaction_connection<sqlite::connection> (db));
      std::string t (vesk::backend::version_table (db, name));

      // t is unquoted here because the read compares it, as a value, with the names in
      // sqlite_master and quotes it for itself; only the erase needs the quoted form.
      if (read_schema_version (c, t, name).version != 0)
        row::erase (c, quote_identifier (t), name);

      db.schema_version_migration (0, false, name);
    }

    vesk::schema_version_migration
    read_schema_version (sqlite::connection& c,
                         const std::string& table,
                         const std::string& name)
    {
      // The table is looked for first: a query of a missing table is an
      // error that SQLite would also report to the tracer.
      {
        std::size_t table_size (table.size ());
        // The cast only satisfies the record's pointer type, as a parameter's buffer is just read.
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
        // The arrival of a row is the answer; the value stored in one is not looked at.
        bool found (st.fetch () == select_statement::success);
        st.free_result ();

        if (!found)
          return vesk::schema_version_migration ();
      }

      return row::read (c, quote_identifier (table), name);
    }
  }
}
