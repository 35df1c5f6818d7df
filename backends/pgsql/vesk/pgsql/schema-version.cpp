#include <vesk/pgsql/schema-version.hpp>

#include <cstdint>

#include <vesk/backend/query-text.hpp>
#include <vesk/schema-catalog.hpp>
#include <vesk/transaction.hpp>

#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/database.hpp>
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
        return static_cast<pgsql::connection&> (
          vesk::transaction::current ().connection (db));
      }

      std::string
      table_of (vesk::database& db, const std::string& name)
      {
        return static_cast<pgsql::database&> (db).version_table (name);
      }

      bind
      text_param (const std::string& s, std::size_t& size)
      {
        size = s.size ();
        return bind_value (const_cast<char*> (s.data ()), size);
      }
    }

    std::string
    quote_identifier (const std::string& n)
    {
      return vesk::backend::quote_identifier (n);
    }

    namespace
    {
      bool
      table_exists (pgsql::connection& c, const std::string& table)
      {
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
    }

    void
    save_schema_version (vesk::database& db,
                         const std::string& name,
                         std::size_t version,
                         bool migration)
    {
      pgsql::connection& c (current_connection (db));
      std::string table (table_of (db, name));
      std::string t (quote_identifier (table));

      // Looked for first: CREATE TABLE IF NOT EXISTS would send a notice
      // every time.
      if (!table_exists (c, table))
        c.execute ("CREATE TABLE IF NOT EXISTS " + t + " (\n"
                   "  \"name\" text NOT NULL PRIMARY KEY,\n"
                   "  \"version\" bigint NOT NULL,\n"
                   "  \"migration\" boolean NOT NULL)");

      std::size_t name_size;
      long long v (static_cast<long long> (version));
      bind p[3] = {
        text_param (name, name_size),
        bind_value (v),
        bind_value (migration)};
      binding pb (p, 3);

      generic_statement st (
        c,
        "INSERT INTO " + t + " (\"name\", \"version\", \"migration\")\n"
        "VALUES ($1, $2, $3)\n"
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
      pgsql::connection& c (current_connection (db));
      std::string table (table_of (db, name));

      if (table_exists (c, table))
      {
        std::size_t name_size;
        bind p[1] = {text_param (name, name_size)};
        binding pb (p, 1);

        generic_statement st (
          c, "DELETE FROM " + quote_identifier (table) +
               " WHERE \"name\" = $1",
          &pb);
        st.execute ();
      }

      db.schema_version_migration (0, false, name);
    }

    vesk::schema_version_migration
    read_schema_version (pgsql::connection& c,
                         const std::string& table,
                         const std::string& name)
    {
      vesk::schema_version_migration r;

      // A query of a missing table would abort the caller's transaction.
      if (!table_exists (c, table))
        return r;

      std::size_t name_size;
      bind p[1] = {text_param (name, name_size)};
      binding pb (p, 1);

      long long version (0);
      bool migration (false);
      bind rb[2] = {bind_value (version), bind_value (migration)};
      binding rbb (rb, 2);

      select_statement st (c,
                           "SELECT \"version\", \"migration\" FROM " +
                             quote_identifier (table) +
                             "\nWHERE \"name\" = $1",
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
          h ^= static_cast<unsigned char> (c);
          h *= 0x100000001b3ULL;
        }
        h *= 0x100000001b3ULL;
      };
      add ("vesk");
      add (db.version_table (name));
      add (name);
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
        st.execute ();
      }
      else
      {
        std::string table (db.version_table (name));
        std::string q (quote_identifier (table));
        if (!table_exists (c, table))
          c.execute ("CREATE TABLE IF NOT EXISTS " + q + " (\n"
                     "  \"name\" text NOT NULL PRIMARY KEY,\n"
                     "  \"version\" bigint NOT NULL,\n"
                     "  \"migration\" boolean NOT NULL)");

        // Version 0 reads as "no schema", as a missing row does.
        std::size_t name_size;
        bind p[1] = {text_param (name, name_size)};
        binding pb (p, 1);
        generic_statement ins (
          c, "INSERT INTO " + q + " VALUES ($1, 0, false)\n"
             "ON CONFLICT (\"name\") DO NOTHING", &pb);
        ins.execute ();
        generic_statement row (
          c, "SELECT 1 FROM " + q + " WHERE \"name\" = $1 FOR UPDATE", &pb);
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
