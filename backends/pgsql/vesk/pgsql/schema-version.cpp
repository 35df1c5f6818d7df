/*
 * Keeps one row per schema name in a version table and runs catalog migrations under a server-side
 * lock. Saving, dropping and migrating use the connection of the current transaction, so their SQL
 * commits or rolls back with the schema change around it, while the record held by the database
 * object is changed directly in memory. Saving, dropping and reading look for the table first,
 * because an error would abort the transaction they run in. In migrate the order matters: the lock
 * comes before the cached record is reset, and the reset before the catalog runs.
 */
#include <vesk/pgsql/schema-version.hpp>

#include <cstdint>
#include <utility>

#include <vesk/backend/query-text.hpp>
#include <vesk/backend/schema-version.hpp>
#include <vesk/schema-catalog.hpp>
#include <vesk/transaction.hpp>

#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/database.hpp>
#include <vesk/pgsql/result.hpp>
#include <vesk/pgsql/statement.hpp>

namespace vesk
{
  namespace pgsql
  {
    namespace
    {
      pgsql::connection&
      current_connection (vesk::database& db)
      {
        return vesk::backend::transaction_connection<pgsql::connection> (db);
      }

      // Hands over the string's own bytes and the caller's size variable, so keep both alive until
      // the statement that uses the bind has executed.
      bind
      text_param (const std::string& s, std::size_t& size)
      {
        size = s.size ();
        return bind_value (const_cast<char*> (s.data ()), size);
      }

      // What the kit's statements on a version row use of this backend.
      struct version_row_kit: query_kit
      {
        typedef pgsql::generic_statement generic_statement;

        template <class... A>
        static bind
        value (A&&... a) {return bind_value (std::forward<A> (a)...);}
      };

      typedef vesk::backend::version_row<version_row_kit, '$'> row;
    }

    std::string
    quote_identifier (const std::string& n)
    {
      return vesk::backend::quote_identifier (n);
    }

    namespace
    {
      // to_regclass gives NULL for a name that does not resolve instead of raising an error, so
      // the probe leaves an open transaction usable.
      bool
      table_exists (pgsql::connection& c, const std::string& table)
      {
        // to_regclass parses its argument as SQL would: unquoted, "MyTable" would be folded to
        // mytable and a dot would separate schema and table.
        std::string q (quote_identifier (table));
        std::size_t q_size;
        bind p[1] = {text_param (q, q_size)};
        binding pb (p, 1);

        bool found (false), found_null (true);
        bind r[1] = {bind_value (found, &found_null)};
        binding rb (r, 1);

        select_statement st (
          c, std::string ("SELECT to_regclass ($1) IS NOT NULL"), &pb, rb);
        st.execute ();
        bool row (st.fetch () == select_statement::success);
        st.free_result ();
        return row && !found_null && found;
      }

      // Creates table when it does not exist. Looked for first: CREATE
      // TABLE IF NOT EXISTS would send a notice every time.
      void
      create_table (pgsql::connection& c, const std::string& table)
      {
        // IF NOT EXISTS still matters after the probe: another session may have committed the
        // table in between. The primary key on name is what the ON CONFLICT clause in migrate
        // relies on.
        if (!table_exists (c, table))
          c.execute ("CREATE TABLE IF NOT EXISTS " + quote_identifier (table) +
                     " (\n"
                     "  \"name\" text NOT NULL PRIMARY KEY,\n"
                     "  \"version\" bigint NOT NULL,\n"
                     "  \"migration\" boolean NOT NULL)");
      }
    }

    void
    save_schema_version (vesk::database& db,
                         const std::string& name,
                         std::size_t version,
                         bool migration)
    {
      pgsql::connection& c (current_connection (db));
      std::string table (vesk::backend::version_table (db, name));

      create_table (c, table);
      row::write (c, quote_identifier (table), name, version, migration);

      // Comes after the SQL, so that an exception from the write leaves the cached record as it
      // was.
      db.schema_version_migration (version, migration, name);
    }

    void
    drop_schema_version (vesk::database& db, const std::string& name)
    {
      pgsql::connection& c (current_connection (db));
      std::string table (vesk::backend::version_table (db, name));

      // Without the table there is no row to delete, and just the cached record is reset.
      if (table_exists (c, table))
        row::erase (c, quote_identifier (table), name);

      db.schema_version_migration (0, false, name);
    }

    vesk::schema_version_migration
    read_schema_version (pgsql::connection& c,
                         const std::string& table,
                         const std::string& name)
    {
      // A query of a missing table would abort the caller's transaction.
      if (!table_exists (c, table))
        return vesk::schema_version_migration ();

      return row::read (c, quote_identifier (table), name);
    }

    // Processes that migrate the same schema must compute the same key, or they would not exclude
    // each other: changing the parts, their order or the constants breaks that between old and new
    // builds.
    long long
    migration_lock_key (pgsql::database& db, const std::string& name)
    {
      // FNV-1a over the three parts, each ended by a zero byte so that
      // ("ab", "c") and ("a", "bc") differ.
      std::uint64_t h (0xcbf29ce484222325ULL);
      auto add = [&h] (const std::string& s)
      {
        for (char c: s)
        {
          // Without the cast, a signed char of 0xE9 would be sign-extended and flip the upper 56
          // bits too.
          h ^= static_cast<unsigned char> (c);
          h *= 0x100000001b3ULL;
        }
        // This is the zero byte: XOR with 0 changes nothing, which leaves the multiplication.
        h *= 0x100000001b3ULL;
      };
      add ("vesk");
      add (db.version_table (name));
      add (name);
      // A hash with its top bit set becomes a negative key, which the server's bigint parameter
      // accepts.
      return static_cast<long long> (h);
    }

    void
    migrate (pgsql::database& db,
             const std::string& name,
             std::chrono::milliseconds lock_timeout,
             std::size_t version,
             migration_lock lock)
    {
      vesk::transaction t (db.begin ());
      pgsql::connection& c (current_connection (db));

      // The timeout covers taking the lock, not the migration's own DDL.
      c.execute ("SET LOCAL lock_timeout = " +
                 std::to_string (lock_timeout.count ()));

      if (lock == migration_lock::advisory)
      {
        long long key (migration_lock_key (db, name));
        bind p[1] = {bind_value (key)};
        binding pb (p, 1);
        generic_statement st (c, "SELECT pg_advisory_xact_lock ($1)", &pb);
        // Blocks until the lock is granted or lock_timeout expires; the end of the transaction
        // releases it.
        st.execute ();
      }
      else
      {
        std::string table (db.version_table (name));
        std::string q (quote_identifier (table));
        create_table (c, table);

        // Version 0 reads as "no schema", as a missing row does.
        std::size_t name_size;
        bind p[1] = {text_param (name, name_size)};
        binding pb (p, 1);
        generic_statement ins (
          c, "INSERT INTO " + q + " VALUES ($1, 0, false)\n"
             "ON CONFLICT (\"name\") DO NOTHING", &pb);
        // FOR UPDATE needs a row to lock, so one is put there first. When another transaction has
        // inserted the same name and not ended yet, this statement already waits for it.
        ins.execute ();
        generic_statement row (
          c, "SELECT 1 FROM " + q + " WHERE \"name\" = $1 FOR UPDATE", &pb);
        // The returned value is of no interest; the row lock is, and it is held until the
        // transaction ends.
        row.execute ();
      }

      c.execute ("SET LOCAL lock_timeout TO DEFAULT");

      // Read the record again under the lock.
      db.schema_version_migration (0, false, name);

      vesk::schema_catalog::migrate (db, version, name);
      t.commit ();
    }
  }
}
