// The declaration vocabulary of a mapped class: id, column, to_one (with
// lazy_ptr), section, container, the keys (index, unique, check) and
// table, the elements that a class's vesk_mapping function returns.
//
//   return m::table<author> ("author", m::id (&author::id, "id"),
//                            m::column (&author::name, "name"));
#ifndef VESK_MAPPING_DECLARATION_HPP
#define VESK_MAPPING_DECLARATION_HPP

#include <array>
#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include <vesk/database.hpp>
#include <vesk/details/assert.hpp>

namespace vesk
{
  namespace mapping
  {
    // The declaration vocabulary.

    enum class role: unsigned char
    {
      id,
      column,
      to_one,
      section,  // a vesk::section and the columns loaded with it
      container, // one row per element in a side table
      to_many,     // the inverse of another class's to-one relation
      many_to_many // through a link table
    };

    // The object id. An integral id equal to its value-initialised value
    // (0) on persist is assigned by the database, unless assigned () says
    // that the application always assigns it.
    template <class C, class M>
    struct id_element
    {
      typedef C class_type;
      typedef M member_type;
      static constexpr mapping::role kind = mapping::role::id;

      M C::*member;
      const char* name;
      const char* type_ = nullptr;
      bool assigned_ = false;

      constexpr id_element
      assigned () const
      {
        id_element r (*this);
        r.assigned_ = true;
        return r;
      }

      // The column's SQL type in the schema, replacing the backend's.
      constexpr id_element
      type (const char* sql) const
      {
        id_element r (*this);
        r.type_ = sql;
        return r;
      }
    };

    // A stored column; NULL exactly when the member is std::optional<V>.
    template <class C, class M>
    struct column_element
    {
      typedef C class_type;
      typedef M member_type;
      typedef bool (*compare_type) (const M&, const M&);
      static constexpr mapping::role kind = mapping::role::column;

      M C::*member;
      const char* name;
      const char* type_ = nullptr;
      const char* default_ = nullptr;
      compare_type compare_ = nullptr;
      bool compared_ = false; // compare_ given: a constant even where the
                              // address of a function is not
      bool always_ = false;
      bool unique_ = false;
      const char* check_ = nullptr;
      bool version_ = false; // m::version: the optimistic concurrency check
      bool text_ = false;

      // The column's SQL type in the schema, replacing the backend's.
      constexpr column_element
      type (const char* sql) const
      {
        column_element r (*this);
        r.type_ = sql;
        return r;
      }

      // The column's default in the schema, as SQL text ("''", "0").
      constexpr column_element
      default_value (const char* sql) const
      {
        column_element r (*this);
        r.default_ = sql;
        return r;
      }

      // Change detection through f (true: equal) instead of operator==;
      // f is not null.
      constexpr column_element
      compared_by (compare_type f) const
      {
        column_element r (*this);
        r.compare_ = f;
        r.compared_ = true;
        return r;
      }

      // Written by every update, changed or not.
      constexpr column_element
      always_written () const
      {
        column_element r (*this);
        r.always_ = true;
        return r;
      }

      // No two rows hold one value: a unique index "<table>_<column>_key".
      constexpr column_element
      unique () const
      {
        column_element r (*this);
        r.unique_ = true;
        return r;
      }

      // A CHECK on the column, as SQL text ("year > 0").
      constexpr column_element
      check (const char* sql) const
      {
        column_element r (*this);
        r.check_ = sql;
        return r;
      }

      // Stored (and compared in conditions) as the names of the
      // enumeration's values, vesk::enum_names<M>, instead of as its
      // integer.
      constexpr column_element
      as_text () const
      {
        static_assert (std::is_enum_v<M>,
                       "vesk::mapping: .as_text () stores an enumeration "
                       "by its names; this member is not an enumeration");
        column_element r (*this);
        r.text_ = true;
        return r;
      }
    };

    // A relation loaded on demand: it holds the target's id (and the
    // database it came from) until load () is called. Assigned an object,
    // it holds that object. Persist and change detection use the id only.
    //
    //   std::shared_ptr<author> a (b->editor.load ());
    template <class U>
    class lazy_ptr
    {
    public:
      typedef U element_type;
      typedef std::shared_ptr<U> (*loader_type) (vesk::database&,
                                                 const void* id);

      lazy_ptr () = default;
      lazy_ptr (std::nullptr_t) {}
      lazy_ptr (std::shared_ptr<U> p): object_ (std::move (p)) {}

      lazy_ptr&
      operator= (std::shared_ptr<U> p)
      {
        *this = lazy_ptr (std::move (p));
        return *this;
      }

