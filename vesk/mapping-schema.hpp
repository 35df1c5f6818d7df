// The schema of mapped classes: its creation, its migration step by step and
// a check that the migrations give what a fresh creation gives.
//
//   struct shelf_schema
//   {
//     static constexpr const char* name = "";       // the default schema
//     typedef m::classes<author, book> classes;     // created in this order
//     static constexpr std::size_t base = 1, current = 3;
//
//     // What each version changed, in the terms of the current declarations.
//     static void
//     migrate (m::step& s)
//     {
//       switch (s.version ())
//       {
//       case 2:
//         s.pre (m::add_column (&book::description));
//         break;
//       case 3:
//         s.pre (m::add_table<review> ());
//         s.post (m::drop_column ("book", "keywords"));
//         break;
//       }
//     }
//
//     // Optional: data migrations, run between the halves of their step.
//     static void
//     data (m::data_steps& d) {d.add (2, &describe_books);}
//   };
//
//   const m::schema_entries<shelf_schema, vesk::sqlite::mapping_traits> e;
//
// The entries object registers, at static initialisation, the schema's
// create function and one migrate function per version from base to current
// with vesk::schema_catalog, under the traits' database id; from then on
// vesk::schema_catalog::create_schema and migrate create or migrate the
// schema as for any other registration. Creation makes the tables of the
// classes in their order and writes the version row at the current version;
// the pre half of step v runs its pre actions and writes (v, true), the post
// half its post actions and writes (v, false); drop removes the tables in
// the reverse order and the version row. The base version's function changes
// nothing: a database at the base version was made by the application's
// own history.
//
// check_migrations<Schema, Traits> (migrated, created) migrates one database
// (holding an older version) and creates the schema in an empty one, then
// compares their structures (tables, columns, types, NULL, defaults, primary
// keys, foreign keys) and returns every difference by name.
//
// What the backend traits add for the schema (<vesk/sqlite/mapping.hpp> is
// the model):
//
//   auto_id_column              the column form after an auto-assigned
//                               id's name ("INTEGER NOT NULL PRIMARY KEY")
//   foreign_key_suffix          written after REFERENCES ("" for none)
//   inline_foreign_keys         false: tables are created without their
//                               foreign keys, which a second pass adds
//                               with ALTER TABLE ... ADD CONSTRAINT
//   supports_drop_column        false: drop_column (db, table, column)
//                               drops a column the backend's own way
//   save_schema_version (db, name, version, migration)
//   drop_schema_version (db, name)     the version rows
//   describe_schema<schema_structure> (db)   the structure, for the check
#ifndef VESK_MAPPING_SCHEMA_HPP
#define VESK_MAPPING_SCHEMA_HPP

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <vesk/database.hpp>
#include <vesk/details/assert.hpp>
#include <vesk/mapping.hpp>
#include <vesk/schema-catalog.hpp>
#include <vesk/transaction.hpp>

namespace vesk
{
  namespace mapping
  {
    // The classes of a schema, in the order their tables are created.
    template <class... T>
    struct classes
    {
    };

    namespace details
    {
      template <class T>
      inline constexpr char schema_class_key = 0;

      // The hook through which the containers of a class join its schema:
      // the side tables of T's containers, created after T's table and
      // dropped before it. A class has none until containers are mapped.
      template <class T, class Tr, class = void>
      struct container_schema
      {
        static constexpr std::size_t size = 0;

        // The CREATE TABLE text of container i, in Tr's dialect.
        static std::string
        create_table (std::size_t) {return std::string ();}

        // The side table of container i.
        static const char*
        table (std::size_t) {return "";}
      };

      // Whether member M C::* is a mapped container, and its position
      // among C's containers (the index container_schema takes).
      template <class C, class M, class = void>
      struct container_member
      {
        static constexpr bool ok = false;

        static std::size_t
        index (M C::*) {return npos;}
      };
    }

    // One change that a version made to the schema.
    struct action
    {
      enum kind_type
      {
        add_column,
        add_table,
        add_container,
        drop_column,
        sql
      };

      kind_type kind;
      const void* cls;   // add_column, add_table, add_container: the class
      std::size_t index; // add_column: the element; add_container: the
                         // container
      std::string table; // drop_column
      std::string text;  // drop_column: the column; sql: the statement
    };

