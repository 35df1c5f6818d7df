// The structure of a database's schema as a backend reads it, the
// differences between two structures, and compare_schemas.
#ifndef VESK_MAPPING_SCHEMA_STRUCTURE_HPP
#define VESK_MAPPING_SCHEMA_STRUCTURE_HPP

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk
{
  namespace mapping
  {
    // The structure of a database's schema, as a backend's describe_schema
    // reads it: what a migration must make equal to a fresh creation.
    struct column_structure
    {
      std::string name;
      std::string type;
      bool not_null = false;
      std::optional<std::string> default_value; // the SQL text
      std::size_t primary_key = 0; // position in the primary key, from 1
    };

    struct foreign_key_structure
    {
      std::string column;
      std::string table;  // referenced
      std::string target; // referenced column
      std::string on_update;
      std::string on_delete;
    };

    // An index other than the primary key's: a declared one, a unique
    // column's or a composite unique constraint's, a relation's.
    struct index_structure
    {
      std::string name;
      bool unique = false;
      std::vector<std::string> columns; // in order, "title DESC" descending
    };

    struct table_structure
    {
      std::string name;
      std::vector<column_structure> columns;
      std::vector<foreign_key_structure> foreign_keys;
      std::vector<index_structure> indexes;
    };

    struct schema_structure
    {
      std::vector<table_structure> tables;
    };

    // One difference between a migrated and a created database: the table,
    // the column (empty for the table itself or the schema's version) and
    // what differs.
    struct difference
    {
      std::string table;
      std::string column;
      std::string what;

      // "book.description: missing in the migrated database".
      std::string
      text () const
      {
        std::string r (table);
        if (!column.empty ())
          r += '.' + column;
        return (r.empty () ? std::string ("schema") : r) + ": " + what;
      }
    };

    namespace details
    {
      inline void
      compare_column (std::vector<difference>& r, const std::string& t,
                      const column_structure& m, const column_structure& c)
      {
        auto both = [&] (const char* what, const std::string& x,
                         const std::string& y)
        {
          r.push_back (difference {t, m.name,
                                   std::string (what) +
                                     (*what != '\0' ? " " : "") + x +
                                     " in the migrated database, " + y +
                                     " in the created one"});
        };

        if (m.type != c.type)
          both ("type", m.type, c.type);
        if (m.not_null != c.not_null)
          both ("", m.not_null ? "NOT NULL" : "NULL",
                c.not_null ? "NOT NULL" : "NULL");
        if (m.default_value != c.default_value)
          both ("default", m.default_value ? *m.default_value : "none",
                c.default_value ? *c.default_value : "none");
        if (m.primary_key != c.primary_key)
          both ("primary key position", std::to_string (m.primary_key),
                std::to_string (c.primary_key));
      }

      inline std::string
      reference (const foreign_key_structure& k)
      {
        std::string r ("references " + k.table + '.' + k.target);
        if (!k.on_update.empty () && k.on_update != "NO ACTION")
          r += " on update " + k.on_update;
        if (!k.on_delete.empty () && k.on_delete != "NO ACTION")
          r += " on delete " + k.on_delete;
        return r;
      }

      // "UNIQUE (year, title DESC)".
      inline std::string
      index_form (const index_structure& x)
      {
        std::string r (x.unique ? "UNIQUE (" : "(");
        for (std::size_t i (0); i != x.columns.size (); ++i)
          r += (i == 0 ? "" : ", ") + x.columns[i];
        return r + ')';
      }

      // Indexes by their name; the order in which they were made does not
      // count.
      inline void
      compare_indexes (std::vector<difference>& r, const table_structure& m,
                       const table_structure& c)
      {
        std::map<std::string, std::string> mi, ci;
        for (const index_structure& x: m.indexes)
          mi[x.name] = index_form (x);
        for (const index_structure& x: c.indexes)
          ci[x.name] = index_form (x);
        for (const auto& x: ci)
        {
          auto i (mi.find (x.first));
          if (i == mi.end ())
            r.push_back (difference {m.name, std::string (),
                                     "index " + x.first + ' ' + x.second +
                                       " missing in the migrated database"});
          else if (i->second != x.second)
            r.push_back (difference {m.name, std::string (),
                                     "index " + x.first + ' ' + i->second +
                                       " in the migrated database, " +
                                       x.second + " in the created one"});
        }
        for (const auto& x: mi)
          if (ci.find (x.first) == ci.end ())
            r.push_back (difference {m.name, std::string (),
                                     "index " + x.first + ' ' + x.second +
                                       " only in the migrated database"});
      }

      inline void
      compare_table (std::vector<difference>& r, const table_structure& m,
                     const table_structure& c)
      {
        const std::string& t (m.name);
        for (const column_structure& x: c.columns)
        {
          const column_structure* y (nullptr);
          for (const column_structure& z: m.columns)
            if (z.name == x.name)
              y = &z;
          if (y == nullptr)
            r.push_back (
              difference {t, x.name, "missing in the migrated database"});
          else
            compare_column (r, t, *y, x);
        }
        for (const column_structure& x: m.columns)
        {
          bool found (false);
          for (const column_structure& z: c.columns)
            found = found || z.name == x.name;
          if (!found)
            r.push_back (
              difference {t, x.name, "only in the migrated database"});
        }

        // Foreign keys by their column; the order of the clauses and the
        // constraint names do not count.
        std::map<std::string, std::string> mk, ck;
        for (const foreign_key_structure& k: m.foreign_keys)
          mk[k.column] = reference (k);
        for (const foreign_key_structure& k: c.foreign_keys)
          ck[k.column] = reference (k);
        for (const auto& k: ck)
        {
          auto i (mk.find (k.first));
          if (i == mk.end ())
            r.push_back (difference {t, k.first,
                                     "foreign key (" + k.second +
                                       ") missing in the migrated database"});
          else if (i->second != k.second)
            r.push_back (difference {t, k.first,
                                     "foreign key " + i->second +
                                       " in the migrated database, " +
                                       k.second + " in the created one"});
        }
        for (const auto& k: mk)
          if (ck.find (k.first) == ck.end ())
            r.push_back (difference {t, k.first,
                                     "foreign key (" + k.second +
                                       ") only in the migrated database"});

        compare_indexes (r, m, c);
      }
    }

    // Every difference between the structure of a migrated database and
    // of a created one: tables and columns on one side only, then, per
    // column, its type, NULL, default, primary key and foreign key, then
    // the table's indexes by name (their uniqueness, columns and orders).
    // The order of the columns does not count (statements name them).
    inline std::vector<difference>
    compare_schemas (const schema_structure& migrated,
                     const schema_structure& created)
    {
      std::vector<difference> r;
      for (const table_structure& c: created.tables)
      {
        const table_structure* m (nullptr);
        for (const table_structure& x: migrated.tables)
          if (x.name == c.name)
            m = &x;
        if (m == nullptr)
          r.push_back (
            difference {c.name, std::string (),
                        "table missing in the migrated database"});
        else
          details::compare_table (r, *m, c);
      }
      for (const table_structure& m: migrated.tables)
      {
        bool found (false);
        for (const table_structure& c: created.tables)
          found = found || c.name == m.name;
        if (!found)
          r.push_back (difference {m.name, std::string (),
                                   "table only in the migrated database"});
      }
      return r;
    }
  }
}

#endif // VESK_MAPPING_SCHEMA_STRUCTURE_HPP