      lazy_ptr&
      operator= (std::nullptr_t)
      {
        *this = lazy_ptr ();
        return *this;
      }

      // The object, loaded first when it is not yet: in the calling
      // thread's current transaction, through its current session when
      // there is one. Null for a null relation.
      const std::shared_ptr<U>&
      load () const
      {
        if (object_ == nullptr && id_ != nullptr)
          object_ = loader_ (*db_, id_.get ());
        return object_;
      }

      // The object when it is loaded, else null.
      const std::shared_ptr<U>&
      get () const {return object_;}

      // Nothing left to load: the object is there, or the relation is
      // null.
      bool
      loaded () const {return object_ != nullptr || id_ == nullptr;}

      bool
      is_null () const {return object_ == nullptr && id_ == nullptr;}

      explicit operator bool () const {return !is_null ();}

      // For the mapping layer: the id of a relation read from a row and
      // not loaded yet (null otherwise), and the setting of one.
      const void*
      _id () const {return object_ == nullptr ? id_.get () : nullptr;}

      void
      _reset (vesk::database& db, std::shared_ptr<const void> id,
              loader_type loader)
      {
        object_.reset ();
        id_ = std::move (id);
        db_ = &db;
        loader_ = loader;
      }

    private:
      mutable std::shared_ptr<U> object_;
      std::shared_ptr<const void> id_;
      vesk::database* db_ = nullptr;
      loader_type loader_ = nullptr;
    };

    template <class U>
    bool
    operator== (const lazy_ptr<U>& x, const lazy_ptr<U>& y)
    {
      return x.get () == y.get () && x._id () == y._id ();
    }

    // A relation to one object of another mapped class, stored as its id
    // (NULL for a null pointer): a std::shared_ptr<U> is loaded eagerly
    // with the object, through the session when there is one; a
    // lazy_ptr<U> on demand.
    template <class C, class M>
    struct to_one_element
    {
      typedef C class_type;
      typedef M member_type;
      static constexpr mapping::role kind = mapping::role::to_one;

      M C::*member;
      const char* name;
      bool joined_ = false;
      bool indexed_ = true;

      // An eager relation (std::shared_ptr<U>) loaded from the query's
      // row: the query lists the target's columns after the object's and
      // keeps the relation's JOIN for them. Ignored for a lazy_ptr.
      constexpr to_one_element
      joined () const
      {
        to_one_element r (*this);
        r.joined_ = true;
        return r;
      }

      // The relation's column gets no index "<table>_<column>_idx" (a
      // declared index that starts with it serves its lookups, say).
      constexpr to_one_element
      no_index () const
      {
        to_one_element r (*this);
        r.indexed_ = false;
        return r;
      }
    };

    // A vesk::section member and the columns loaded and updated with it.
    // The columns take their places in the class's statements as if they
    // were listed where the section is.
    template <class C, class M, class... Cols>
    struct section_element
    {
      typedef C class_type;
      typedef M member_type;
      static constexpr mapping::role kind = mapping::role::section;

      M C::*member;
      std::tuple<Cols...> columns;
    };

    // A container stored one row per element in a side table: the owner's
    // id, the element's position and its value. A vesk::mapping::vector<E>
    // (or another vesk::vector_base container with _base ()) is written
    // back position by position; a std::vector<E> is rewritten whole
    // unless it equals the rows as the session stored them.
    template <class C, class M>
    struct container_element
    {
      typedef C class_type;
      typedef M member_type;
      static constexpr mapping::role kind = mapping::role::container;

      M C::*member;
      const char* table;
      const char* object_id_ = "object_id";
      const char* index_ = "index";
      const char* value_ = "value";
      const char* value_type_ = nullptr;

      // The side table's column names.
      constexpr container_element
      columns (const char* object_id, const char* index,
               const char* value) const
      {
        container_element r (*this);
        r.object_id_ = object_id;
        r.index_ = index;
        r.value_ = value;
        return r;
      }

      // The value column's SQL type in the schema, replacing the backend's.
      constexpr container_element
      value_type (const char* sql) const
      {
        container_element r (*this);
        r.value_type_ = sql;
        return r;
      }
    };

    template <class C, class M>
    constexpr id_element<C, M>
    id (M C::*member, const char* name)
    {
      return id_element<C, M> {member, name};
    }

    // A composite id: the members of an id made of several columns, each
    // a column of the table and a part of its primary key, in the order
    // of the declaration. The application assigns every part.
    //
    //   m::id (&line::order_no, "order_no", &line::position, "position")
    template <class... P>
    struct composite_id_element
    {
      static constexpr mapping::role kind = mapping::role::id;