    // The column that member m maps, added to its class's table with the
    // type, NULL and default of its declaration. A table that has rows
    // takes a NOT NULL column only with a default.
    template <class C, class M>
    action
    add_column (M C::*m)
    {
      static_assert (details::has_mapping<C>::value,
                     "vesk::mapping: this class has no mapping; declare "
                     "constexpr auto vesk_mapping (const T*) in its "
                     "namespace");
      std::size_t column (details::npos);
      if constexpr (details::has_mapping<C>::value)
      {
        column = details::member_index<C> (m);
        VESK_ASSERT (column != details::npos); // a stored column of C
        VESK_ASSERT (column != details::desc<C>::id_index); // not its id
      }
      return action {action::add_column, &details::schema_class_key<C>,
                     column, std::string (), std::string ()};
    }

    // The table of class T, as its declaration has it.
    template <class T>
    action
    add_table ()
    {
      static_assert (details::has_mapping<T>::value,
                     "vesk::mapping: this class has no mapping; declare "
                     "constexpr auto vesk_mapping (const T*) in its "
                     "namespace");
      return action {action::add_table, &details::schema_class_key<T>, 0,
                     std::string (), std::string ()};
    }

    // The side table of the container that member m maps.
    template <class C, class M>
    action
    add_container (M C::*m)
    {
      typedef details::container_member<C, M> cm;
      static_assert (cm::ok, "vesk::mapping: m::add_container names a member "
                             "that is not a mapped container");
      std::size_t i (cm::index (m));
      VESK_ASSERT (i != details::npos);
      return action {action::add_container, &details::schema_class_key<C>, i,
                     std::string (), std::string ()};
    }

    // A column that no declaration has any more.
    inline action
    drop_column (std::string table, std::string column)
    {
      return action {action::drop_column, nullptr, 0, std::move (table),
                     std::move (column)};
    }

    // Any other statement, run as it is.
    inline action
    sql (std::string text)
    {
      return action {action::sql, nullptr, 0, std::string (),
                     std::move (text)};
    }

    // The actions of one migration step, in its pre half (before the data
    // migration: what the data migration writes into) and its post half
    // (after it: what it read from), each run in the order given.
    class step
    {
    public:
      explicit step (std::size_t version): version_ (version) {}

      std::size_t
      version () const {return version_;}

      void
      pre (action a) {pre_.push_back (std::move (a));}

      void
      post (action a) {post_.push_back (std::move (a));}

      const std::vector<action>&
      actions (bool pre) const {return pre ? pre_ : post_;}

    private:
      std::size_t version_;
      std::vector<action> pre_;
      std::vector<action> post_;
    };

    // The data migrations that a schema description lists: each registered
    // with vesk::schema_catalog for the description's schema and the
    // traits' database, as data_migration_function does.
    class data_steps
    {
    public:
      data_steps (vesk::database_id id, const char* name, std::size_t base,
                  std::size_t current)
          : id_ (id), name_ (name), base_ (base), current_ (current)
      {
      }

      // f, a function or callable taking vesk::database&, runs between the
      // halves of step v (above the base version, at most the current).
      template <class F>
      void
      add (std::size_t v, F f)
      {
        VESK_ASSERT (v > base_ && v <= current_);
        vesk::schema_catalog::data_migration_function (id_, v, std::move (f),
                                                       name_);
      }

    private:
      vesk::database_id id_;
      const char* name_;
      std::size_t base_;
      std::size_t current_;
    };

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

    struct table_structure
    {
      std::string name;
      std::vector<column_structure> columns;
      std::vector<foreign_key_structure> foreign_keys;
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
      }
    }

    // Every difference between the structure of a migrated database and
    // of a created one: tables and columns on one side only, then, per
    // column, its type, NULL, default, primary key and foreign key. The
    // order of the columns does not count (statements name them).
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

    // The checks of a schema description and of the traits' schema part.
    namespace details
    {
      template <class Tr, class = void>
      struct has_ddl: std::false_type
      {
      };

      template <class Tr>
      struct has_ddl<Tr, std::void_t<decltype (Tr::auto_id_column),
                                     decltype (Tr::foreign_key_suffix),
                                     decltype (Tr::inline_foreign_keys),
                                     decltype (Tr::supports_drop_column),
                                     decltype (&Tr::save_schema_version),
                                     decltype (&Tr::drop_schema_version)>>
          : std::true_type
      {
      };

