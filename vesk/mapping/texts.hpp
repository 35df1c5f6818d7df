// The statement texts of a mapped class and of its containers' side
// tables, built at compile time per backend traits: texts<T, Tr> and
// container_texts<&C::member, Tr>.
#ifndef VESK_MAPPING_TEXTS_HPP
#define VESK_MAPPING_TEXTS_HPP

#include <cstddef>
#include <type_traits>

#include <vesk/mapping/details/checks.hpp>

namespace vesk
{
  namespace mapping
  {
    // The statement texts.
    namespace details
    {
      struct dialect
      {
        char quote_open;
        char quote_close;
        char marker;
        bool alias_with_as;
        bool numbered;
        const char* conflict_open;  // null: no conflict clause
        const char* conflict_close;
        const char* returning;      // null: no returning clause
      };

      // The optional members of the traits' dialect.
      template <class Tr, class = void>
      struct numbered_markers: std::false_type
      {
      };

      template <class Tr>
      struct numbered_markers<Tr, std::void_t<decltype (Tr::numbered_markers)>>
          : std::bool_constant<Tr::numbered_markers>
      {
      };

      template <class Tr, class = void>
      struct insert_clauses
      {
        static constexpr const char* conflict_open = nullptr;
        static constexpr const char* conflict_close = nullptr;
        static constexpr const char* returning = nullptr;
      };

      template <class Tr>
      struct insert_clauses<
        Tr, std::void_t<decltype (Tr::insert_conflict_open),
                        decltype (Tr::insert_conflict_close),
                        decltype (Tr::insert_returning)>>
      {
        static constexpr const char* conflict_open = Tr::insert_conflict_open;
        static constexpr const char* conflict_close =
          Tr::insert_conflict_close;
        static constexpr const char* returning = Tr::insert_returning;
      };

      // One column of a table, as the texts need it.
      struct column_record
      {
        const char* name;
        role kind;
        const char* target_table; // to_one: the target's table
        const char* target_id;    // and its id column
        const column_record* target_columns = nullptr; // joined: the
        std::size_t target_count = 0;                  // target's columns
        bool version = false; // the m::version column
        std::size_t part = 0;  // a relation to a composite id: the column's
        std::size_t parts = 1; // part of the target's id, and their count
      };

      // Whether column I of T is a relation loaded through the query's
      // JOIN.
      template <class T, std::size_t I>
      constexpr bool
      is_joined ()
      {
        typedef typename desc<T>::template element_type<I> E;
        if constexpr (E::kind != role::to_one)
          return false;
        else if constexpr (relation_of<
                             std::remove_cv_t<typename E::member_type>>::lazy)
          return false;
        else
          return desc<T>::template element<I> ().joined_;
      }

      template <class T>
      struct records;

      template <class T>
      struct records
      {
        typedef desc<T> d;

        template <std::size_t I>
        static constexpr column_record
        record ()
        {
          typedef typename d::template element_type<I> E;
          const E& e (d::template element<I> ());
          if constexpr (E::kind == role::to_one)
          {
            typedef typename relation_of<
              std::remove_cv_t<typename E::member_type>>::target U;
            typedef relation_part_of<E> part;
            if constexpr (is_joined<T, I> ())
              return column_record {
                e.name, E::kind, desc<U>::value.name,
                desc<U>::template element<desc<U>::id_index> ().name,
                records<U>::value.data (), desc<U>::size};
            else
            {
              column_record r {
                e.name, E::kind, desc<U>::value.name,
                desc<U>::template element<desc<U>::id_at (part::index)> ()
                  .name};
              r.part = part::index;
              r.parts = part::count;
              return r;
            }
          }
          else
            return column_record {e.name, E::kind, nullptr, nullptr, nullptr,
                                  0, d::template is_version<I> ()};
        }

        template <std::size_t... I>
        static constexpr std::array<column_record, sizeof... (I)>
        make (std::index_sequence<I...>)
        {
          return {{record<I> ()...}};
        }

        static constexpr std::array<column_record, d::size> value =
          make (std::make_index_sequence<d::size> ());
      };

      // Writes a text, or with a null out only counts it.
      struct writer
      {
        char* out;
        std::size_t n;
        dialect dl;
        std::size_t markers = 0;

        constexpr void
        put (char c)
        {
          if (out != nullptr)
            out[n] = c;
          ++n;
        }

        constexpr void
        put (const char* s)
        {
          for (; *s != '\0'; ++s)
            put (*s);
        }