      std::tuple<P...> parts;
    };

    namespace details
    {
      template <class... P>
      constexpr composite_id_element<P...>
      id_parts (const std::tuple<P...>& p)
      {
        return composite_id_element<P...> {p};
      }

      template <class... P, class C, class M, class... R>
      constexpr auto
      id_parts (const std::tuple<P...>& p, M C::*member, const char* name,
                const R&... rest)
      {
        return id_parts (
          std::tuple_cat (p, std::tuple<id_element<C, M>> (
                               id_element<C, M> {member, name})),
          rest...);
      }
    }

    // An id of several members: pairs of a member and its column's name.
    template <class C, class M1, class M2, class... R>
    constexpr auto
    id (M1 C::*m1, const char* n1, M2 C::*m2, const char* n2,
        const R&... rest)
    {
      static_assert (sizeof... (R) % 2 == 0,
                     "vesk::mapping: a composite id lists pairs of a member "
                     "and its column's name");
      return details::id_parts (std::tuple<> (), m1, n1, m2, n2, rest...);
    }

    template <class C, class M>
    constexpr column_element<C, M>
    column (M C::*member, const char* name)
    {
      return column_element<C, M> {member, name};
    }

    // The object's version, an integral member: persist writes 1, every
    // update writes the stored version + 1 and matches the row by id and
    // the object's version (vesk::object_changed when the row holds
    // another), erase matches it too. The schema's default is 1, the
    // version of rows that were there before the column.
    template <class C, class M>
    constexpr column_element<C, M>
    version (M C::*member, const char* name)
    {
      column_element<C, M> r {member, name};
      r.default_ = "1";
      r.version_ = true;
      return r;
    }

    template <class C, class M>
    constexpr to_one_element<C, M>
    to_one (M C::*member, const char* name)
    {
      return to_one_element<C, M> {member, name};
    }

    // A relation to a class with a composite id: one column per part of
    // the target's id, in the order of its parts, under one foreign key.
    // NULL for a null pointer (every column).
    //
    //   m::to_one (&shipment::line, "line_order_no", "line_position")
    template <class C, class M, std::size_t N>
    struct composite_to_one_element
    {
      static constexpr mapping::role kind = mapping::role::to_one;

      M C::*member;
      std::array<const char*, N> names;
      bool indexed_ = true;

      // The relation's columns get no index "<table>_<column>_idx".
      constexpr composite_to_one_element
      no_index () const
      {
        composite_to_one_element r (*this);
        r.indexed_ = false;
        return r;
      }
    };

    template <class C, class M, class... N>
    constexpr composite_to_one_element<C, M, sizeof... (N) + 2>
    to_one (M C::*member, const char* n1, const char* n2, N... names)
    {
      return composite_to_one_element<C, M, sizeof... (N) + 2> {
        member, {{n1, n2, names...}}};
    }

    template <class C, class M, class... X, class... Cols>
    constexpr section_element<C, M, column_element<X, Cols>...>
    section (M C::*member, const column_element<X, Cols>&... columns)
    {
      return section_element<C, M, column_element<X, Cols>...> {
        member, std::tuple<column_element<X, Cols>...> (columns...)};
    }

    template <class C, class M>
    constexpr container_element<C, M>
    container (M C::*member, const char* table)
    {
      return container_element<C, M> {member, table};
    }

    // Keys, indexes and constraints of a table, listed among its elements
    // in m::table<T> (...): an index over one or more columns, each in
    // ascending (m::asc, or the member alone) or descending (m::desc)
    // order; a composite unique constraint (m::unique), kept by a unique
    // index named "<table>_<column>..._key"; a CHECK on the table's rows.
    //
    //   m::index ("book_by_year", m::asc (&book::year),
    //             m::desc (&book::title)).unique (),
    //   m::unique (&book::title, &book::author),
    //   m::check ("year > 0")
    template <class C, class M>
    struct index_column
    {
      typedef C class_type;
      typedef M member_type;

      M C::*member;
      bool descending;
    };

    template <class C, class M>
    constexpr index_column<C, M>
    asc (M C::*member)
    {
      return index_column<C, M> {member, false};
    }

    template <class C, class M>
    constexpr index_column<C, M>
    desc (M C::*member)
    {
      return index_column<C, M> {member, true};
    }

    template <class... P>
    struct index_element
    {
      const char* name; // null: the name of a composite unique constraint
      std::tuple<P...> columns;
      bool unique_ = false;