      template <class Tr, class = void>
      struct has_describe: std::false_type
      {
      };

      template <class Tr>
      struct has_describe<
        Tr, std::void_t<decltype (Tr::template describe_schema<
                                  schema_structure> (
          std::declval<vesk::database&> ()))>>: std::true_type
      {
      };

      template <class Tr, class = void>
      struct has_drop_column: std::false_type
      {
      };

      template <class Tr>
      struct has_drop_column<Tr, std::void_t<decltype (&Tr::drop_column)>>
          : std::true_type
      {
      };

      template <class S, class = void>
      struct has_migrate: std::false_type
      {
      };

      template <class S>
      struct has_migrate<
        S, std::void_t<decltype (S::migrate (std::declval<step&> ()))>>
          : std::true_type
      {
      };

      template <class S, class = void>
      struct has_data: std::false_type
      {
      };

      template <class S>
      struct has_data<
        S, std::void_t<decltype (S::data (std::declval<data_steps&> ()))>>
          : std::true_type
      {
      };

      template <class S, class = void>
      struct has_description: std::false_type
      {
      };

      template <class S>
      struct has_description<
        S, std::void_t<decltype (static_cast<const char*> (S::name)),
                       typename S::classes, decltype (S::base + S::current)>>
          : std::true_type
      {
      };

      template <class L, class Tr>
      struct classes_ready;

      template <class... T, class Tr>
      struct classes_ready<classes<T...>, Tr>
      {
        static constexpr bool value =
          sizeof... (T) != 0 && (ready_with<T, Tr> () && ...);
      };

      template <class L, class Tr>
      struct classes_ready
      {
        static_assert (dependent_false<L>,
                       "vesk::mapping: a schema's classes are "
                       "m::classes<T...>");
        static constexpr bool value = false;
      };

      template <class S, class Tr>
      struct schema_checks
      {
        static constexpr bool traits = has_ddl<Tr>::value;
        static_assert (traits,
                       "vesk::mapping: the backend traits lack the DDL forms "
                       "(auto_id_column, foreign_key_suffix, "
                       "inline_foreign_keys, supports_drop_column, "
                       "save_schema_version, drop_schema_version)");

        static constexpr bool description =
          traits && has_description<S>::value;
        static_assert (!traits || description,
                       "vesk::mapping: a schema description needs name, "
                       "classes, base and current");

        static constexpr bool
        versions ()
        {
          if constexpr (description)
            return S::base >= 1 && S::base <= S::current;
          else
            return false;
        }

        static constexpr bool v = description && versions ();
        static_assert (!description || v,
                       "vesk::mapping: a schema's versions need "
                       "1 <= base <= current");

        static constexpr bool
        mapped ()
        {
          if constexpr (v)
            return classes_ready<typename S::classes, Tr>::value;
          else
            return false;
        }

        static constexpr bool
        drop_route ()
        {
          if constexpr (!traits)
            return false;
          else if constexpr (Tr::supports_drop_column)
            return true;
          else
            return has_drop_column<Tr>::value;
        }

        static constexpr bool dropping = traits && drop_route ();
        static_assert (!traits || dropping,
                       "vesk::mapping: the backend traits lack drop_column "
                       "(db, table, column), its own way of dropping a "
                       "column (supports_drop_column is false)");

        static constexpr bool ok = v && dropping && mapped ();
      };

      // An identifier in Tr's quotes; an embedded closing quote is doubled.
      template <class Tr>
      void
      quote_name (std::string& s, const char* n)
      {
        s += Tr::quote_open;
        for (; *n != '\0'; ++n)
        {
          if (*n == Tr::quote_close)
            s += *n;
          s += *n;
        }
        s += Tr::quote_close;
      }

      template <class Tr>
      std::string
      quoted (const char* n)
      {
        std::string s;
        quote_name<Tr> (s, n);
        return s;
      }

      // The DDL of class T's table in Tr's dialect.
      template <class T, class Tr>
      struct ddl
      {
        typedef desc<T> d;

        static void
        quote (std::string& s, const char* n)
        {
          quote_name<Tr> (s, n);
        }