        // An identifier in the dialect's quotes; an embedded closing quote
        // is doubled.
        constexpr void
        name (const char* s)
        {
          put (dl.quote_open);
          for (; *s != '\0'; ++s)
          {
            if (*s == dl.quote_close)
              put (*s);
            put (*s);
          }
          put (dl.quote_close);
        }

        // The next parameter marker, numbered when the dialect says so.
        constexpr void
        marker ()
        {
          put (dl.marker);
          if (!dl.numbered)
            return;
          char digits[20] {};
          std::size_t k (0);
          for (std::size_t v (++markers); v != 0; v /= 10)
            digits[k++] = static_cast<char> ('0' + v % 10);
          while (k != 0)
            put (digits[--k]);
        }

        // The identifier prefix_suffix in the dialect's quotes.
        constexpr void
        name (const char* prefix, const char* suffix)
        {
          put (dl.quote_open);
          name_chars (prefix);
          put ('_');
          name_chars (suffix);
          put (dl.quote_close);
        }

        constexpr void
        name_chars (const char* s)
        {
          for (; *s != '\0'; ++s)
          {
            if (*s == dl.quote_close)
              put (*s);
            put (*s);
          }
        }

        constexpr void
        qualified (const char* table, const char* column)
        {
          name (table);
          put ('.');
          name (column);
        }
      };

      enum text_kind
      {
        text_insert,
        text_find,
        text_query,
        text_update,
        text_erase,
        text_erase_version,
        text_count,
        text_ids,
        text_erase_all,
        text_erase_in
      };

      constexpr void
      write_joins (writer& w, const char* table, const column_record* c,
                   std::size_t n)
      {
        for (std::size_t i (0); i != n; ++i)
        {
          // A relation to a composite id: one join over its columns, by
          // the first's name.
          if (c[i].kind != role::to_one || c[i].part != 0)
            continue;
          w.put ("\nLEFT JOIN ");
          w.name (c[i].target_table);
          w.put (w.dl.alias_with_as ? " AS " : " ");
          w.name (c[i].name);
          w.put (" ON ");
          for (std::size_t k (0); k != c[i].parts; ++k)
          {
            if (k != 0)
              w.put (" AND ");
            w.qualified (c[i].name, c[i + k].target_id);
            w.put ('=');
            w.qualified (table, c[i + k].name);
          }
        }
      }

      // The condition on the version column, when there is one: " AND
      // "v"=?", after the id's.
      constexpr void
      write_version_match (writer& w, const column_record* c, std::size_t n)
      {
        for (std::size_t i (0); i != n; ++i)
          if (c[i].version)
          {
            w.put (" AND ");
            w.name (c[i].name);
            w.put ('=');
            w.marker ();
          }
      }

      // The id columns (one, or a composite id's parts) joined by sep,
      // qualified by table unless it is null.
      constexpr void
      write_ids (writer& w, const char* table, const column_record* c,
                 std::size_t n, const char* sep)
      {
        bool first (true);
        for (std::size_t i (0); i != n; ++i)
          if (c[i].kind == role::id)
          {
            if (!first)
              w.put (sep);
            first = false;
            if (table != nullptr)
              w.qualified (table, c[i].name);
            else
              w.name (c[i].name);
          }
      }

      // The match of a row by id: "id"=?, or "a"=? AND "b"=? for a
      // composite id, its parameters in the order of the id columns.
      constexpr void
      write_id_match (writer& w, const char* table, const column_record* c,
                      std::size_t n)
      {
        bool first (true);
        for (std::size_t i (0); i != n; ++i)
          if (c[i].kind == role::id)
          {
            if (!first)
              w.put (" AND ");
            first = false;
            if (table != nullptr)
              w.qualified (table, c[i].name);
            else
              w.name (c[i].name);
            w.put ('=');
            w.marker ();
          }
      }

      constexpr std::size_t
      id_columns (const column_record* c, std::size_t n)
      {
        std::size_t r (0);
        for (std::size_t i (0); i != n; ++i)
          r += c[i].kind == role::id;
        return r;
      }

