// The SQLite traits of the mapping layer (<vesk/mapping.hpp>): identifier
// quoting, parameter markers, the images and binding of column values, the
// statement classes and query translation; and for the schema
// (<vesk/mapping-schema.hpp>) the DDL forms, the version rows and the
// structure that the migration check compares.
//
//   #include <vesk/sqlite/mapping.hpp>
//
//   vesk::sqlite::database db ("library.db");
//   vesk::transaction t (db.begin ());
//   vesk::mapping::persist (db, b);  // b of a class with a vesk_mapping
//   t.commit ();
//
// Column values: integers, bool and enumerations are stored as INTEGER,
// floating-point values as REAL, std::string as TEXT and
// std::vector<unsigned char> as BLOB; std::optional<V> is V's column with
// NULL for an empty value. The value types (<vesk/types.hpp>):
//
//   system_clock time points   INTEGER: microseconds since 1970-01-01
//                              00:00 UTC (a finer duration is rounded down)
//   vesk::date                 INTEGER: days since 1970-01-01
//   vesk::time_of_day          INTEGER: microseconds since midnight
//   vesk::uuid                 BLOB: the 16 bytes
//   vesk::decimal              TEXT: the canonical text, exactly
//   vesk::json                 TEXT with CHECK (json_valid (column))
//                              (NULL aside)
//
// Instants are integers rather than ISO-8601 text: they sort and compare
// exactly over the whole range of the type (text sorts right only for
// years 0 to 9999 and one width of fraction), have PostgreSQL's
// precision, so that a value reads the same from either database, and
// bind as one integer, with no formatting on the way. SQLite's own date
// functions read them with the unixepoch modifier:
// datetime ("at" / 1000000, 'unixepoch'), date ("day" * 86400,
// 'unixepoch'), time ("t" / 1000000, 'unixepoch'). A decimal's text keeps
// its digits and scale exactly, but SQLite compares and orders it as
// text: a condition or ORDER BY on it is not numeric here. A type of the
// application with a vesk::value_mapping is its stored type's column; an
// enumeration's column declared .as_text () is TEXT (its names).
// Another type is stored through a specialisation of
// vesk::sqlite::mapping_value<V> with the same members.
#ifndef VESK_SQLITE_MAPPING_HPP
#define VESK_SQLITE_MAPPING_HPP

#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <vesk/database.hpp>
#include <vesk/mapping.hpp>
#include <vesk/mapping/details/traits-kit.hpp>
#include <vesk/query.hpp>
#include <vesk/transaction.hpp>
#include <vesk/types.hpp>

#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/query.hpp>
#include <vesk/sqlite/schema-version.hpp>
#include <vesk/sqlite/statement.hpp>

namespace vesk
{
  namespace sqlite
  {
    // The image of one column value, and how it is bound:
    //
    //   typedef ... image_type;             // holds the value for a statement
    //   static constexpr const char* sql_type;
    //   static void set (image_type&, const V&);     // parameter
    //   static void get (const image_type&, V&);     // result
    //   static void bind (image_type&, sqlite::bind&);
    //   static bool grow (image_type&);  // after a truncated fetch; true
    //                                    // when the buffer grew
    //
    // Undefined for a type that SQLite cannot store: the mapping layer
    // reports such a column.
    template <class V, class Enable = void>
    struct mapping_value;

    namespace mapping_details
    {
      template <class V>
      struct integer_value
          : vesk::mapping::details::scalar_base<long long, sqlite::bind,
                                                sqlite::bind::integer>
      {
        static constexpr const char* sql_type = "INTEGER";

        static void
        set (image_type& i, const V& v)
        {
          if constexpr (std::is_enum_v<V>)
            i.value = static_cast<long long> (
              static_cast<std::underlying_type_t<V>> (v));
          else
            i.value = static_cast<long long> (v);
          i.null = false;
        }

        static void
        get (const image_type& i, V& v)
        {
          if constexpr (std::is_same_v<V, bool>)
            v = i.value != 0;
          else
            v = static_cast<V> (i.value);
        }
      };
    }