        static const char*
        table () {return d::value.name;}

        template <class E>
        struct target
        {
          typedef typename relation_of<
            std::remove_cv_t<typename E::member_type>>::target type;
        };

        // The SQL type of element I: its declared one, else the backend's
        // for the stored value (a relation: the target's id column's).
        template <std::size_t I>
        static const char*
        type_of ()
        {
          typedef typename d::template element_type<I> E;
          const E& e (d::template element<I> ());
          if constexpr (E::kind == role::to_one)
            return ddl<typename target<E>::type, Tr>::template type_of<
              desc<typename target<E>::type>::id_index> ();
          else if (e.type_ != nullptr)
            return e.type_;
          else
            return Tr::template value<
              std::remove_cv_t<typename E::member_type>>::sql_type;
        }

        // "name" TYPE NOT NULL DEFAULT ... (the id: its primary key form).
        template <std::size_t I>
        static void
        column (std::string& s)
        {
          typedef typename d::template element_type<I> E;
          const E& e (d::template element<I> ());
          quote (s, e.name);
          s += ' ';
          if constexpr (E::kind == role::id)
          {
            if (e.type_ == nullptr && !e.assigned_)
              s += Tr::auto_id_column;
            else
            {
              s += type_of<I> ();
              s += " NOT NULL PRIMARY KEY";
            }
          }
          else
          {
            s += type_of<I> ();
            if constexpr (E::kind == role::to_one ||
                          is_optional<typename E::member_type>::value)
              s += " NULL";
            else
              s += " NOT NULL";
            if constexpr (E::kind == role::column)
              if (e.default_ != nullptr)
              {
                s += " DEFAULT ";
                s += e.default_;
              }
          }
        }

        // The references of relation I: REFERENCES "u" ("id") and the
        // backend's suffix, on lines of their own.
        template <std::size_t I>
        static void
        references (std::string& s)
        {
          typedef typename d::template element_type<I> E;
          typedef typename target<E>::type U;
          s += "\n    REFERENCES ";
          quote (s, desc<U>::value.name);
          s += " (";
          quote (s, desc<U>::template element<desc<U>::id_index> ().name);
          s += ')';
          if (*Tr::foreign_key_suffix != '\0')
          {
            s += "\n    ";
            s += Tr::foreign_key_suffix;
          }
        }

        template <std::size_t I>
        static void
        constraint (std::string& s)
        {
          s += "CONSTRAINT ";
          quote (s, (std::string (d::template element<I> ().name) + "_fk")
                      .c_str ());
        }

        // CONSTRAINT "x_fk"\n FOREIGN KEY ("x")\n REFERENCES ...
        template <std::size_t I>
        static void
        foreign_key (std::string& s)
        {
          constraint<I> (s);
          s += "\n    FOREIGN KEY (";
          quote (s, d::template element<I> ().name);
          s += ')';
          references<I> (s);
        }

        template <class F>
        static void
        relations (F&& f)
        {
          each<d::size> (
            [&f] (auto i)
            {
              if constexpr (d::template element_type<decltype (i)::value>::
                              kind == role::to_one)
                f (i);
            });
        }

        // CREATE TABLE with every column, and the foreign keys when the
        // backend takes them inline.
        static std::string
        create_table ()
        {
          std::string s ("CREATE TABLE ");
          quote (s, table ());
          s += " (";
          each<d::size> (
            [&s] (auto i)
            {
              s += decltype (i)::value == 0 ? "\n  " : ",\n  ";
              column<decltype (i)::value> (s);
            });
          if constexpr (Tr::inline_foreign_keys)
            relations (
              [&s] (auto i)
              {
                s += ",\n  ";
                foreign_key<decltype (i)::value> (s);
              });
          s += ')';
          return s;
        }

        // ALTER TABLE ... ADD CONSTRAINT, one per relation: the foreign
        // keys of a backend that adds them once every table exists.
        static std::vector<std::string>
        add_foreign_keys ()
        {
          std::vector<std::string> r;
          relations (
            [&r] (auto i)
            {
              std::string s ("ALTER TABLE ");
              quote (s, table ());
              s += "\n  ADD ";
              foreign_key<decltype (i)::value> (s);
              r.push_back (std::move (s));
            });
          return r;
        }