      // auto_id: the database may assign the id.
      constexpr void
      write_text (writer& w, text_kind k, const char* table,
                  const column_record* c, std::size_t n, std::size_t id,
                  bool auto_id)
      {
        switch (k)
        {
        case text_insert:
          w.put ("INSERT INTO ");
          w.name (table);
          w.put ("\n(");
          for (std::size_t i (0); i != n; ++i)
          {
            w.name (c[i].name);
            w.put (i + 1 != n ? ",\n" : ")\n");
          }
          w.put ("VALUES\n(");
          for (std::size_t i (0); i != n; ++i)
          {
            w.marker ();
            w.put (i + 1 != n ? ",\n" : ")");
          }
          if (w.dl.conflict_open != nullptr)
          {
            w.put ('\n');
            w.put (w.dl.conflict_open);
            write_ids (w, nullptr, c, n, ",");
            w.put (w.dl.conflict_close);
          }
          // The clauses after the values on one line: the processing
          // keeps that line as it is.
          if (w.dl.returning != nullptr && auto_id)
          {
            w.put (w.dl.conflict_open != nullptr ? ' ' : '\n');
            w.put (w.dl.returning);
            w.name (c[id].name);
          }
          break;

        case text_find:
        case text_query:
        case text_ids:
        case text_count:
          w.put ("SELECT\n");
          if (k == text_count)
            w.put ("count(*)");
          else if (k == text_ids)
            write_ids (w, table, c, n, ",\n");
          else
          {
            for (std::size_t i (0); i != n; ++i)
            {
              w.qualified (table, c[i].name);
              if (i + 1 != n)
                w.put (",\n");
            }
            // A joined relation's target columns, by the relation's alias.
            if (k == text_query)
              for (std::size_t i (0); i != n; ++i)
                for (std::size_t j (0); j != c[i].target_count; ++j)
                {
                  w.put (",\n");
                  w.qualified (c[i].name, c[i].target_columns[j].name);
                }
          }
          w.put ("\nFROM ");
          w.name (table);
          if (k == text_find)
          {
            w.put ("\nWHERE ");
            write_id_match (w, table, c, n);
          }
          else
            write_joins (w, table, c, n);
          break;

        case text_update:
          {
            w.put ("UPDATE ");
            w.name (table);
            w.put ("\nSET\n");
            std::size_t left (n - id_columns (c, n));
            for (std::size_t i (0); i != n; ++i)
            {
              if (c[i].kind == role::id)
                continue;
              w.name (c[i].name);
              w.put ('=');
              // The version's new value, computed by the database: an
              // assignment without a marker, which every partial form
              // keeps.
              if (c[i].version)
              {
                w.name (c[i].name);
                w.put ("+1");
              }
              else
                w.marker ();
              w.put (--left != 0 ? ",\n" : "\n");
            }
            w.put ("WHERE ");
            write_id_match (w, nullptr, c, n);
            write_version_match (w, c, n);
            break;
          }

        case text_erase:
        case text_erase_version:
        case text_erase_all:
        case text_erase_in:
          w.put ("DELETE FROM ");
          w.name (table);
          if (k == text_erase_all)
            break;
          w.put (" WHERE ");
          if (k == text_erase_in)
          {
            // A composite id compares as a row value.
            bool row (id_columns (c, n) > 1);
            if (row)
              w.put ('(');
            write_ids (w, nullptr, c, n, ",");
            w.put (row ? ") IN (" : " IN (");
          }
          else
          {
            write_id_match (w, nullptr, c, n);
            if (k == text_erase_version)
              write_version_match (w, c, n);
          }
          break;
        }
      }

      template <std::size_t N>
      struct fixed_text
      {
        char data[N + 1];
      };

      template <class T, class Tr, text_kind K>
      struct text_of
      {
        typedef insert_clauses<Tr> clauses;

        static constexpr dialect dl {
          Tr::quote_open,         Tr::quote_close,
          Tr::param_marker,       Tr::alias_with_as,
          numbered_markers<Tr>::value, clauses::conflict_open,
          clauses::conflict_close, clauses::returning};

        static constexpr bool
        auto_id ()
        {
          typedef typename desc<T>::template element_type<desc<T>::id_index>
            E;
          return desc<T>::id_count == 1 &&
                 !desc<T>::template element<desc<T>::id_index> ().assigned_ &&
                 std::is_integral_v<typename E::member_type>;
        }

        static constexpr std::size_t
        measure ()
        {
          writer w {nullptr, 0, dl};
          write_text (w, K, desc<T>::value.name, records<T>::value.data (),
                      desc<T>::size, desc<T>::id_index, auto_id ());
          return w.n;
        }

        static constexpr std::size_t size = measure ();