    template <class V>
    struct mapping_value<
      V, std::enable_if_t<(std::is_integral_v<V> || std::is_enum_v<V>) &&
                          !vesk::details::has_value_mapping<V>::value>>
        : mapping_details::integer_value<V>
    {
    };

    template <class V>
    struct mapping_value<V, std::enable_if_t<std::is_floating_point_v<V>>>
        : vesk::mapping::details::scalar_base<double, sqlite::bind,
                                              sqlite::bind::real>
    {
      static constexpr const char* sql_type = "REAL";

      static void
      set (image_type& i, const V& v)
      {
        i.value = static_cast<double> (v);
        i.null = false;
      }

      static void
      get (const image_type& i, V& v) {v = static_cast<V> (i.value);}
    };

    template <>
    struct mapping_value<std::string>
        : vesk::mapping::details::bytes_value<std::string, sqlite::bind,
                                              sqlite::bind::text>
    {
      static constexpr const char* sql_type = "TEXT";
    };

    template <>
    struct mapping_value<std::vector<unsigned char>>
        : vesk::mapping::details::bytes_value<std::vector<unsigned char>,
                                              sqlite::bind, sqlite::bind::blob>
    {
      static constexpr const char* sql_type = "BLOB";
    };

    namespace mapping_details
    {
      // An instant, date or time of day as its count (see above).
      template <class V>
      struct counted_value
          : vesk::mapping::details::scalar_base<long long, sqlite::bind,
                                                sqlite::bind::integer>
      {
        static constexpr const char* sql_type = "INTEGER";
        typedef vesk::mapping::details::canonical<V> canonical;

        static void
        set (image_type& i, const V& v)
        {
          i.value = canonical::count (v);
          i.null = false;
        }

        static void
        get (const image_type& i, V& v) {canonical::from_count (i.value, v);}
      };

      template <class V, sqlite::bind::buffer_type K>
      using canonical_bytes_value = vesk::mapping::details::encoded_value<
        V, sqlite::bind, K, vesk::mapping::details::canonical<V>>;
    }

    template <class D>
    struct mapping_value<
      std::chrono::time_point<std::chrono::system_clock, D>>
        : mapping_details::counted_value<
            std::chrono::time_point<std::chrono::system_clock, D>>
    {
    };

    template <>
    struct mapping_value<vesk::date>
        : mapping_details::counted_value<vesk::date>
    {
    };

    template <>
    struct mapping_value<vesk::time_of_day>
        : mapping_details::counted_value<vesk::time_of_day>
    {
    };

    template <>
    struct mapping_value<vesk::uuid>
        : mapping_details::canonical_bytes_value<vesk::uuid,
                                                 sqlite::bind::blob>
    {
      static constexpr const char* sql_type = "BLOB";
    };

    template <>
    struct mapping_value<vesk::decimal>
        : mapping_details::canonical_bytes_value<vesk::decimal,
                                                 sqlite::bind::text>
    {
      static constexpr const char* sql_type = "TEXT";
    };

    template <>
    struct mapping_value<vesk::json>
        : mapping_details::canonical_bytes_value<vesk::json,
                                                 sqlite::bind::text>
    {
      static constexpr const char* sql_type = "TEXT";

      // Written after the column's type and NULL in CREATE TABLE and ADD
      // COLUMN, with the column's quoted name at each %s (json_valid of
      // NULL is false before SQLite 3.45).
      static constexpr const char* column_check =
        "CHECK (%s IS NULL OR json_valid (%s))";
    };

    // vesk::text_enum, a type of the application and std::optional, built
    // from the values above as on every backend.
    template <class V>
    struct mapping_value<
      V, std::void_t<typename vesk::mapping::details::composed_value<
           mapping_value, sqlite::bind, V>::image_type>>
        : vesk::mapping::details::composed_value<mapping_value, sqlite::bind, V>
    {
    };