        // ALTER TABLE ... ADD COLUMN for element i; its foreign key inline
        // when the backend takes it so, else in *fk.
        static std::string
        add_column (std::size_t i, std::string* fk)
        {
          std::string s ("ALTER TABLE ");
          quote (s, table ());
          s += "\n  ADD COLUMN ";
          each<d::size> (
            [&s, fk, i] (auto k)
            {
              static_cast<void> (fk); // unused with inline foreign keys
              constexpr std::size_t I (decltype (k)::value);
              if (I != i)
                return;
              column<I> (s);
              if constexpr (d::template element_type<I>::kind ==
                            role::to_one)
              {
                if constexpr (Tr::inline_foreign_keys)
                {
                  s += "\n    ";
                  constraint<I> (s);
                  references<I> (s);
                }
                else
                {
                  *fk = "ALTER TABLE ";
                  quote (*fk, table ());
                  *fk += "\n  ADD ";
                  foreign_key<I> (*fk);
                }
              }
            });
          return s;
        }

        static std::string
        drop_table ()
        {
          std::string s ("DROP TABLE IF EXISTS ");
          quote (s, table ());
          return s;
        }
      };

      template <class Tr>
      std::string
      drop_column_text (const std::string& table, const std::string& column)
      {
        return "ALTER TABLE " + quoted<Tr> (table.c_str ()) +
               " DROP COLUMN " + quoted<Tr> (column.c_str ());
      }

      template <class L, class Tr>
      struct schema_classes;

      // The side tables of the containers of T, one row per element:
      // (object_id, index, value), keyed by the first two, the rows going
      // with their object.
      template <class T, class Tr>
      struct container_schema<
        T, Tr, std::enable_if_t<desc<T>::count (role::container) != 0>>
      {
        typedef desc<T> d;
        static constexpr std::size_t size = d::count (role::container);

        // Calls f (J) for container i, element J of T.
        template <class F>
        static void
        at (std::size_t i, F&& f)
        {
          std::size_t k (0);
          each<d::total> (
            [&f, &k, i] (auto j)
            {
              constexpr std::size_t J (decltype (j)::value);
              if constexpr (d::types::roles[J] == role::container)
                if (k++ == i)
                  f (j);
            });
        }

        static std::string
        create_table (std::size_t i)
        {
          std::string s;
          at (i, [&s] (auto j)
              {
                constexpr std::size_t J (decltype (j)::value);
                const auto& e (d::template element<J> ());
                typedef typename d::template element_type<J> E;
                typedef typename container_traits<
                  std::remove_cv_t<typename E::member_type>>::value_type V;
                auto column = [&s] (const char* n, const char* type)
                {
                  s += "  ";
                  quote_name<Tr> (s, n);
                  s += ' ';
                  s += type;
                  s += " NOT NULL,\n";
                };
                s = "CREATE TABLE ";
                quote_name<Tr> (s, e.table);
                s += " (\n";
                column (e.object_id_,
                        ddl<T, Tr>::template type_of<d::id_index> ());
                column (e.index_, Tr::template value<long long>::sql_type);
                column (e.value_,
                        e.value_type_ != nullptr
                          ? e.value_type_
                          : Tr::template value<V>::sql_type);
                s += "  PRIMARY KEY (";
                quote_name<Tr> (s, e.object_id_);
                s += ", ";
                quote_name<Tr> (s, e.index_);
                s += "),\n  CONSTRAINT ";
                quote_name<Tr> (s, (std::string (e.object_id_) + "_fk")
                                     .c_str ());
                s += "\n    FOREIGN KEY (";
                quote_name<Tr> (s, e.object_id_);
                s += ")\n    REFERENCES ";
                quote_name<Tr> (s, d::value.name);
                s += " (";
                quote_name<Tr> (
                  s, d::template element<d::id_index> ().name);
                s += ")\n    ON DELETE CASCADE)";
              });
          return s;
        }

        static const char*
        table (std::size_t i)
        {
          const char* r ("");
          at (i, [&r] (auto j)
              {
                r = d::template element<decltype (j)::value> ().table;
              });
          return r;
        }
      };