      // No two rows hold one combination of the index's values.
      constexpr index_element
      unique () const
      {
        index_element r (*this);
        r.unique_ = true;
        return r;
      }
    };

    struct check_element
    {
      const char* sql;
    };

    namespace details
    {
      template <class C, class M>
      constexpr index_column<C, M>
      index_part (M C::*member)
      {
        return index_column<C, M> {member, false};
      }

      template <class C, class M>
      constexpr index_column<C, M>
      index_part (const index_column<C, M>& c)
      {
        return c;
      }

      template <class P>
      using index_part_t = decltype (index_part (std::declval<P> ()));
    }

    // An index named name over the columns c (members or m::asc, m::desc).
    template <class... P>
    constexpr index_element<details::index_part_t<P>...>
    index (const char* name, const P&... c)
    {
      static_assert (sizeof... (P) != 0,
                     "vesk::mapping: an index needs at least one column");
      return index_element<details::index_part_t<P>...> {
        name, std::tuple<details::index_part_t<P>...> (
                details::index_part (c)...)};
    }

    // No two rows hold one combination of the values of members m.
    template <class... C, class... M>
    constexpr index_element<index_column<C, M>...>
    unique (M C::*... m)
    {
      static_assert (sizeof... (M) != 0,
                     "vesk::mapping: an index needs at least one column");
      return index_element<index_column<C, M>...> {
        nullptr, std::tuple<index_column<C, M>...> (
                   index_column<C, M> {m, false}...),
        true};
    }

    // A CHECK on every row of the table, as SQL text ("year > 0").
    constexpr check_element
    check (const char* sql)
    {
      return check_element {sql};
    }

    namespace details
    {
      // A flat indexed list of the elements: one base per element, reached
      // by its index through get ().
      template <std::size_t I, class E>
      struct leaf
      {
        E value;
      };

      template <class S, class... E>
      struct element_list;

      template <std::size_t... I, class... E>
      struct element_list<std::index_sequence<I...>, E...>: leaf<I, E>...
      {
        constexpr element_list (const E&... e): leaf<I, E> {e}... {}
      };

      template <std::size_t I, class E>
      constexpr const E&
      get (const leaf<I, E>& l)
      {
        return l.value;
      }

      template <std::size_t I, class... E>
      struct type_at;

      template <class E0, class... E>
      struct type_at<0, E0, E...>
      {
        typedef E0 type;
      };

      template <std::size_t I, class E0, class... E>
      struct type_at<I, E0, E...>: type_at<I - 1, E...>
      {
      };
    }

    // The table of class T: its name and its elements. The columns come
    // first, in the order of the columns in every statement (a section's
    // columns where the section is declared), then the sections and the
    // containers.
    template <class T, class... E>
    struct table_element
    {
      typedef T class_type;

      const char* name;
      details::element_list<std::index_sequence_for<E...>, E...> elements;
    };

    // A table with the keys, indexes and constraints of its declaration.
    template <class Table, class... K>
    struct keyed_table: Table
    {
      std::tuple<K...> keys;
    };

    namespace details
    {
      // Part K of a composite id: an id column of its own.
      template <std::size_t K, class Id>
      struct id_part: Id
      {
        static constexpr std::size_t part_index = K;
      };

      // Column K of N of a relation to a class with a composite id: a
      // to_one element of its own, named by its column, that stores part K
      // of the target's id. Part 0 stands for the relation (its loading,
      // its join's alias, its foreign key and index).
      template <std::size_t K, std::size_t N, class E>
      struct relation_part: E
      {
        static constexpr std::size_t part_index = K;
        static constexpr std::size_t part_count = N;
      };

      template <class E>
      struct relation_part_of
      {
        static constexpr std::size_t index = 0;
        static constexpr std::size_t count = 1;
      };

      template <std::size_t K, std::size_t N, class E>
      struct relation_part_of<relation_part<K, N, E>>
      {
        static constexpr std::size_t index = K;
        static constexpr std::size_t count = N;
      };

      // The position of an id column in its composite id (0 for any other
      // element and for a single id).
      template <class E>
      struct part_of
      {
        static constexpr std::size_t value = 0;
      };

      template <std::size_t K, class Id>
      struct part_of<id_part<K, Id>>
      {
        static constexpr std::size_t value = K;
      };

      // A column of section K (the K-th section of its class).
      template <std::size_t K, class Col>
      struct sectioned: Col
      {
        static constexpr std::size_t section_index = K;
      };

      template <class E>
      struct section_of
      {
        static constexpr std::size_t value = ~static_cast<std::size_t> (0);
      };