    namespace mapping_details
    {
      // The rows of a query of text columns (NULL: no value), with one text
      // parameter.
      template <class Tr>
      std::vector<std::vector<std::optional<std::string>>>
      text_rows (sqlite::connection& c, const char* text,
                 const std::string& param, std::size_t columns)
      {
        std::size_t size (param.size ());
        sqlite::bind p[1] = {
          sqlite::bind_value (const_cast<char*> (param.data ()), size)};
        sqlite::binding pb (p, 1);
        return vesk::mapping::details::text_rows<Tr> (c, text, &pb, columns);
      }
    }

    struct mapping_traits
        : vesk::mapping::details::traits_base<sqlite::connection, sqlite::bind>
    {
      static constexpr vesk::database_id id = vesk::id_sqlite;

      static constexpr char quote_open = '"';
      static constexpr char quote_close = '"';
      static constexpr char param_marker = '?';
      static constexpr char param_marker2 = '\0';
      static constexpr bool alias_with_as = true;

      typedef sqlite::database database_type;
      typedef sqlite::connection connection_type;
      typedef sqlite::bind bind_type;
      typedef sqlite::binding binding_type;
      typedef sqlite::insert_statement insert_statement;
      typedef sqlite::select_statement select_statement;
      typedef sqlite::update_statement update_statement;
      typedef sqlite::delete_statement delete_statement;

      template <class V>
      using value = mapping_value<V>;

      // The condition of a query and its parameters' images.
      typedef vesk::mapping::details::query_params<
        sqlite::binding, &sqlite::query_text, &sqlite::bind_parameter>
        query_params;

      // The checks of a native query's result (m::query<T> (db, "SELECT
      // ...")): its number of columns, known once it is prepared; and the
      // position, from 1, of the first column whose value the present
      // entry of b for it cannot read, or 0. SQLite's values carry their
      // own types, so they are checked on each row read (row true): an
      // integer entry reads INTEGER values, a real one INTEGER and REAL,
      // a text one TEXT, INTEGER and REAL, a blob one BLOB; NULL is left
      // to the caller.
      static std::size_t
      result_columns (select_statement& s)
      {
        return static_cast<std::size_t> (sqlite3_column_count (s.handle ()));
      }

      static std::size_t
      unreadable_column (select_statement& s, const sqlite::binding& b,
                         bool row)
      {
        if (!row)
          return 0;
        int c (0), n (sqlite3_column_count (s.handle ()));
        for (std::size_t i (0); i != b.count && c != n; ++i)
        {
          const sqlite::bind& x (b.bind[i]);
          if (x.buffer == nullptr)
            continue;
          int t (sqlite3_column_type (s.handle (), c++));
          bool ok (t == SQLITE_NULL);
          switch (x.type)
          {
          case sqlite::bind::integer:
          case sqlite::bind::boolean:
            ok = ok || t == SQLITE_INTEGER;
            break;
          case sqlite::bind::real:
            ok = ok || t == SQLITE_INTEGER || t == SQLITE_FLOAT;
            break;
          case sqlite::bind::text:
            ok = ok || t == SQLITE_TEXT || t == SQLITE_INTEGER ||
                 t == SQLITE_FLOAT;
            break;
          case sqlite::bind::blob:
            ok = ok || t == SQLITE_BLOB;
            break;
          }
          if (!ok)
            return static_cast<std::size_t> (c);
        }
        return 0;
      }

      // The schema (<vesk/mapping-schema.hpp>): DDL forms, the version
      // rows and the structure that the migration check compares.

      // An auto-assigned id: SQLite's alias of the rowid.
      static constexpr const char* auto_id_column =
        "INTEGER NOT NULL PRIMARY KEY";

      // After REFERENCES: checked at commit, so that rows may be written in
      // any order within a transaction.
      static constexpr const char* foreign_key_suffix =
        "DEFERRABLE INITIALLY DEFERRED";

      // SQLite cannot add a foreign key to an existing table: they are
      // written in CREATE TABLE (and ADD COLUMN), where a reference to a
      // table that does not exist yet is allowed.
      static constexpr bool inline_foreign_keys = true;

      // ALTER TABLE ... DROP COLUMN exists from SQLite 3.35.
      static constexpr bool supports_drop_column =
        SQLITE_VERSION_NUMBER >= 3035000;

      // The version rows.
      static constexpr auto save_schema_version = &sqlite::save_schema_version;
      static constexpr auto drop_schema_version = &sqlite::drop_schema_version;

      // Every table of db but SQLite's own, by name, with its columns
      // (PRAGMA table_info), foreign keys (PRAGMA foreign_key_list) and
      // indexes but the primary key's (PRAGMA index_list, index_xinfo), in
      // the calling thread's current transaction. Structure is
      // vesk::mapping::schema_structure (<vesk/mapping-schema.hpp>), named
      // by the caller so that this header need not include that one.
      template <class Structure>
      static Structure
      describe_schema (vesk::database& db)
      {
        typedef typename decltype (Structure::tables)::value_type table;
        typedef typename decltype (table::columns)::value_type column;
        typedef typename decltype (table::foreign_keys)::value_type key;

        sqlite::connection& c (connection (db));
        Structure r;
        for (auto& t: mapping_details::text_rows<mapping_traits> (
               c,
               "SELECT \"name\" FROM \"sqlite_master\"\n"
               "WHERE \"type\" = 'table' AND \"name\" NOT LIKE 'sqlite_%'"
               " AND \"name\" <> ?\nORDER BY \"name\"",
               std::string (), 1))
        {
          table ts;
          ts.name = *t[0];

          for (auto& x: mapping_details::text_rows<mapping_traits> (
                 c,
                 "SELECT \"name\", \"type\", CAST (\"notnull\" AS TEXT),\n"
                 "\"dflt_value\", CAST (\"pk\" AS TEXT)\n"
                 "FROM pragma_table_info (?) ORDER BY \"cid\"",
                 ts.name, 5))
            ts.columns.push_back (
              vesk::mapping::details::column_of_row<column> (x));

          for (auto& x: mapping_details::text_rows<mapping_traits> (
                 c,
                 "SELECT \"from\", \"table\", \"to\", \"on_update\",\n"
                 "\"on_delete\"\n"
                 "FROM pragma_foreign_key_list (?) ORDER BY \"id\", \"seq\"",
                 ts.name, 5))
            ts.foreign_keys.push_back (key {
              x[0].value_or (std::string ()), x[1].value_or (std::string ()),
              x[2].value_or (std::string ()), x[3].value_or (std::string ()),
              x[4].value_or (std::string ())});

          // Every index but the primary key's, one row per key column.
          vesk::mapping::details::indexes_of_rows (
            ts.indexes,
            mapping_details::text_rows<mapping_traits> (
              c,
              "SELECT \"l\".\"name\", CAST (\"l\".\"unique\" AS TEXT),"
              " \"x\".\"name\",\nCAST (\"x\".\"desc\" AS TEXT)\n"
              "FROM pragma_index_list (?) AS \"l\",\n"
              "pragma_index_xinfo (\"l\".\"name\") AS \"x\"\n"
              "WHERE \"l\".\"origin\" <> 'pk' AND \"x\".\"key\" = 1\n"
              "ORDER BY \"l\".\"name\", \"x\".\"seqno\"",
              ts.name, 4));

          r.tables.push_back (std::move (ts));
        }
        return r;
      }
    };
  }

  namespace mapping
  {
    template <>
    struct traits_of<vesk::sqlite::database>
    {
      typedef vesk::sqlite::mapping_traits type;
    };
  }
}

#endif // VESK_SQLITE_MAPPING_HPP