      template <class C, class M>
      struct container_member<
        C, M, std::enable_if_t<desc<C>::count (role::container) != 0>>
      {
        static constexpr bool ok = [] ()
        {
          bool r (false);
          each<desc<C>::total> (
            [&r] (auto j)
            {
              typedef typename desc<C>::template element_type<
                decltype (j)::value>
                E;
              if constexpr (E::kind == role::container)
                r = r || std::is_same_v<typename E::member_type, M>;
            });
          return r;
        }();

        static std::size_t
        index (M C::*m)
        {
          std::size_t r (npos), k (0);
          each<desc<C>::total> (
            [&r, &k, m] (auto j)
            {
              constexpr std::size_t J (decltype (j)::value);
              typedef typename desc<C>::template element_type<J> E;
              if constexpr (E::kind == role::container)
              {
                if constexpr (std::is_same_v<decltype (E::member), M C::*>)
                  if (desc<C>::template element<J> ().member == m)
                    r = k;
                ++k;
              }
            });
          return r;
        }
      };

      template <class... T, class Tr>
      struct schema_classes<classes<T...>, Tr>
      {
        static void
        create (vesk::database& db)
        {
          (create_one<T> (db), ...);
        }

        template <class U>
        static void
        create_one (vesk::database& db)
        {
          db.execute (ddl<U, Tr>::create_table ());
          typedef container_schema<U, Tr> cs;
          for (std::size_t i (0); i != cs::size; ++i)
            db.execute (cs::create_table (i));
        }

        static void
        add_foreign_keys (vesk::database& db)
        {
          (add_foreign_keys_one<T> (db), ...);
        }

        template <class U>
        static void
        add_foreign_keys_one (vesk::database& db)
        {
          for (const std::string& s: ddl<U, Tr>::add_foreign_keys ())
            db.execute (s);
        }

        // In the reverse order: a table goes before the ones it refers to.
        static void
        drop (vesk::database& db)
        {
          void (*const f[]) (vesk::database&) = {&drop_one<T>...};
          for (std::size_t i (sizeof... (T)); i != 0; --i)
            f[i - 1] (db);
        }

        template <class U>
        static void
        drop_one (vesk::database& db)
        {
          typedef container_schema<U, Tr> cs;
          for (std::size_t i (cs::size); i != 0; --i)
            db.execute ("DROP TABLE IF EXISTS " +
                        quoted<Tr> (cs::table (i - 1)));
          db.execute (ddl<U, Tr>::drop_table ());
        }

        // Runs action a, whose class is one of T...; the foreign keys it
        // leaves for later go to fks.
        static void
        run (vesk::database& db, const action& a,
             std::vector<std::string>& fks)
        {
          bool found ((run_one<T> (db, a, fks) || ...));
          VESK_ASSERT (found); // the action's class is in the schema
        }

        template <class U>
        static bool
        run_one (vesk::database& db, const action& a,
                 std::vector<std::string>& fks)
        {
          if (a.cls != &schema_class_key<U>)
            return false;

          switch (a.kind)
          {
          case action::add_column:
            {
              std::string fk;
              db.execute (ddl<U, Tr>::add_column (a.index, &fk));
              if (!fk.empty ())
                fks.push_back (std::move (fk));
              break;
            }
          case action::add_table:
            create_one<U> (db);
            if constexpr (!Tr::inline_foreign_keys)
              for (std::string& s: ddl<U, Tr>::add_foreign_keys ())
                fks.push_back (std::move (s));
            break;
          case action::add_container:
            db.execute (container_schema<U, Tr>::create_table (a.index));
            break;
          default:
            break;
          }
          return true;
        }
      };

      // The create and migrate functions of schema S for traits Tr.
      template <class S, class Tr>
      struct schema_functions
      {
        typedef schema_classes<typename S::classes, Tr> cl;

        // Inline foreign keys: everything in pass 1. Otherwise pass 1
        // creates the tables and asks for pass 2, which adds the foreign
        // keys once every table (this schema's and any other create
        // function's) exists.
        static bool
        create (vesk::database& db, unsigned short pass, bool drop)
        {
          if (drop)
          {
            if (pass == 1)
            {
              cl::drop (db);
              Tr::drop_schema_version (db, S::name);
            }
            return false;
          }

          if (pass == 1)
          {
            cl::create (db);
            if constexpr (!Tr::inline_foreign_keys)
              return true;
          }
          else if constexpr (Tr::inline_foreign_keys)
            return false;
          else
            cl::add_foreign_keys (db);

          Tr::save_schema_version (db, S::name, S::current, false);
          return false;
        }