      template <std::size_t K, class Col>
      struct section_of<sectioned<K, Col>>
      {
        static constexpr std::size_t value = K;
      };

      template <class E>
      struct is_section_element: std::false_type
      {
      };

      template <class C, class M, class... Cols>
      struct is_section_element<section_element<C, M, Cols...>>
          : std::true_type
      {
      };

      template <std::size_t I, class... E>
      constexpr std::size_t
      sections_before ()
      {
        constexpr bool s[] = {is_section_element<E>::value..., false};
        std::size_t n (0);
        for (std::size_t i (0); i != I; ++i)
          n += s[i];
        return n;
      }

      template <class E>
      struct is_key_element: std::false_type
      {
      };

      template <class... P>
      struct is_key_element<index_element<P...>>: std::true_type
      {
      };

      template <>
      struct is_key_element<check_element>: std::true_type
      {
      };

      template <std::size_t K, class E>
      constexpr auto
      columns_of (const E& e)
      {
        if constexpr (is_key_element<E>::value)
          return std::tuple<> ();
        else if constexpr (E::kind == role::container ||
                           E::kind == role::to_many ||
                           E::kind == role::many_to_many)
          return std::tuple<> ();
        else
          return std::tuple<E> (e);
      }

      template <std::size_t K, std::size_t... I, class... P>
      constexpr auto
      id_columns_of (std::index_sequence<I...>, const std::tuple<P...>& p)
      {
        return std::tuple<id_part<I, P>...> (
          id_part<I, P> {std::get<I> (p)}...);
      }

      template <std::size_t K, class... P>
      constexpr auto
      columns_of (const composite_id_element<P...>& e)
      {
        return id_columns_of<K> (std::index_sequence_for<P...> (), e.parts);
      }

      template <std::size_t N, class C, class M, std::size_t... I>
      constexpr auto
      relation_columns_of (std::index_sequence<I...>,
                           const composite_to_one_element<C, M, N>& e)
      {
        typedef to_one_element<C, M> E;
        return std::tuple<relation_part<I, N, E>...> (
          relation_part<I, N, E> {E {e.member, e.names[I], false,
                                     e.indexed_}}...);
      }

      template <std::size_t K, class C, class M, std::size_t N>
      constexpr auto
      columns_of (const composite_to_one_element<C, M, N>& e)
      {
        return relation_columns_of (std::make_index_sequence<N> (), e);
      }

      template <std::size_t K, class C, class M, class... Cols>
      constexpr auto
      columns_of (const section_element<C, M, Cols...>& s)
      {
        return std::apply (
          [] (const Cols&... c)
          {
            return std::tuple<sectioned<K, Cols>...> (
              sectioned<K, Cols> {c}...);
          },
          s.columns);
      }

      template <class E>
      constexpr auto
      sections_and_containers_of (const E& e)
      {
        if constexpr (is_key_element<E>::value)
          return std::tuple<> ();
        else if constexpr (E::kind == role::container ||
                           E::kind == role::section ||
                           E::kind == role::to_many ||
                           E::kind == role::many_to_many)
          return std::tuple<E> (e);
        else
          return std::tuple<> ();
      }

      template <class E>
      constexpr auto
      keys_of (const E& e)
      {
        if constexpr (is_key_element<E>::value)
          return std::tuple<E> (e);
        else
          return std::tuple<> ();
      }

      template <class T, class... E>
      constexpr table_element<T, E...>
      make_table (const char* name, const std::tuple<E...>& e)
      {
        return std::apply (
          [name] (const E&... x) {return table_element<T, E...> {name, {x...}};},
          e);
      }

      template <class Table, class... K>
      constexpr auto
      add_keys (const Table& t, const std::tuple<K...>& k)
      {
        if constexpr (sizeof... (K) == 0)
          return t;
        else
          return keyed_table<Table, K...> {t, k};
      }

      template <class T, std::size_t... I, class... E>
      constexpr auto
      flatten_table (const char* name, std::index_sequence<I...>,
                     const E&... e)
      {
        return add_keys (
          make_table<T> (
            name,
            std::tuple_cat (columns_of<sections_before<I, E...> ()> (e)...,
                            sections_and_containers_of (e)...)),
          std::tuple_cat (keys_of (e)...));
      }
    }

    template <class T, class... E>
    constexpr auto
    table (const char* name, const E&... e)
    {
      return details::flatten_table<T> (name, std::index_sequence_for<E...> (),
                                        e...);
    }
  }
}

#endif // VESK_MAPPING_DECLARATION_HPP