        static constexpr fixed_text<size>
        build ()
        {
          fixed_text<size> r {};
          writer w {r.data, 0, dl};
          write_text (w, K, desc<T>::value.name, records<T>::value.data (),
                      desc<T>::size, desc<T>::id_index, auto_id ());
          r.data[size] = '\0';
          return r;
        }

        static constexpr fixed_text<size> value = build ();
      };
    }

    // The statement texts of T for the backend traits Tr, constants in the
    // generated layout: insert (every column), find (every column by id),
    // query (every column, a LEFT JOIN line per relation aliased by the
    // relation's column; the condition goes on a line of its own after
    // them), update (every column but the id, by id; with an m::version
    // column, by id and version, the version set to itself + 1), erase (by
    // id), erase_version (by id and version: the erase of an object; erase
    // for a class without a version), count
    // (count(*), with the JOIN lines) and ids (the id, with the JOIN lines:
    // the rows that a query erases).
    template <class T, class Tr>
    struct texts
    {
      static constexpr const char* insert =
        details::text_of<T, Tr, details::text_insert>::value.data;
      static constexpr const char* find =
        details::text_of<T, Tr, details::text_find>::value.data;
      static constexpr const char* query =
        details::text_of<T, Tr, details::text_query>::value.data;
      static constexpr const char* update =
        details::text_of<T, Tr, details::text_update>::value.data;
      static constexpr const char* erase =
        details::text_of<T, Tr, details::text_erase>::value.data;
      static constexpr const char* erase_version =
        details::text_of<T, Tr, details::text_erase_version>::value.data;
      static constexpr const char* count =
        details::text_of<T, Tr, details::text_count>::value.data;
      static constexpr const char* ids =
        details::text_of<T, Tr, details::text_ids>::value.data;
    };

    // The statement texts of a container's side table.
    namespace details
    {
      enum container_text_kind
      {
        container_select,   // index, value of one object, by index
        container_insert,   // object_id, index, value
        container_update,   // value, by object_id and index
        container_erase,    // one position, by object_id and index
        container_clear,    // every position of one object
        container_clear_all,
        container_clear_in  // of the objects whose ids follow, then ')'
      };

      struct container_record
      {
        const char* table;
        const char* object_id;
        const char* index;
        const char* value;
        // The owner's id columns when it has a composite id: the side
        // table has one object id column per part, "<object_id>_<part>".
        const char* const* owner_ids = nullptr;
        std::size_t owner_id_count = 1;
      };

      // Object id column k of the side table, qualified by table unless it
      // is null.
      constexpr void
      write_object_id (writer& w, const container_record& r, const char* table,
                       std::size_t k)
      {
        if (table != nullptr)
        {
          w.name (table);
          w.put ('.');
        }
        if (r.owner_id_count == 1)
          w.name (r.object_id);
        else
          w.name (r.object_id, r.owner_ids[k]);
      }

      // The object id columns joined by sep, each followed by =? when
      // match says so.
      constexpr void
      write_object_ids (writer& w, const container_record& r,
                        const char* table, const char* sep, bool match)
      {
        for (std::size_t k (0); k != r.owner_id_count; ++k)
        {
          if (k != 0)
            w.put (sep);
          write_object_id (w, r, table, k);
          if (match)
          {
            w.put ('=');
            w.marker ();
          }
        }
      }

      // The id column names of T, in the order of its id.
      template <class T, class S = std::make_index_sequence<desc<T>::id_count>>
      struct id_names;

      template <class T, std::size_t... K>
      struct id_names<T, std::index_sequence<K...>>
      {
        static constexpr const char* value[] = {
          desc<T>::template element<desc<T>::id_at (K)> ().name...};
      };

