// The DDL of mapped classes in a backend's dialect (tables, their
// containers' side tables, foreign keys, indexes and checks), and the
// create and migrate functions of a schema description.
#ifndef VESK_MAPPING_DETAILS_SCHEMA_DDL_HPP
#define VESK_MAPPING_DETAILS_SCHEMA_DDL_HPP

#include <cstddef>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <vesk/database.hpp>
#include <vesk/details/assert.hpp>
#include <vesk/mapping/details/hierarchy-hooks.hpp>
#include <vesk/mapping/details/schema-checks.hpp>
#include <vesk/mapping/schema-structure.hpp>
#include <vesk/mapping/texts.hpp>
#include <vesk/transaction.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // An identifier in Tr's quotes; an embedded closing quote is doubled.
      template <class Tr>
      void
      quote_name (std::string& s, const char* n)
      {
        // Appends to s, so callers can build a statement piece by piece. Only the closing quote is
        // doubled: with double quotes, a"b gives "a""b"; with square brackets, a[b]c gives
        // [a[b]]c].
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

      template <class V, class = void>
      struct has_column_check: std::false_type
      {
      };

      template <class V>
      struct has_column_check<V, std::void_t<decltype (V::column_check)>>
          : std::true_type
      {
      };

      template <class V, class = void>
      struct has_base_value: std::false_type
      {
      };

      template <class V>
      struct has_base_value<V, std::void_t<typename V::base>>: std::true_type
      {
      };

      // The check that a backend's value V asks for its column (for an
      // optional column, its base's): a pattern with the quoted column
      // name at each %s; null for none.
      template <class V>
      constexpr const char*
      column_check_of ()
      {
        // V's own check wins over its base's, and the recursion ends at a type that has neither.
        // The function is constexpr so that value_check can test the result for null at compile
        // time.
        if constexpr (has_column_check<V>::value)
          return V::column_check;
        else if constexpr (has_base_value<V>::value)
          return column_check_of<typename V::base> ();
        else
          return nullptr;
      }

      // The DDL of class T's table in Tr's dialect.
      template <class T, class Tr>
      struct ddl
      {
        // The elements below d::size are the table's columns. Containers have no column here and
        // are found by walking d::total, as container_schema does. The functions of ddl only build
        // text or lists from this description; schema_classes executes them.
        typedef desc<T> d;

        static void
        quote (std::string& s, const char* n)
        {
          quote_name<Tr> (s, n);
        }

        static const char*
        table () {return d::value.name;}

        // The class that relation element E refers to. A const member is stripped first, so that
        // it finds the same relation as a plain one.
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
          // A relation comes first and takes its type from the matching part of the target's id,
          // in the target's own ddl, so that the two sides of the foreign key agree. A type
          // declared on the target's id is followed too. The result is a bare type: the backend's
          // auto_id_column text belongs to the id column alone.
          if constexpr (E::kind == role::to_one)
            return ddl<typename target<E>::type, Tr>::template type_of<
              desc<typename target<E>::type>::id_at (
                relation_part_of<E>::index)> ();
          else if (e.type_ != nullptr)
            return e.type_;
          else
            return Tr::template value<value_type_t<
              T, I, std::remove_cv_t<typename E::member_type>>>::sql_type;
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
          if constexpr (E::kind == role::id && d::id_count > 1)
          {
            // A composite id's part: the table's PRIMARY KEY clause lists
            // the parts.
            s += type_of<I> ();
            s += " NOT NULL";
          }
          else if constexpr (E::kind == role::id)
          {
            // A derived class's id is its base's row's.
            if (e.type_ == nullptr && !e.assigned_ && !is_derived_table<T> ())
              s += Tr::auto_id_column;
            else
            {
              // A single id gets no PRIMARY KEY clause from create_table, which writes one only
              // for several id parts, so the key has to be declared here with the column.
              s += type_of<I> ();
              s += " NOT NULL PRIMARY KEY";
            }
          }
          else
          {
            s += type_of<I> ();
            // A relation's column is nullable whatever its member type; other members are nullable
            // only when they are optional.
            if constexpr (E::kind == role::to_one ||
                          is_optional<typename E::member_type>::value)
              s += " NULL";
            else
              s += " NOT NULL";
            // Defaults and checks are written for plain columns only, after the null clause and in
            // this order, so a column can carry both its declared check and the backend's.
            if constexpr (E::kind == role::column)
            {
              if (e.default_ != nullptr)
              {
                // The default is copied as it stands, so it has to be an SQL expression already,
                // with a string in its SQL quotes.
                s += " DEFAULT ";
                s += e.default_;
              }
              if (e.check_ != nullptr)
                check (s, e.check_);
              // The backend's check goes with the backend's own type for the member. With a
              // declared type it is left out, as the stored form may then be a different one.
              if (e.type_ == nullptr)
                value_check<typename Tr::template value<
                  std::remove_cv_t<typename E::member_type>>> (s, e.name);
            }
          }
        }

        // The check of V's column, for a column whose type is not
        // declared otherwise.
        template <class V>
        static void
        value_check (std::string& s, const char* name)
        {
          // The pattern has to be a whole clause, because no CHECK word or parentheses are added
          // here. For the column on, a pattern CHECK (%s IN (0, 1)) gives CHECK ("on" IN (0, 1)).
          if constexpr (column_check_of<V> () != nullptr)
          {
            std::string q;
            quote (q, name);
            s += ' ';
            // Looking at p[1] stays inside the string, since at a final % it is the terminating
            // null. A % followed by anything but s is copied unchanged, so %% stays two
            // characters.
            for (const char* p (column_check_of<V> ()); *p != '\0'; ++p)
              if (p[0] == '%' && p[1] == 's')
              {
                s += q;
                ++p;
              }
              else
                s += *p;
          }
        }

        // The leading space lets this follow a column's text directly. The condition is copied as
        // it stands, so column names in it need whatever quotes the backend asks for.
        static void
        check (std::string& s, const char* sql)
        {
          s += " CHECK (";
          s += sql;
          s += ')';
        }

        // The name of column i (below d::size).
        static const char*
        column_name (std::size_t i)
        {
          // Turns a run-time index into a compile-time one by visiting every column and keeping
          // the one that matches. An index past the columns leaves the result null, which
          // quote_name cannot take.
          const char* r (nullptr);
          each<d::size> (
            [&r, i] (auto k)
            {
              if (decltype (k)::value == i)
                r = d::template element<decltype (k)::value> ().name;
            });
          return r;
        }

        // The columns that element i (a column's first) stands for: a
        // relation to a composite id's, or one.
        static std::size_t
        columns_of_element (std::size_t i)
        {
          // With a relation to a two-part id at elements 3 and 4, asking for 3 gives 2, and the
          // caller takes columns 3 and 4. It has to ask for the first part, or it would run past
          // the relation.
          std::size_t r (1);
          each<d::size> (
            [&r, i] (auto k)
            {
              typedef typename d::template element_type<decltype (k)::value>
                E;
              if (decltype (k)::value == i)
                r = relation_part_of<E>::count;
            });
          return r;
        }

        // An index of the table: a relation's ("<table>_<column>_idx"), a
        // unique column's ("<table>_<column>_key"), then the declared ones
        // in their order (a composite unique constraint's named
        // "<table>_<column>..._key").
        struct index_definition
        {
          // Names are built and owned here, while the column names point into the class
          // description.
          std::string name;
          bool unique;
          std::vector<std::pair<const char*, bool>> columns; // descending
          std::size_t element; // the column whose own index it is, or npos
        };

        // The list is built afresh from the declaration at each call. Both table creation and the
        // add_index action use it, so an index gets the same name and columns whether it comes
        // with a new table or with a migration.
        static std::vector<index_definition>
        indexes ()
        {
          std::vector<index_definition> r;
          // For table person, a relation boss gives person_boss_idx and a unique email gives
          // person_email_key. The element is kept so that create_index can find the index again
          // without a name.
          auto own = [&r] (const char* column, const char* suffix,
                           bool unique, std::size_t element)
          {
            r.push_back (index_definition {
              std::string (table ()) + '_' + column + suffix, unique,
              {{column, false}}, element});
          };
          each<d::size> (
            [&own, &r] (auto i)
            {
              constexpr std::size_t I (decltype (i)::value);
              typedef typename d::template element_type<I> E;
              const E& e (d::template element<I> ());
              if constexpr (E::kind == role::to_one)
              {
                // The parts of a relation to a composite id are consecutive elements. Only part 0
                // makes the index, named after its column, and the loop appends the others;
                // without the part test each part would get an index of its own.
                if (e.indexed_ && relation_part_of<E>::index == 0)
                {
                  own (e.name, "_idx", false, I);
                  for (std::size_t k (1); k != relation_part_of<E>::count;
                       ++k)
                    r.back ().columns.emplace_back (column_name (I + k),
                                                    false);
                }
              }
              else if constexpr (E::kind == role::column)
              {
                if (e.unique_)
                  own (e.name, "_key", true, I);
              }
            });
          each<d::key_count> (
            [&r] (auto k)
            {
              constexpr std::size_t K (decltype (k)::value);
              typedef std::tuple_element_t<K, typename d::keys_type> X;
              // Table checks share the key list with the indexes; create_table writes them into
              // the table instead.
              if constexpr (!std::is_same_v<X, check_element>)
              {
                const X& x (d::template key<K> ());
                // The npos element keeps a declared index from being taken for a column's own one
                // when create_index searches by element.
                index_definition def {x.name != nullptr ? x.name : "",
                                      x.unique_, {}, npos};
                // A relation to a composite id: each of its columns.
                auto add = [&def] (std::size_t i, bool descending)
                {
                  for (std::size_t k (0); k != columns_of_element (i); ++k)
                    def.columns.emplace_back (column_name (i + k), descending);
                };
                // The comma fold runs from left to right, so the columns keep their declared
                // order, which matters to what a composite index can serve.
                std::apply (
                  [&add] (const auto&... c)
                  {
                    (add (member_index<T> (c.member), c.descending), ...);
                  },
                  x.columns);
                // The name is made after the columns are resolved, so a relation to a composite id
                // contributes each of its columns. Table t with columns a and b gives t_a_b_key.
                if (x.name == nullptr)
                {
                  def.name = table ();
                  for (const auto& c: def.columns)
                    (def.name += '_') += c.first;
                  def.name += "_key";
                }
                r.push_back (std::move (def));
              }
            });
          return r;
        }

        // CREATE [UNIQUE] INDEX "name" ON "table" ("a", "b" DESC)
        static std::string
        create_index (const index_definition& x)
        {
          std::string s (x.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ");
          quote (s, x.name.c_str ());
          s += " ON ";
          quote (s, table ());
          s += " (";
          for (std::size_t i (0); i != x.columns.size (); ++i)
          {
            if (i != 0)
              s += ", ";
            quote (s, x.columns[i].first);
            // Ascending order is SQL's default and is left unsaid.
            if (x.columns[i].second)
              s += " DESC";
          }
          s += ')';
          return s;
        }

        // The index that action add_index names: by its name, or the own
        // index of column element (name empty).
        static std::string
        create_index (const std::string& name, std::size_t element)
        {
          // An empty name selects by element, which for a relation to a composite id is its first
          // part. Otherwise the name decides, and it may also be a generated one, since the list
          // holds the final names.
          for (const index_definition& x: indexes ())
            if (name.empty () ? x.element == element : x.name == name)
              return create_index (x);
          // Reached only when the action asks for an index that the class no longer declares or
          // never did.
          VESK_ASSERT (false); // an index of the declaration
          return std::string ();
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
          // The target's id columns are listed in id order, the order in which foreign_key lists
          // the relation's own columns, because SQL pairs the two lists by position.
          each<desc<U>::id_count> (
            [&s] (auto k)
            {
              if (decltype (k)::value != 0)
                s += ", ";
              quote (s, desc<U>::template element<desc<U>::id_at (
                          decltype (k)::value)> ().name);
            });
          s += ')';
          if constexpr (cascaded_by_target<T, I> ())
            s += "\n    ON DELETE CASCADE";
          // A backend without a suffix gives an empty one, and the test then avoids a dangling
          // blank line.
          if (*Tr::foreign_key_suffix != '\0')
          {
            s += "\n    ";
            s += Tr::foreign_key_suffix;
          }
        }

        // Names the constraint after the column alone, so a relation boss gives boss_fk. The
        // temporary string lives until the end of the full expression, so its c_str is valid
        // throughout the call to quote.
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
          for (std::size_t k (0);
               k != relation_part_of<typename d::template element_type<I>>::count;
               ++k)
          {
            if (k != 0)
              s += ", ";
            quote (s, column_name (I + k));
          }
          s += ')';
          references<I> (s);
        }

        // A derived class's table: CONSTRAINT "<table>_<id>_fk"
        // FOREIGN KEY ("id") REFERENCES its parent's table.
        static void
        parent_key (std::string& s)
        {
          // The parent's id is named separately in the references, as its column may be called
          // something else than this one. Unlike references and the side tables, this key gets no
          // ON DELETE CASCADE.
          const char* id (d::template element<d::id_index> ().name);
          s += "CONSTRAINT ";
          quote (s, (std::string (table ()) + '_' + id + "_fk").c_str ());
          s += "\n    FOREIGN KEY (";
          quote (s, id);
          s += ")\n    REFERENCES ";
          quote (s, parent_table<T>::table ());
          s += " (";
          quote (s, parent_table<T>::id ());
          s += ')';
          if (*Tr::foreign_key_suffix != '\0')
          {
            s += "\n    ";
            s += Tr::foreign_key_suffix;
          }
        }

        template <class F>
        static void
        relations (F&& f)
        {
          // f receives the index as a constant type, so that it can use decltype (i)::value as a
          // template argument. The relations come in element order.
          each<d::size> (
            [&f] (auto i)
            {
              // A relation to a composite id: once, at its first column.
              typedef typename d::template element_type<decltype (i)::value>
                E;
              if constexpr (E::kind == role::to_one &&
                            relation_part_of<E>::index == 0)
                f (i);
            });
        }

        // CREATE TABLE with every column, and the foreign keys when the
        // backend takes them inline.
        static std::string
        create_table ()
        {
          // Columns come first, then the composite primary key, the foreign keys and the table's
          // checks. Everything after the first column brings its own leading comma, so any of
          // these later parts may be absent.
          std::string s ("CREATE TABLE ");
          quote (s, table ());
          s += " (";
          each<d::size> (
            [&s] (auto i)
            {
              s += decltype (i)::value == 0 ? "\n  " : ",\n  ";
              column<decltype (i)::value> (s);
            });
          if constexpr (d::id_count > 1)
          {
            s += ",\n  PRIMARY KEY (";
            each<d::id_count> (
              [&s] (auto k)
              {
                if (decltype (k)::value != 0)
                  s += ", ";
                quote (s, d::template element<d::id_at (decltype (k)::value)> ()
                            .name);
              });
            s += ')';
          }
          // The tables are created in the order of the schema's class list, so a class may refer
          // to one whose table comes later. A backend that declares inline foreign keys has to
          // accept such a forward reference.
          if constexpr (Tr::inline_foreign_keys)
            relations (
              [&s] (auto i)
              {
                s += ",\n  ";
                foreign_key<decltype (i)::value> (s);
              });
          if constexpr (Tr::inline_foreign_keys && is_derived_table<T> ())
          {
            s += ",\n  ";
            parent_key (s);
          }
          each<d::key_count> (
            [&s] (auto k)
            {
              constexpr std::size_t K (decltype (k)::value);
              if constexpr (std::is_same_v<
                              std::tuple_element_t<K, typename d::keys_type>,
                              check_element>)
              {
                // One space only: check begins with another, which brings the clause to the
                // columns' indentation.
                s += ",\n ";
                check (s, d::template key<K> ().sql);
              }
            });
          s += ')';
          return s;
        }

        // ALTER TABLE ... ADD CONSTRAINT, one per relation: the foreign
        // keys of a backend that adds them once every table exists.
        static std::vector<std::string>
        add_foreign_keys ()
        {
          // For a relation boss of table person a statement reads ALTER TABLE "person" ADD
          // CONSTRAINT "boss_fk" FOREIGN KEY ("boss") and then the references. A derived class's
          // key to its parent table comes last.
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
          if constexpr (is_derived_table<T> ())
          {
            std::string s ("ALTER TABLE ");
            quote (s, table ());
            s += "\n  ADD ";
            parent_key (s);
            r.push_back (std::move (s));
          }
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
              // An ordinary run-time test: the code below is compiled for every column but runs
              // only for the one asked for. An index outside the columns would leave the statement
              // without a column.
              if (I != i)
                return;
              column<I> (s);
              if constexpr (d::template element_type<I>::kind ==
                            role::to_one)
              {
                if constexpr (Tr::inline_foreign_keys)
                {
                  // Attached to the column itself, the constraint needs no FOREIGN KEY list: the
                  // text goes straight from the constraint's name to REFERENCES.
                  s += "\n    ";
                  constraint<I> (s);
                  references<I> (s);
                }
                else
                {
                  *fk = "ALTER TABLE ";
                  // The key becomes a second statement, to be run after this one. Here fk must
                  // point to a string; with inline keys or a plain column it is left untouched, so
                  // the caller can tell by its being empty that nothing is left to do.
                  quote (*fk, table ());
                  *fk += "\n  ADD ";
                  foreign_key<I> (*fk);
                }
              }
            });
          return s;
        }

        // IF EXISTS lets a drop run on a database where some or all of the tables were not
        // created.
        static std::string
        drop_table ()
        {
          std::string s ("DROP TABLE IF EXISTS ");
          quote (s, table ());
          return s;
        }
      };

      // Takes the names as text and not from a class description, since a dropped column is
      // usually no longer declared by the class.
      template <class Tr>
      std::string
      drop_column_text (const std::string& table, const std::string& column)
      {
        return "ALTER TABLE " + quoted<Tr> (table.c_str ()) +
               " DROP COLUMN " + quoted<Tr> (column.c_str ());
      }

      // Declared without a body: only the form for a classes list is defined, which schema_checks
      // demands of a description.
      template <class L, class Tr>
      struct schema_classes;

      // The link tables of T's many-to-many relations (link-schema.hpp).
      template <class T, class Tr>
      struct link_schema;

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
          // k counts the containers in element order, and that count is the container index used
          // by container_member::index and by the add_container action. f is compiled for each
          // container but called for one at most; an index past the last one calls nothing.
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
                // Each column ends with a comma and a line break, which is right only because the
                // PRIMARY KEY clause always follows the columns.
                auto column = [&s] (const char* n, const char* type)
                {
                  s += "  ";
                  quote_name<Tr> (s, n);
                  s += ' ';
                  s += type;
                  s += " NOT NULL,\n";
                };
                // The object id columns: one per id column of T, named
                // "<object_id>_<part>" for a composite id.
                std::string ids[d::id_count];
                std::string owner_ids;
                const char* object_id (e.object_id_);
                each<d::id_count> (
                  [object_id, &ids, &owner_ids] (auto k)
                  {
                    constexpr std::size_t K (decltype (k)::value);
                    const char* part (
                      d::template element<d::id_at (K)> ().name);
                    ids[K] = object_id;
                    if (d::id_count != 1)
                      (ids[K] += '_') += part;
                    // Collects the owner's own id columns, quoted and in the same order as ids,
                    // for the REFERENCES list. The two lists must stay in step, as the foreign key
                    // pairs them by position.
                    if (K != 0)
                      owner_ids += ", ";
                    quote_name<Tr> (owner_ids, part);
                  });
                // The primary key and the foreign key both need this list, so it is written by one
                // function and cannot differ between them.
                auto id_list = [&ids] (std::string& x)
                {
                  for (std::size_t k (0); k != d::id_count; ++k)
                  {
                    if (k != 0)
                      x += ", ";
                    quote_name<Tr> (x, ids[k].c_str ());
                  }
                };
                s = "CREATE TABLE ";
                quote_name<Tr> (s, e.table);
                s += " (\n";
                // The types come from the owner's id columns through type_of, so that the foreign
                // key joins equal types. An automatic id appears here as its plain type, because
                // these columns only hold copies of the owner's value.
                each<d::id_count> (
                  [&column, &ids] (auto k)
                  {
                    constexpr std::size_t K (decltype (k)::value);
                    column (ids[K].c_str (),
                            ddl<T, Tr>::template type_of<d::id_at (K)> ());
                  });
                // The position is stored as the backend's type for long long. As it ends the
                // primary key, an object can hold one row per position.
                column (e.index_, Tr::template value<long long>::sql_type);
                // A value type declared for the container replaces the backend's type for the
                // element.
                column (e.value_,
                        e.value_type_ != nullptr
                          ? e.value_type_
                          : Tr::template value<V>::sql_type);
                s += "  PRIMARY KEY (";
                id_list (s);
                s += ", ";
                quote_name<Tr> (s, e.index_);
                s += "),\n  CONSTRAINT ";
                quote_name<Tr> (s, (std::string (e.object_id_) + "_fk")
                                     .c_str ());
                s += "\n    FOREIGN KEY (";
                id_list (s);
                s += ")\n    REFERENCES ";
                quote_name<Tr> (s, d::value.name);
                s += " (";
                s += owner_ids;
                // This foreign key is written inline even for a backend that adds its other keys
                // later, so the owner's table must exist before this statement runs; create_one
                // sees to that. The last parenthesis closes the table.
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
          // All containers are counted, including those of another type, to match the numbering of
          // container_schema::at. With containers a and c of one type and b of another between
          // them, asking for c gives 2, not 1. The result stays npos when no container is this
          // member.
          std::size_t r (npos), k (0);
          each<desc<C>::total> (
            [&r, &k, m] (auto j)
            {
              constexpr std::size_t J (decltype (j)::value);
              typedef typename desc<C>::template element_type<J> E;
              if constexpr (E::kind == role::container)
              {
                // Pointers to members of different types cannot be compared, so the type is tested
                // at compile time before the value.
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
        // The comma fold creates the classes in list order, which drop then reverses.
        static void
        create (vesk::database& db)
        {
          (create_one<T> (db), ...);
        }

        template <class U>
        static void
        create_one (vesk::database& db)
        {
          // The class's table has to come first, since its indexes and the side tables' foreign
          // keys refer to it. Keys between classes are not added here unless the backend takes
          // them inline.
          db.execute (ddl<U, Tr>::create_table ());
          for (const auto& x: ddl<U, Tr>::indexes ())
            db.execute (ddl<U, Tr>::create_index (x));
          typedef container_schema<U, Tr> cs;
          for (std::size_t i (0); i != cs::size; ++i)
            db.execute (cs::create_table (i));
          link_schema<U, Tr>::create (db);
        }

        // Needs the tables of all the classes to exist, so schema_functions::create calls it in
        // pass 2 only.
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
          for (const std::string& s: link_schema<U, Tr>::add_foreign_keys ())
            db.execute (s);
        }

        // In the reverse order: a table goes before the ones it refers to.
        static void
        drop (vesk::database& db)
        {
          // An array of function pointers gives the pack a run-time index, so that it can be
          // walked backwards. With classes A, B and C the calls go to C, B and A.
          void (*const f[]) (vesk::database&) = {&drop_one<T>...};
          for (std::size_t i (sizeof... (T)); i != 0; --i)
            f[i - 1] (db);
        }

        template <class U>
        static void
        drop_one (vesk::database& db)
        {
          // The reverse of create_one: the tables that refer to the class's table go before it.
          // Indexes need no statement, because they go with their table.
          link_schema<U, Tr>::drop (db);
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
          // The fold stops at the first class that accepts the action, so an action runs once even
          // if a class were listed twice.
          bool found ((run_one<T> (db, a, fks) || ...));
          VESK_ASSERT (found); // the action's class is in the schema
        }

        template <class U>
        static bool
        run_one (vesk::database& db, const action& a,
                 std::vector<std::string>& fks)
        {
          // A class is recognized by the address of its own schema_class_key variable, which ties
          // the run-time action to the type U.
          if (a.cls != &schema_class_key<U>)
            return false;

          switch (a.kind)
          {
          case action::add_column:
            {
              // The key is put off until the step's other actions have run, so that a new column
              // may refer to a table added later in the same step. With inline keys fk stays
              // empty.
              std::string fk;
              db.execute (ddl<U, Tr>::add_column (a.index, &fk));
              if (!fk.empty ())
                fks.push_back (std::move (fk));
              break;
            }
          case action::add_table:
            // A new table comes complete with its indexes, side tables and link tables, so a step
            // needs no separate actions for them.
            create_one<U> (db);
            // With inline keys the tables already hold them; adding them again would fail or
            // duplicate them.
            if constexpr (!Tr::inline_foreign_keys)
            {
              for (std::string& s: ddl<U, Tr>::add_foreign_keys ())
                fks.push_back (std::move (s));
              for (std::string& s: link_schema<U, Tr>::add_foreign_keys ())
                fks.push_back (std::move (s));
            }
            break;
          case action::add_container:
            db.execute (container_schema<U, Tr>::create_table (a.index));
            break;
          // The action's text is the index name; when it is empty, the action's index is the
          // column element whose own index is meant.
          case action::add_index:
            db.execute (ddl<U, Tr>::create_index (a.text, a.index));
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
          // Dropping finishes in pass 1 and asks for no other. The version record goes after the
          // tables, so an error while dropping leaves it in place.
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
            // Returns before the version is saved: on such a backend the schema counts as created
            // only when pass 2 has added the foreign keys.
            if constexpr (!Tr::inline_foreign_keys)
              return true;
          }
          else if constexpr (Tr::inline_foreign_keys)
            return false;
          else
            cl::add_foreign_keys (db);

          // Reached at the end of pass 1 with inline keys, else at the end of pass 2. The false
          // stands where migrate passes pre, so the schema is recorded at its current version with
          // no migration half done.
          Tr::save_schema_version (db, S::name, S::current, false);
          return false;
        }

        static void
        run (vesk::database& db, std::size_t v, bool pre)
        {
          // The step is built anew for each call, and S::migrate runs for both the pre and the
          // post phase. It should therefore only describe the step and give the same description
          // each time; actions (pre) then picks the phase's share.
          step s (v);
          if constexpr (has_migrate<S>::value)
            S::migrate (s);

          std::vector<std::string> fks;
          for (const action& a: s.actions (pre))
          {
            switch (a.kind)
            {
            case action::drop_column:
              // Decided at compile time, so a backend that supports DROP COLUMN need not have a
              // drop_column function at all.
              if constexpr (Tr::supports_drop_column)
                db.execute (drop_column_text<Tr> (a.table, a.text));
              else
                Tr::drop_column (db, a.table, a.text);
              break;
            case action::drop_index:
              // The index is named without its table, so the name must be enough for the backend
              // to find it.
              db.execute ("DROP INDEX " + quoted<Tr> (a.text.c_str ()));
              break;
            case action::sql:
              db.execute (a.text);
              break;
            default:
              // The remaining kinds concern a mapped class, and only the class list can turn the
              // action's class key back into a type.
              cl::run (db, a, fks);
              break;
            }
          }
          // Run after the whole list, when every table and column that this phase adds is there.
          // On a backend with inline keys the list is empty.
          for (const std::string& fk: fks)
            db.execute (fk);
        }

        // Step V; the base version's changes nothing.
        template <std::size_t V>
        static bool
        migrate (vesk::database& db, unsigned short pass, bool pre)
        {
          // All the work of a step, foreign keys included, is done in pass 1, so later passes have
          // nothing to do. The base version is where migration starts, and neither its schema nor
          // its version record is touched.
          if (V == S::base || pass != 1)
            return false;

          run (db, V, pre);
          // Saved after the step's statements, so a statement that throws leaves the earlier
          // version on record. Passing pre tells the half-done state after the first phase from
          // the finished one after the second.
          Tr::save_schema_version (db, S::name, V, pre);
          return false;
        }

        // Makes one entry for each index, in rising order, with migrate instantiated for that
        // version. With base 2 and the sequence 0, 1, 2 the entries are for versions 2, 3 and 4;
        // to reach the current version the caller's sequence needs current - base + 1 indexes. The
        // base version gets an entry as well, though its migrate does nothing.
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
  }
}

#endif // VESK_MAPPING_DETAILS_SCHEMA_DDL_HPP