        static void
        run (vesk::database& db, std::size_t v, bool pre)
        {
          step s (v);
          if constexpr (has_migrate<S>::value)
            S::migrate (s);

          std::vector<std::string> fks;
          for (const action& a: s.actions (pre))
          {
            switch (a.kind)
            {
            case action::drop_column:
              if constexpr (Tr::supports_drop_column)
                db.execute (drop_column_text<Tr> (a.table, a.text));
              else
                Tr::drop_column (db, a.table, a.text);
              break;
            case action::sql:
              db.execute (a.text);
              break;
            default:
              cl::run (db, a, fks);
              break;
            }
          }
          for (const std::string& fk: fks)
            db.execute (fk);
        }

        // Step V; the base version's changes nothing.
        template <std::size_t V>
        static bool
        migrate (vesk::database& db, unsigned short pass, bool pre)
        {
          if (V == S::base || pass != 1)
            return false;

          run (db, V, pre);
          Tr::save_schema_version (db, S::name, V, pre);
          return false;
        }

        template <std::size_t... I>
        static void
        register_versions (std::index_sequence<I...>)
        {
          (vesk::schema_catalog_migrate_entry (Tr::id, S::name, S::base + I,
                                               &migrate<S::base + I>),
           ...);
        }
      };
    }

    // Registers schema S's create function and its migrate functions (one
    // per version from S::base to S::current) for the backend traits Tr, and
    // the data migrations that S::data lists. Define one object, at
    // namespace scope, in one source file; it holds the schema catalog for
    // as long as it lives.
    template <class S, class Tr>
    class schema_entries
    {
    public:
      schema_entries ()
      {
        if constexpr (details::schema_checks<S, Tr>::ok)
        {
          typedef details::schema_functions<S, Tr> f;
          vesk::schema_catalog_create_entry (Tr::id, S::name, &f::create);
          f::register_versions (
            std::make_index_sequence<S::current - S::base + 1> ());
          if constexpr (details::has_data<S>::value)
          {
            data_steps d (Tr::id, S::name, S::base, S::current);
            S::data (d);
          }
        }
      }

    private:
      vesk::schema_catalog_init init_;
    };

    // Brings migrated (a database holding an older version of schema S,
    // the base version say) to the current version, creates S in created
    // (an empty database), each in a transaction of its own, and returns
    // every difference between their structures, as Tr::describe_schema
    // reads them, and between their versions. No difference: the steps
    // and the data migrations make what a fresh creation makes. No
    // transaction may be current in the calling thread.
    template <class S, class Tr>
    std::vector<difference>
    check_migrations (vesk::database& migrated, vesk::database& created)
    {
      static_assert (details::has_describe<Tr>::value,
                     "vesk::mapping: the backend traits lack "
                     "describe_schema");

      std::vector<difference> r;
      std::string name (S::name);
      auto read = [&name] (vesk::database& db, std::size_t& before,
                           std::size_t& after, schema_structure& st)
      {
        vesk::transaction t (db.begin ());
        before = db.schema_version (name);
        vesk::schema_catalog::migrate (db, 0, name);
        after = db.schema_version (name);
        st = Tr::template describe_schema<schema_structure> (db);
        t.commit ();
      };

      std::size_t mb, ma, cb, ca;
      schema_structure ms, cs;
      read (migrated, mb, ma, ms);
      read (created, cb, ca, cs);

      if (mb == 0)
        r.push_back (difference {std::string (), std::string (),
                                 "the migrated database held no version of "
                                 "the schema: it was created, not migrated"});
      if (cb != 0)
        r.push_back (difference {std::string (), std::string (),
                                 "the created database held version " +
                                   std::to_string (cb) + " already"});
      if (ma != ca)
        r.push_back (difference {std::string (), std::string (),
                                 "version " + std::to_string (ma) +
                                   " in the migrated database, " +
                                   std::to_string (ca) +
                                   " in the created one"});

      for (difference& d: compare_schemas (ms, cs))
        r.push_back (std::move (d));
      return r;
    }
  }
}

#endif // VESK_MAPPING_SCHEMA_HPP