      constexpr void
      write_container_text (writer& w, container_text_kind k,
                            const container_record& r)
      {
        switch (k)
        {
        case container_select:
          w.put ("SELECT\n");
          w.qualified (r.table, r.index);
          w.put (",\n");
          w.qualified (r.table, r.value);
          w.put ("\nFROM ");
          w.name (r.table);
          w.put ("\nWHERE ");
          write_object_ids (w, r, r.table, " AND ", true);
          w.put ("\nORDER BY ");
          w.qualified (r.table, r.index);
          break;
        case container_insert:
          w.put ("INSERT INTO ");
          w.name (r.table);
          w.put ("\n(");
          write_object_ids (w, r, nullptr, ",\n", false);
          w.put (",\n");
          w.name (r.index);
          w.put (",\n");
          w.name (r.value);
          w.put (")\nVALUES\n(");
          for (std::size_t k (0); k != r.owner_id_count; ++k)
          {
            w.marker ();
            w.put (",\n");
          }
          w.marker ();
          w.put (",\n");
          w.marker ();
          w.put (')');
          break;
        case container_update:
          w.put ("UPDATE ");
          w.name (r.table);
          w.put ("\nSET\n");
          w.name (r.value);
          w.put ('=');
          w.marker ();
          w.put ("\nWHERE ");
          write_object_ids (w, r, nullptr, " AND ", true);
          w.put (" AND ");
          w.name (r.index);
          w.put ('=');
          w.marker ();
          break;
        case container_erase:
        case container_clear:
        case container_clear_all:
        case container_clear_in:
          w.put ("DELETE FROM ");
          w.name (r.table);
          if (k == container_clear_all)
            break;
          w.put (" WHERE ");
          if (k == container_clear_in)
          {
            // A composite id compares as a row value.
            bool row (r.owner_id_count > 1);
            if (row)
              w.put ('(');
            write_object_ids (w, r, nullptr, ",", false);
            w.put (row ? ") IN (" : " IN (");
            break;
          }
          write_object_ids (w, r, nullptr, " AND ", true);
          if (k == container_erase)
          {
            w.put (" AND ");
            w.name (r.index);
            w.put ('=');
            w.marker ();
          }
          break;
        }
      }

      // Element J of T is a container.
      template <class T, std::size_t J>
      constexpr container_record
      container_record_of ()
      {
        const auto& e (desc<T>::template element<J> ());
        if constexpr (desc<T>::id_count == 1)
          return container_record {e.table, e.object_id_, e.index_, e.value_};
        else
          return container_record {e.table, e.object_id_, e.index_, e.value_,
                                   id_names<T>::value, desc<T>::id_count};
      }

      template <class T, class Tr, std::size_t J, container_text_kind K>
      struct container_text_of
      {
        // A side table's rows are keyed by the object's id and the
        // position: no conflict clause, nothing returned.
        static constexpr dialect dl {
          Tr::quote_open,         Tr::quote_close,
          Tr::param_marker,       Tr::alias_with_as,
          numbered_markers<Tr>::value, nullptr,
          nullptr,                nullptr};
        static constexpr container_record record =
          container_record_of<T, J> ();

        static constexpr std::size_t
        measure ()
        {
          writer w {nullptr, 0, dl};
          write_container_text (w, K, record);
          return w.n;
        }

        static constexpr std::size_t size = measure ();

        static constexpr fixed_text<size>
        build ()
        {
          fixed_text<size> r {};
          writer w {r.data, 0, dl};
          write_container_text (w, K, record);
          r.data[size] = '\0';
          return r;
        }

        static constexpr fixed_text<size> value = build ();
      };

      template <auto M>
      struct container_of_member;

      template <class C, class V, V C::*M>
      struct container_of_member<M>
      {
        typedef C class_type;
        static constexpr std::size_t
        find ()
        {
          std::size_t r (npos);
          each<desc<C>::total> (
            [&r] (auto i)
            {
              constexpr std::size_t I (decltype (i)::value);
              typedef typename desc<C>::template element_type<I> E;
              if constexpr (E::kind == role::container &&
                            std::is_same_v<decltype (E::member), V C::*>)
                if (desc<C>::template element<I> ().member == M)
                  r = I;
            });
          return r;
        }

        static constexpr std::size_t index = find ();
      };
    }

    // The statement texts of the side table of T's container member
    // (m::container_texts<&book::tags, Tr>): select (index and value of
    // one object's rows, in order), insert, update (one position's value),
    // erase (one position) and clear (every row of one object).
    template <auto Member, class Tr>
    struct container_texts
    {
      typedef details::container_of_member<Member> cm;
      typedef typename cm::class_type T;
      static constexpr std::size_t J = cm::index;

      template <details::container_text_kind K>
      using text = details::container_text_of<T, Tr, J, K>;

      static constexpr const char* select =
        text<details::container_select>::value.data;
      static constexpr const char* insert =
        text<details::container_insert>::value.data;
      static constexpr const char* update =
        text<details::container_update>::value.data;
      static constexpr const char* erase =
        text<details::container_erase>::value.data;
      static constexpr const char* clear =
        text<details::container_clear>::value.data;
    };
  }
}

#endif // VESK_MAPPING_TEXTS_HPP
