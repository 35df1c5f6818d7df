// Mapped classes: a persistent class declared in a few lines, and the
// operations that store, load, update, erase and query its objects.
//
//   namespace shelf
//   {
//     namespace m = vesk::mapping;
//
//     constexpr auto
//     vesk_mapping (const author*)
//     {
//       return m::table<author> ("author",
//         m::id (&author::id, "id"),
//         m::column (&author::name, "name"),
//         m::column (&author::born, "born"));
//     }
//   }
//
//   vesk::transaction t (db.begin ());     // db: a backend's database
//   m::persist (db, a);                     // a.id assigned by the database
//   std::shared_ptr<author> x (m::load<author> (db, a.id));
//   t.commit ();
//
// The declaration is a constexpr function found by argument-dependent lookup
// in the class's namespace (declare it a friend of the class to map private
// members). From it the layer builds, at compile time and per backend, the
// statement texts in the generated layout that the core's statement
// processors rewrite (one element per line): one insert, one find, one
// update text per class serve the full and the partial forms, because the
// processors drop the columns whose bind entries are absent and the JOINs
// that nothing uses.
//
// Every operation runs in the calling thread's current transaction
// (vesk::not_in_transaction otherwise) and uses the thread's current
// vesk::session when there is one: an object loaded twice in a session is
// one instance, and an update in a session writes only the columns whose
// values differ from the ones stored at load or at the last write. The
// statements a class needs are prepared once per connection and kept in the
// connection's prepared-query cache, keyed by class, kind and the pattern of
// present columns.
//
// Beside its row an object may have sections (m::section: columns loaded
// and updated apart, flagged by a vesk::section member), containers
// (m::container: one row per element in a side table; a
// vesk::mapping::vector is written back position by position) and
// relations loaded lazily (lazy_ptr) or read from a query's row through
// its JOIN (m::to_one (...).joined ()).
//
// The layer is header-only and depends on the core's public headers alone;
// a backend supplies its traits in one header of its own
// (<vesk/sqlite/mapping.hpp>), binding its database type to them through
// traits_of. Misuse is reported by one compiler error whose text begins with
// "vesk::mapping:".
#ifndef VESK_MAPPING_HPP
#define VESK_MAPPING_HPP

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <vesk/connection.hpp>
#include <vesk/database.hpp>
#include <vesk/details/assert.hpp>
#include <vesk/details/shared-ptr.hpp>
#include <vesk/exceptions.hpp>
#include <vesk/mapping-vector.hpp>
#include <vesk/prepared-query.hpp>
#include <vesk/query.hpp>
#include <vesk/section.hpp>
#include <vesk/session.hpp>
#include <vesk/statement.hpp>
#include <vesk/transaction.hpp>

// The per-class loops over the columns are compiled once per class, not
// once per call: their copies would multiply the compile time of a class.
#if defined(__GNUC__) || defined(__clang__)
#  define VESK_MAPPING_NOINLINE __attribute__ ((noinline))
#  define VESK_MAPPING_SHARED __attribute__ ((visibility ("default")))
#else
#  define VESK_MAPPING_NOINLINE
#  define VESK_MAPPING_SHARED
#endif

namespace vesk
{
  namespace mapping
  {
    // The traits of a backend's database type: a backend's mapping header
    // specialises it with a member type `type` naming its traits class,
    // which provides (<vesk/sqlite/mapping.hpp> is the model):
    //
    //   id                          its vesk::database_id
    //   quote_open, quote_close     identifier quotes of the texts
    //   param_marker, param_marker2 the texts' markers (a backend whose own
    //                               marker is longer, $1 say, keeps ? here
    //                               and numbers the markers after
    //                               processing, in its statements)
    //
    // and optionally
    //
    //   numbered_markers            true: each marker is followed by its
    //                               entry's number, from 1 ($1, $2...);
    //                               the statements renumber them after
    //                               processing
    //   insert_conflict_open, insert_conflict_close
    //                               the clause around the quoted id column
    //                               that ends the insert text, so that an
    //                               existing id inserts nothing (execute ()
    //                               false) instead of failing the
    //                               transaction
    //   insert_returning            the clause before the quoted id column
    //                               after it, for a class whose id the
    //                               database assigns: the insert reads the
    //                               id back (id ()) in the same statement
    //
    // and then
    //
    //   alias_with_as               JOIN aliases written with AS
    //   value<V>                    image_type, set, get, bind, grow of a
    //                               column value of type V (undefined for a
    //                               type it cannot store)
    //   bind_type, binding_type     bind records (data pointer first) and
    //                               their array
    //   connection_type, connection (db)   the current transaction's
    //   absent (bind)               marks a record absent
    //   insert_statement, select_statement, update_statement,
    //   delete_statement            the statement classes, with the
    //                               vesk-sqlite constructors and calls
    //   query_params                append (text, q) writes q's condition
    //                               on a line of its own and binds its
    //                               parameters; param () their binding
    template <class DB>
    struct traits_of;

    // The declaration vocabulary.

    enum class role: unsigned char
    {
      id,
      column,
      to_one,
      section,  // a vesk::section and the columns loaded with it
      container // one row per element in a side table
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
    // back position by position; a std::vector<E> is rewritten whole.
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

    template <class C, class M>
    constexpr column_element<C, M>
    column (M C::*member, const char* name)
    {
      return column_element<C, M> {member, name};
    }

    template <class C, class M>
    constexpr to_one_element<C, M>
    to_one (M C::*member, const char* name)
    {
      return to_one_element<C, M> {member, name};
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

    namespace details
    {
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

      template <std::size_t K, class E>
      constexpr auto
      columns_of (const E& e)
      {
        if constexpr (E::kind == role::container)
          return std::tuple<> ();
        else
          return std::tuple<E> (e);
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
      extras_of (const E& e)
      {
        if constexpr (E::kind == role::container ||
                      E::kind == role::section)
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

      template <class T, std::size_t... I, class... E>
      constexpr auto
      flatten_table (const char* name, std::index_sequence<I...>,
                     const E&... e)
      {
        return make_table<T> (
          name,
          std::tuple_cat (columns_of<sections_before<I, E...> ()> (e)...,
                          extras_of (e)...));
      }
    }

    template <class T, class... E>
    constexpr auto
    table (const char* name, const E&... e)
    {
      return details::flatten_table<T> (name, std::index_sequence_for<E...> (),
                                        e...);
    }

    namespace details
    {
      template <class...>
      constexpr bool dependent_false = false;

      template <class T, class = void>
      struct has_mapping: std::false_type
      {
      };

      template <class T>
      struct has_mapping<
        T,
        std::void_t<decltype (vesk_mapping (static_cast<const T*> (nullptr)))>>
          : std::true_type
      {
      };

      template <class T>
      struct is_shared_ptr: std::false_type
      {
      };

      template <class U>
      struct is_shared_ptr<std::shared_ptr<U>>: std::true_type
      {
        typedef U element_type;
      };

      // What a relation member holds: std::shared_ptr<U> (eager) or
      // lazy_ptr<U>.
      template <class M>
      struct relation_of
      {
        static constexpr bool ok = false;
        static constexpr bool lazy = false;
        typedef void target;
      };

      template <class U>
      struct relation_of<std::shared_ptr<U>>
      {
        static constexpr bool ok = true;
        static constexpr bool lazy = false;
        typedef std::remove_cv_t<U> target;
      };

      template <class U>
      struct relation_of<lazy_ptr<U>>
      {
        static constexpr bool ok = true;
        static constexpr bool lazy = true;
        typedef std::remove_cv_t<U> target;
      };

      template <class T>
      struct is_optional: std::false_type
      {
        typedef T value_type;
      };

      template <class V>
      struct is_optional<std::optional<V>>: std::true_type
      {
        typedef V value_type;
      };

      template <class T, class = void>
      struct has_equal: std::false_type
      {
      };

      template <class T>
      struct has_equal<T, std::void_t<decltype (std::declval<const T&> () ==
                                                std::declval<const T&> ())>>
          : std::true_type
      {
      };

      template <class T>
      struct table_types;

      template <class T, class... E>
      struct table_types<table_element<T, E...>>
      {
        static constexpr std::size_t total = sizeof... (E);

        // The columns, which come first.
        static constexpr std::size_t size =
          (std::size_t (0) + ... +
           std::size_t (E::kind != role::section &&
                         E::kind != role::container));

        template <std::size_t I>
        using element = typename type_at<I, E...>::type;

        static constexpr std::array<role, sizeof... (E)> roles {E::kind...};
      };

      constexpr std::size_t npos = ~static_cast<std::size_t> (0);

      constexpr bool
      same_text (const char* x, const char* y)
      {
        for (; *x != '\0' && *x == *y; ++x, ++y)
          ;
        return *x == *y;
      }

      // What the declaration of T says, as constants.
      template <class T>
      struct desc
      {
        typedef std::decay_t<decltype (
          vesk_mapping (static_cast<const T*> (nullptr)))>
          table_type;
        typedef table_types<table_type> types;

        static constexpr table_type value =
          vesk_mapping (static_cast<const T*> (nullptr));

        // The columns are elements 0 to size - 1; the sections and the
        // containers follow them, up to total.
        static constexpr std::size_t size = types::size;
        static constexpr std::size_t total = types::total;

        template <std::size_t I>
        using element_type = typename types::template element<I>;

        template <std::size_t I>
        static constexpr const element_type<I>&
        element ()
        {
          return get<I> (value.elements);
        }

        static constexpr std::size_t
        count (role r)
        {
          std::size_t n (0);
          for (role x: types::roles)
            n += x == r;
          return n;
        }

        static constexpr std::size_t
        first (role r)
        {
          for (std::size_t i (0); i != total; ++i)
            if (types::roles[i] == r)
              return i;
          return npos;
        }

        static constexpr std::size_t id_index = first (role::id);
      };

      template <class T>
      using id_type_t = typename desc<T>::template element_type<
        desc<T>::id_index>::member_type;

      template <class F, std::size_t... I>
      constexpr void
      each (std::index_sequence<I...>, F&& f)
      {
        (f (std::integral_constant<std::size_t, I> ()), ...);
      }

      template <std::size_t N, class F>
      constexpr void
      each (F&& f)
      {
        each (std::make_index_sequence<N> (), f);
      }

      // The index of the element of C that maps member m, or npos.
      template <class C, class P>
      constexpr std::size_t
      member_index (P m)
      {
        std::size_t r (npos);
        each<desc<C>::size> (
          [&r, m] (auto i)
          {
            constexpr std::size_t I (decltype (i)::value);
            typedef typename desc<C>::template element_type<I> E;
            if constexpr (std::is_same_v<decltype (E::member), P>)
              if (desc<C>::template element<I> ().member == m)
                r = I;
          });
        return r;
      }
    }

    // The type of T's id.
    template <class T>
    using id_type = details::id_type_t<T>;

    // Checks.
    //
    // Each check is a static_assert whose message begins "vesk::mapping:";
    // the later ones are stated only when the earlier ones hold, and the
    // operations instantiate nothing else unless all hold, so one mistake
    // is one error.
    namespace details
    {
      template <class Tr, class = void>
      struct has_dialect: std::false_type
      {
      };

      template <class Tr>
      struct has_dialect<Tr, std::void_t<decltype (Tr::quote_open),
                                         decltype (Tr::quote_close),
                                         decltype (Tr::param_marker),
                                         decltype (Tr::param_marker2),
                                         decltype (Tr::alias_with_as)>>
          : std::true_type
      {
      };

      template <class Tr, class = void>
      struct has_statements: std::false_type
      {
      };

      template <class Tr>
      struct has_statements<
        Tr, std::void_t<typename Tr::connection_type,
                        typename Tr::bind_type,
                        typename Tr::binding_type,
                        typename Tr::insert_statement,
                        typename Tr::select_statement,
                        typename Tr::update_statement,
                        typename Tr::delete_statement,
                        decltype (&Tr::connection),
                        decltype (&Tr::absent)>>: std::true_type
      {
      };

      template <class Tr, class = void>
      struct has_queries: std::false_type
      {
      };

      template <class Tr>
      struct has_queries<Tr, std::void_t<typename Tr::query_params>>
          : std::true_type
      {
      };

      template <class Tr, class V, class = void>
      struct has_value: std::false_type
      {
      };

      template <class Tr, class V>
      struct has_value<
        Tr, V, std::void_t<typename Tr::template value<V>::image_type>>
          : std::true_type
      {
      };

      template <class Tr>
      struct traits_checks
      {
        static constexpr bool dialect = has_dialect<Tr>::value;
        static_assert (dialect,
                       "vesk::mapping: the backend traits lack the dialect "
                       "(quote_open, quote_close, param_marker, "
                       "param_marker2, alias_with_as)");

        static constexpr bool statements =
          dialect && has_statements<Tr>::value;
        static_assert (!dialect || statements,
                       "vesk::mapping: the backend traits lack the statement "
                       "types (connection_type, bind_type, binding_type, "
                       "insert/select/update/delete_statement, connection, "
                       "absent)");

        static constexpr bool queries = statements && has_queries<Tr>::value;
        static_assert (!statements || queries,
                       "vesk::mapping: the backend traits lack query_params");

        static constexpr bool ok = queries;
      };

      template <class DB, class = void>
      struct has_traits: std::false_type
      {
      };

      template <class DB>
      struct has_traits<DB, std::void_t<typename traits_of<DB>::type>>
          : std::true_type
      {
      };

      template <class DB>
      struct database_checks
      {
        static constexpr bool backend = !std::is_same_v<DB, vesk::database>;
        static_assert (backend,
                       "vesk::mapping: pass the backend's database type, or "
                       "use vesk::mapping::with<Traits> (db)");

        static constexpr bool traits = backend && has_traits<DB>::value;
        static_assert (!backend || traits,
                       "vesk::mapping: this database type has no mapping "
                       "traits; include the backend's mapping header "
                       "(<vesk/sqlite/mapping.hpp>)");

        static constexpr bool ok = traits;
      };

      // What a container member is: a vesk::vector_base container with
      // _base () (tracked, written position by position) or a std::vector
      // (rewritten whole).
      template <class M, class = void>
      struct container_traits
      {
        static constexpr bool ok = false;
        static constexpr bool tracked = false;
        typedef int value_type;
      };

      template <class E, class A>
      struct container_traits<std::vector<E, A>>
      {
        static constexpr bool ok = true;
        static constexpr bool tracked = false;
        typedef E value_type;
      };

      template <class M>
      struct container_traits<
        M, std::enable_if_t<std::is_base_of_v<vesk::vector_base, M> &&
                            std::is_same_v<decltype (std::declval<M&> ()
                                                       ._base ()),
                                           std::vector<typename M::value_type>&>>>
      {
        static constexpr bool ok = true;
        static constexpr bool tracked = true;
        typedef typename M::value_type value_type;
      };

      // The checks of one element of T.
      template <class T, class Tr, class E>
      struct element_checks
      {
        typedef typename E::class_type C;
        typedef typename E::member_type M;

        static constexpr bool own = std::is_base_of_v<C, T>;
        static constexpr bool assignable = !std::is_const_v<M>;

        static constexpr bool relation_ok ()
        {
          if constexpr (E::kind != role::to_one)
            return true;
          else
            return relation_of<std::remove_cv_t<M>>::ok;
        }

        static constexpr bool target_mapped ()
        {
          if constexpr (E::kind != role::to_one ||
                        !relation_of<std::remove_cv_t<M>>::ok)
            return true;
          else
            return has_mapping<
              typename relation_of<std::remove_cv_t<M>>::target>::value;
        }

        static constexpr bool storable ()
        {
          if constexpr (E::kind == role::to_one || E::kind == role::section)
            return true;
          else if constexpr (E::kind == role::container)
          {
            typedef container_traits<std::remove_cv_t<M>> ct;
            if constexpr (ct::ok)
              return has_value<Tr, typename ct::value_type>::value;
            else
              return true;
          }
          else
            return has_value<Tr, std::remove_cv_t<M>>::value;
        }

        static constexpr bool section_ok ()
        {
          if constexpr (E::kind == role::section)
            return std::is_same_v<std::remove_cv_t<M>, vesk::section>;
          else
            return true;
        }

        static constexpr bool container_ok ()
        {
          if constexpr (E::kind == role::container)
            return container_traits<std::remove_cv_t<M>>::ok;
          else
            return true;
        }

        static constexpr bool comparable ()
        {
          if constexpr (E::kind == role::column)
            return has_equal<M>::value;
          else
            return true;
        }
      };

      template <class T, class Tr>
      struct class_checks
      {
        typedef desc<T> d;

        static constexpr bool one_id = d::count (role::id) == 1;

        template <template <class, class, class> class X, class F>
        static constexpr bool
        all (F f)
        {
          bool r (true);
          each<d::total> (
            [&r, f] (auto i)
            {
              typedef typename d::template element_type<decltype (i)::value> E;
              r = r && f (X<T, Tr, E> ());
            });
          return r;
        }

        static constexpr bool
        own ()
        {
          return all<element_checks> ([] (auto c) {return c.own;});
        }

        static constexpr bool
        assignable ()
        {
          return all<element_checks> ([] (auto c) {return c.assignable;});
        }

        static constexpr bool
        relations ()
        {
          return all<element_checks> ([] (auto c) {return c.relation_ok ();});
        }

        static constexpr bool
        sections ()
        {
          return all<element_checks> ([] (auto c) {return c.section_ok ();});
        }

        static constexpr bool
        containers ()
        {
          return all<element_checks> (
            [] (auto c) {return c.container_ok ();});
        }

        static constexpr bool
        targets ()
        {
          return all<element_checks> (
            [] (auto c) {return c.target_mapped ();});
        }

        static constexpr bool
        storable ()
        {
          return all<element_checks> ([] (auto c) {return c.storable ();});
        }

        static constexpr bool
        names_unique ()
        {
          std::array<const char*, d::size> names {};
          each<d::size> ([&names] (auto i)
                         {
                           names[decltype (i)::value] =
                             d::template element<decltype (i)::value> ().name;
                         });
          for (std::size_t i (0); i != d::size; ++i)
            for (std::size_t j (i + 1); j != d::size; ++j)
              if (same_text (names[i], names[j]))
                return false;
          return true;
        }

        static constexpr bool
        members_unique ()
        {
          bool r (true);
          each<d::total> (
            [&r] (auto i)
            {
              constexpr std::size_t I (decltype (i)::value);
              each<d::total> (
                [&r] (auto j)
                {
                  constexpr std::size_t J (decltype (j)::value);
                  typedef typename d::template element_type<I> A;
                  typedef typename d::template element_type<J> B;
                  if constexpr (I < J &&
                                std::is_same_v<decltype (A::member),
                                               decltype (B::member)>)
                    if (d::template element<I> ().member ==
                        d::template element<J> ().member)
                      r = false;
                });
            });
          return r;
        }

        static constexpr bool
        id_assignable ()
        {
          typedef typename d::template element_type<d::id_index> E;
          return d::template element<d::id_index> ().assigned_ ||
                 std::is_integral_v<typename E::member_type>;
        }

        static constexpr bool
        comparable ()
        {
          bool r (true);
          each<d::size> (
            [&r] (auto i)
            {
              constexpr std::size_t I (decltype (i)::value);
              typedef typename d::template element_type<I> E;
              if constexpr (E::kind == role::column &&
                            !has_equal<typename E::member_type>::value)
              {
                const E& e (d::template element<I> ());
                r = r && (e.compared_ || e.always_);
              }
            });
          return r;
        }

        static_assert (one_id,
                       "vesk::mapping: a mapped class needs exactly one m::id "
                       "column");

        static constexpr bool c1 = one_id && own ();
        static_assert (!one_id || c1,
                       "vesk::mapping: a column's member belongs to another "
                       "class");

        static constexpr bool c2 = c1 && names_unique ();
        static_assert (!c1 || c2,
                       "vesk::mapping: two columns of one table share a name");

        static constexpr bool c3 = c2 && members_unique ();
        static_assert (!c2 || c3, "vesk::mapping: a member is mapped twice");

        static constexpr bool c4 = c3 && assignable ();
        static_assert (!c3 || c4,
                       "vesk::mapping: a mapped member must be assignable "
                       "(loads assign it)");

        static constexpr bool c4s = c4 && sections ();
        static_assert (!c4 || c4s,
                       "vesk::mapping: m::section needs a vesk::section "
                       "member");

        static constexpr bool c4c = c4s && containers ();
        static_assert (!c4s || c4c,
                       "vesk::mapping: m::container needs "
                       "vesk::mapping::vector<E> or std::vector<E>");

        static constexpr bool c5 = c4c && relations ();
        static_assert (!c4c || c5,
                       "vesk::mapping: m::to_one needs std::shared_ptr<U> or "
                       "vesk::mapping::lazy_ptr<U>");

        static constexpr bool c6 = c5 && targets ();
        static_assert (!c5 || c6,
                       "vesk::mapping: this class has no mapping; declare "
                       "constexpr auto vesk_mapping (const T*) in its "
                       "namespace");

        static constexpr bool c7 = c6 && storable ();
        static_assert (!c6 || c7,
                       "vesk::mapping: the backend has no column type for "
                       "this C++ type; give it m::column (...).type (...) and "
                       "a value traits specialisation");

        static constexpr bool c8 = c7 && id_assignable ();
        static_assert (!c7 || c8,
                       "vesk::mapping: only an integral id can be assigned by "
                       "the database; mark it .assigned ()");

        static constexpr bool c9 = c8 && comparable ();
        static_assert (!c8 || c9,
                       "vesk::mapping: this column's type has no operator==; "
                       "add .compared_by (f) or .always_written ()");

        static constexpr bool ok = c9;
      };

      template <class T, class Tr, bool = has_mapping<T>::value>
      struct checks
      {
        static_assert (dependent_false<T>,
                       "vesk::mapping: this class has no mapping; declare "
                       "constexpr auto vesk_mapping (const T*) in its "
                       "namespace");
        static constexpr bool ok = false;
      };

      template <class T, class Tr>
      struct checks<T, Tr, true>
      {
        static constexpr bool ok = class_checks<T, Tr>::ok;
      };

      template <class T, class Tr>
      constexpr bool
      ready_with ()
      {
        if constexpr (!traits_checks<Tr>::ok)
          return false;
        else
          return checks<std::remove_cv_t<T>, Tr>::ok;
      }

      template <class T, class DB>
      constexpr bool
      ready ()
      {
        if constexpr (!database_checks<DB>::ok)
          return false;
        else
          return ready_with<T, typename traits_of<DB>::type> ();
      }
    }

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
            if constexpr (is_joined<T, I> ())
              return column_record {
                e.name, E::kind, desc<U>::value.name,
                desc<U>::template element<desc<U>::id_index> ().name,
                records<U>::value.data (), desc<U>::size};
            else
              return column_record {
                e.name, E::kind, desc<U>::value.name,
                desc<U>::template element<desc<U>::id_index> ().name};
          }
          else
            return column_record {e.name, E::kind, nullptr, nullptr};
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
          if (c[i].kind != role::to_one)
            continue;
          w.put ("\nLEFT JOIN ");
          w.name (c[i].target_table);
          w.put (w.dl.alias_with_as ? " AS " : " ");
          w.name (c[i].name);
          w.put (" ON ");
          w.qualified (c[i].name, c[i].target_id);
          w.put ('=');
          w.qualified (table, c[i].name);
        }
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
            w.name (c[id].name);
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
            w.qualified (table, c[id].name);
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
            w.qualified (table, c[id].name);
            w.put ('=');
            w.marker ();
          }
          else
            write_joins (w, table, c, n);
          break;

        case text_update:
          {
            w.put ("UPDATE ");
            w.name (table);
            w.put ("\nSET\n");
            std::size_t left (n - 1);
            for (std::size_t i (0); i != n; ++i)
            {
              if (i == id)
                continue;
              w.name (c[i].name);
              w.put ('=');
              w.marker ();
              w.put (--left != 0 ? ",\n" : "\n");
            }
            w.put ("WHERE ");
            w.name (c[id].name);
            w.put ('=');
            w.marker ();
            break;
          }

        case text_erase:
        case text_erase_all:
        case text_erase_in:
          w.put ("DELETE FROM ");
          w.name (table);
          if (k == text_erase_all)
            break;
          w.put (" WHERE ");
          w.name (c[id].name);
          if (k == text_erase_in)
            w.put (" IN (");
          else
          {
            w.put ('=');
            w.marker ();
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
          return !desc<T>::template element<desc<T>::id_index> ().assigned_ &&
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
    // them), update (every column but the id, by id), erase (by id), count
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
          w.qualified (r.table, r.object_id);
          w.put ('=');
          w.marker ();
          w.put ("\nORDER BY ");
          w.qualified (r.table, r.index);
          break;
        case container_insert:
          w.put ("INSERT INTO ");
          w.name (r.table);
          w.put ("\n(");
          w.name (r.object_id);
          w.put (",\n");
          w.name (r.index);
          w.put (",\n");
          w.name (r.value);
          w.put (")\nVALUES\n(");
          w.marker ();
          w.put (",\n");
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
          w.name (r.object_id);
          w.put ('=');
          w.marker ();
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
          w.name (r.object_id);
          if (k == container_clear_in)
          {
            w.put (" IN (");
            break;
          }
          w.put ('=');
          w.marker ();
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
        return container_record {e.table, e.object_id_, e.index_, e.value_};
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

    // Typed query columns: m::q<&book::year> is the column of book's year,
    // m::q<&book::author, &author::name> the name of the book's author
    // through the query's JOIN, aliased by the relation's column name.
    // Constant-initialised vesk::query_column objects, one per path.
    namespace details
    {
      template <class E>
      struct column_value_type
      {
        typedef typename is_optional<typename E::member_type>::value_type type;
      };

      template <class C, class M>
      struct column_value_type<to_one_element<C, M>>
      {
        typedef id_type_t<typename relation_of<std::remove_cv_t<M>>::target>
          type;
      };

      template <class P>
      struct member_pointer;

      template <class C, class M>
      struct member_pointer<M C::*>
      {
        typedef C class_type;
        typedef M member_type;
      };

      template <class C, std::size_t I, bool Ok>
      struct element_or
      {
        typedef typename desc<C>::template element_type<I> type;
      };

      template <class C, std::size_t I>
      struct element_or<C, I, false>
      {
        typedef column_element<C, int> type;
      };

      // The element that maps member M of its class.
      template <auto M>
      struct stored_member
      {
        typedef typename member_pointer<decltype (M)>::class_type class_type;

        static constexpr bool mapped = has_mapping<class_type>::value;
        static_assert (mapped,
                       "vesk::mapping: this class has no mapping; declare "
                       "constexpr auto vesk_mapping (const T*) in its "
                       "namespace");

        static constexpr std::size_t
        find ()
        {
          if constexpr (mapped)
            return member_index<class_type> (M);
          else
            return npos;
        }

        static constexpr std::size_t index = find ();
        static constexpr bool ok = mapped && index != npos;
        static_assert (!mapped || ok,
                       "vesk::mapping: m::q names a member that is not a "
                       "stored column");

        typedef typename element_or<class_type, index, ok>::type element;

        static constexpr const char*
        table ()
        {
          if constexpr (ok)
            return desc<class_type>::value.name;
          else
            return "";
        }

        static constexpr const char*
        name ()
        {
          if constexpr (ok)
            return desc<class_type>::template element<index> ().name;
          else
            return "";
        }
      };

      template <auto... Path>
      struct query_path;

      template <auto M>
      struct query_path<M>
      {
        typedef stored_member<M> s;
        typedef vesk::query_column<
          typename column_value_type<typename s::element>::type>
          type;

        static constexpr type
        make ()
        {
          return type (s::table (), s::name ());
        }
      };

      // A column of the relation's target, qualified by the alias of the
      // relation's JOIN line (the relation's column name).
      template <auto R, auto M>
      struct query_path<R, M>
      {
        typedef stored_member<R> r;
        static constexpr bool relation =
          r::ok && r::element::kind == role::to_one;
        static_assert (!r::ok || relation,
                       "vesk::mapping: m::q names a member that is not a "
                       "stored column");

        typedef stored_member<M> s;
        typedef vesk::query_column<
          typename column_value_type<typename s::element>::type>
          type;

        static constexpr type
        make ()
        {
          return type (r::name (), s::name ());
        }
      };
    }

    template <auto... Path>
    inline constexpr typename details::query_path<Path...>::type q =
      details::query_path<Path...>::make ();

    // The engine.
    namespace details
    {
      // A prepared statement of the layer's, with the image and bind
      // records it was prepared over, kept in the per-connection cache.
      struct cached_statement
      {
        virtual ~cached_statement () = default;
      };

      struct statement_key
      {
        const void* cls;
        unsigned kind;
        std::uint64_t pattern;

        bool
        operator< (const statement_key& x) const
        {
          return cls != x.cls     ? std::less<const void*> () (cls, x.cls)
                 : kind != x.kind ? kind < x.kind
                                  : pattern < x.pattern;
        }
      };

      // Bumped whenever a statement cache goes, so that a thread's
      // remembered cache is never one that is gone. One counter in the
      // whole program, whichever shared library destroys the cache.
      VESK_MAPPING_SHARED inline std::atomic<std::uint64_t>&
      cache_generation ()
      {
        static std::atomic<std::uint64_t> g (0);
        return g;
      }

      // The layer's prepared statements of one connection, cached in the
      // connection's prepared-query cache under one name, so that they live
      // as long as the connection and are finalised before it closes.
      template <class Tr>
      class statement_cache: public vesk::prepared_query_impl
      {
      public:
        explicit statement_cache (vesk::connection& c)
            : vesk::prepared_query_impl (c)
        {
          name = "vesk::mapping statements";
        }

        ~statement_cache () override
        {
          entries.clear ();
          cache_generation ().fetch_add (1, std::memory_order_acq_rel);
        }

        std::map<statement_key, std::unique_ptr<cached_statement>> entries;
      };

      template <class Tr>
      statement_cache<Tr>&
      cache_of (vesk::connection& c)
      {
        struct last_type
        {
          const vesk::connection* conn;
          statement_cache<Tr>* cache;
          std::uint64_t generation;
        };
        static thread_local last_type last {nullptr, nullptr, 0};

        std::uint64_t g (cache_generation ().load (std::memory_order_acquire));
        if (last.conn == &c && last.generation == g)
          return *last.cache;

        vesk::details::shared_ptr<statement_cache<Tr>> p (
          c.lookup_query<statement_cache<Tr>> ("vesk::mapping statements"));
        statement_cache<Tr>* r (p.get ());
        if (r == nullptr)
        {
          p.reset (new statement_cache<Tr> (c));
          r = p.get ();
          c.cache_query (p);
        }

        last = last_type {&c, r, g};
        return *r;
      }

      template <class Tr>
      cached_statement*
      find_cached (vesk::connection& c, const void* cls, unsigned kind,
                   std::uint64_t pattern)
      {
        auto& m (cache_of<Tr> (c).entries);
        auto i (m.find (statement_key {cls, kind, pattern}));
        return i != m.end () ? i->second.get () : nullptr;
      }

      template <class Tr>
      cached_statement*
      add_cached (vesk::connection& c, const void* cls, unsigned kind,
                  std::uint64_t pattern, std::unique_ptr<cached_statement> e)
      {
        cached_statement* r (e.get ());
        cache_of<Tr> (c).entries.emplace (statement_key {cls, kind, pattern},
                                          std::move (e));
        return r;
      }

      // The cached statement of (cls, kind, pattern) on c, made by make ()
      // (a new E) when there is none yet. The thread remembers
      // the last one of each kind, so that a run of one operation looks
      // nothing up.
      template <class E, class Tr, class Make>
      E&
      cached (vesk::connection& c, const void* cls, unsigned kind,
              std::uint64_t pattern, Make&& make)
      {
        struct last_type
        {
          const vesk::connection* conn;
          std::uint64_t pattern;
          std::uint64_t generation;
          E* entry;
        };
        static thread_local last_type last {nullptr, 0, 0, nullptr};

        std::uint64_t g (cache_generation ().load (std::memory_order_acquire));
        if (last.entry != nullptr && last.conn == &c &&
            last.pattern == pattern && last.generation == g)
          return *last.entry;

        cached_statement* x (find_cached<Tr> (c, cls, kind, pattern));
        if (x == nullptr)
          x = add_cached<Tr> (c, cls, kind, pattern,
                              std::unique_ptr<cached_statement> (make ()));

        E& r (static_cast<E&> (*x));
        last = last_type {&c, pattern, g, &r};
        return r;
      }

      // Values by index, one base each: the image and the stored state of a
      // class, cheaper to instantiate than a std::tuple of as many.
      template <std::size_t I, class V>
      struct value_leaf
      {
        V value;
      };

      template <class S, class... V>
      struct flat;

      template <std::size_t... I, class... V>
      struct flat<std::index_sequence<I...>, V...>: value_leaf<I, V>...
      {
        flat () = default;
        explicit flat (std::in_place_t, V... v)
            : value_leaf<I, V> {std::move (v)}...
        {
        }
      };

      template <std::size_t I, class V>
      V&
      at (value_leaf<I, V>& l)
      {
        return l.value;
      }

      template <std::size_t I, class V>
      const V&
      at (const value_leaf<I, V>& l)
      {
        return l.value;
      }

      // What a column keeps of an object: the member's value, or for a
      // relation the target's id (empty for a null pointer).
      template <class E>
      struct stored_type
      {
        typedef std::remove_cv_t<typename E::member_type> type;
      };

      template <class C, class M>
      struct stored_type<to_one_element<C, M>>
      {
        typedef typename relation_of<std::remove_cv_t<M>>::target target;
        typedef std::optional<id_type_t<target>> type;
      };

      // The per-class parts over the constant description: the image (one
      // backend image per column), its binding, the stored state, the
      // comparisons.
      template <class T, class Tr>
      struct model
      {
        typedef desc<T> d;
        static constexpr std::size_t n = d::size;
        static constexpr std::size_t id = d::id_index;
        static_assert (n <= 64, "vesk::mapping: a class maps at most 64 "
                                "columns");

        typedef id_type_t<T> id_t;
        typedef typename Tr::bind_type bind_t;
        typedef typename Tr::template value<id_t> id_value;
        typedef typename id_value::image_type id_image;

        template <std::size_t I>
        using element_t = typename d::template element_type<I>;

        template <std::size_t I>
        using stored_t = typename stored_type<element_t<I>>::type;

        template <std::size_t I>
        using value_t = typename Tr::template value<stored_t<I>>;

        struct no_relation
        {
        };

        template <std::size_t I>
        using relation_t = std::conditional_t<
          element_t<I>::kind == role::to_one, stored_t<I>, no_relation>;

        template <class S>
        struct tuples;

        template <std::size_t... I>
        struct tuples<std::index_sequence<I...>>
        {
          typedef flat<std::index_sequence<I...>,
                       typename value_t<I>::image_type...>
            image;
          typedef flat<std::index_sequence<I...>, stored_t<I>...> state;
          typedef flat<std::index_sequence<I...>, relation_t<I>...> relations;
        };

        typedef typename tuples<std::make_index_sequence<n>>::image image;
        typedef typename tuples<std::make_index_sequence<n>>::state state;

        static constexpr bool has_relations = d::count (role::to_one) != 0;

        // What a row gives of the relations before they are loaded.
        typedef std::conditional_t<
          has_relations,
          typename tuples<std::make_index_sequence<n>>::relations,
          flat<std::index_sequence<>>>
          relations;

        template <std::size_t I>
        static constexpr auto
        member ()
        {
          return d::template element<I> ().member;
        }

        static id_t&
        id_of (T& o) {return o.*member<id> ();}

        static const id_t&
        id_of (const T& o) {return o.*member<id> ();}

        static constexpr std::uint64_t
        bit (std::size_t i)
        {
          return std::uint64_t (1) << i;
        }

        static constexpr std::uint64_t
        every_column ()
        {
          std::uint64_t r (0);
          for (std::size_t i (0); i != n; ++i)
            if (i != id)
              r |= bit (i);
          return r;
        }

        // The section (an index among the class's sections) of column I,
        // or npos.
        template <std::size_t I>
        static constexpr std::size_t section_index =
          section_of<element_t<I>>::value;

        static constexpr std::size_t sections = d::count (role::section);

        template <std::size_t... I>
        static constexpr std::array<std::size_t, n>
        section_indexes (std::index_sequence<I...>)
        {
          return {{section_of<element_t<I>>::value...}};
        }

        static constexpr std::array<std::size_t, n> column_sections =
          section_indexes (std::make_index_sequence<n> ());

        // The columns of section k, or with npos the columns outside every
        // section.
        static constexpr std::uint64_t
        section_columns (std::size_t k)
        {
          std::uint64_t r (0);
          for (std::size_t i (0); i != n; ++i)
            if (column_sections[i] == k)
              r |= bit (i);
          return r;
        }

        // The columns an update writes when it writes the object whole:
        // every column but the id and those of the sections.
        static constexpr std::uint64_t all_columns =
          every_column () & section_columns (npos);

        // The columns an object load reads: the id and every column
        // outside the sections.
        static constexpr std::uint64_t object_columns = section_columns (npos);

        // Position of column i among the update's entries: every column but
        // the id in order, then the id.
        static constexpr std::size_t
        update_position (std::size_t i)
        {
          return i == id ? n - 1 : i < id ? i : i - 1;
        }

        template <std::size_t I>
        static stored_t<I>
        relation_id (const T& o)
        {
          typedef typename stored_type<element_t<I>>::target U;
          const auto& p (o.*member<I> ());
          typedef std::remove_cv_t<std::remove_reference_t<decltype (p)>> P;
          if constexpr (relation_of<P>::lazy)
          {
            if (const void* id = p._id ())
              return stored_t<I> (*static_cast<const id_type_t<U>*> (id));
            if (p.get () == nullptr)
              return std::nullopt;
            return stored_t<I> (model<U, Tr>::id_of (*p.get ()));
          }
          else
          {
            if (p == nullptr)
              return std::nullopt;
            return stored_t<I> (model<U, Tr>::id_of (*p));
          }
        }

        template <std::size_t I>
        static stored_t<I>
        stored_value (const T& o)
        {
          if constexpr (element_t<I>::kind == role::to_one)
            return relation_id<I> (o);
          else
            return o.*member<I> ();
        }

        VESK_MAPPING_NOINLINE static void
        to_image (image& i, const T& o)
        {
          each<n> (
            [&i, &o] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              if constexpr (element_t<I>::kind == role::to_one)
                value_t<I>::set (details::at<I> (i), relation_id<I> (o));
              else
                value_t<I>::set (details::at<I> (i), o.*member<I> ());
            });
        }

        // The image's columns to b, in declaration order.
        VESK_MAPPING_NOINLINE static void
        bind (image& i, bind_t* b)
        {
          each<n> (
            [&i, b] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              value_t<I>::bind (details::at<I> (i), b[I]);
            });
        }

        // As bind, with the columns outside present absent.
        static void
        bind (image& i, bind_t* b, std::uint64_t present)
        {
          bind (i, b);
          if (present != all_bits)
            for (std::size_t k (0); k != n; ++k)
              if ((present & bit (k)) == 0)
                Tr::absent (b[k]);
        }

        static constexpr std::uint64_t all_bits =
          n == 64 ? ~std::uint64_t (0) : (std::uint64_t (1) << n) - 1;

        VESK_MAPPING_NOINLINE static void
        bind_update (image& i, bind_t* b, std::uint64_t present)
        {
          each<n> (
            [&i, b, present] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              bind_t& x (b[update_position (I)]);
              value_t<I>::bind (details::at<I> (i), x);
              if (I != id && (present & bit (I)) == 0)
                Tr::absent (x);
            });
        }

        // After a truncated fetch: grows the buffers that were too small.
        VESK_MAPPING_NOINLINE static void
        grow (image& i)
        {
          each<n> (
            [&i] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              value_t<I>::grow (details::at<I> (i));
            });
        }

        // The columns of the row that are in present, relations aside.
        static void
        from_image (T& o, const image& i, std::uint64_t present)
        {
          each<n> (
            [&i, &o, present] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              if constexpr (element_t<I>::kind != role::to_one)
                if (sections == 0 || (present & bit (I)) != 0)
                  value_t<I>::get (details::at<I> (i), o.*member<I> ());
            });
        }

        static void
        relation_ids (const image& i, relations& r)
        {
          if constexpr (has_relations)
            each<n> (
              [&i, &r] (auto k)
              {
                constexpr std::size_t I (decltype (k)::value);
                if constexpr (element_t<I>::kind == role::to_one)
                  value_t<I>::get (details::at<I> (i), details::at<I> (r));
              });
        }

        template <std::size_t... I>
        static state
        state_of (const T& o, std::index_sequence<I...>)
        {
          return state (std::in_place, stored_value<I> (o)...);
        }

        VESK_MAPPING_NOINLINE static state
        state_of (const T& o)
        {
          return state_of (o, std::make_index_sequence<n> ());
        }

        template <std::size_t I>
        static bool
        equal (const T& o, const stored_t<I>& s)
        {
          typedef element_t<I> E;
          if constexpr (E::kind == role::to_one)
            return relation_id<I> (o) == s;
          else if constexpr (d::template element<I> ().always_)
            return false;
          else if constexpr (d::template element<I> ().compared_)
            return d::template element<I> ().compare_ (o.*member<I> (), s);
          else
            return o.*member<I> () == s;
        }

        // The columns (bit per column index) whose values differ from s.
        VESK_MAPPING_NOINLINE static std::uint64_t
        changed (const T& o, const state& s)
        {
          std::uint64_t r (0);
          each<n> (
            [&o, &s, &r] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              if constexpr (I != id && section_index<I> == npos)
                if (!equal<I> (o, details::at<I> (s)))
                  r |= bit (I);
            });
          return r;
        }
      };

      // The session's object map of T on one database: every object of T
      // loaded or persisted in the session, with the state of its columns
      // as stored at load or at the last write (none: unknown, the next
      // update writes every column).
      //
      // A rollback of a transaction that wrote objects of the map makes
      // their states unknown and takes the objects it persisted out of the
      // map; one transaction callback per map, keyed by the map.
      template <class T, class Tr>
      struct object_map: vesk::session::object_map_base
      {
        typedef model<T, Tr> mo;
        typedef typename mo::id_t id_t;

        struct entry
        {
          std::shared_ptr<T> object;
          typename mo::state stored;
          bool known; // stored describes the row
        };

        ~object_map () override
        {
          if (transaction_ != nullptr)
            transaction_->callback_unregister (this);
        }

        void
        written (vesk::transaction& t, const id_t& id, bool persisted)
        {
          if (transaction_ != &t)
          {
            if (transaction_ != nullptr)
            {
              transaction_->callback_unregister (this);
              forget ();
            }
            written_.clear ();
            t.callback_register (&ended, this, vesk::transaction::event_all,
                                 0, &transaction_);
            transaction_ = &t;
          }
          written_.emplace_back (id, persisted);
        }

        std::map<id_t, entry> objects;

      private:
        void
        forget ()
        {
          for (const auto& w: written_)
          {
            auto i (objects.find (w.first));
            if (i == objects.end ())
              continue;
            if (w.second)
              objects.erase (i);
            else
              i->second.known = false;
          }
          written_.clear ();
        }

        static void
        ended (unsigned short event, void* key, std::size_t)
        {
          object_map& m (*static_cast<object_map*> (key));
          if (event == vesk::transaction::event_rollback)
            m.forget ();
          else
            m.written_.clear ();
        }

        vesk::transaction* transaction_ = nullptr;
        std::vector<std::pair<id_t, bool>> written_;
      };

      // The map of type t for db in the current session, made by make ()
      // on first use; null without a session.
      inline vesk::session::object_map_base*
      find_session_map (vesk::database& db, const std::type_info& t,
                        vesk::session::object_map_base* (*make) ())
      {
        vesk::session* s (vesk::session::current_pointer ());
        if (s == nullptr)
          return nullptr;

        vesk::session::type_map& types (s->map ()[&db]);
        auto i (types.find (&t));
        if (i == types.end ())
          i = types
                .emplace (&t, vesk::details::shared_ptr<
                                vesk::session::object_map_base> (make ()))
                .first;
        return i->second.get ();
      }

      template <class T, class Tr>
      object_map<T, Tr>*
      session_map (vesk::database& db)
      {
        typedef object_map<T, Tr> map_type;
        return static_cast<map_type*> (find_session_map (
          db, typeid (map_type),
          [] () -> vesk::session::object_map_base* {return new map_type;}));
      }

      // The objects whose relations are being loaded in this thread: without
      // a session, reaching one of them again is a cycle that only a session
      // ends.
      struct load_frame
      {
        const void* cls;
        const void* id;
        load_frame* prev;
      };

      inline load_frame*&
      load_top ()
      {
        static thread_local load_frame* top (nullptr);
        return top;
      }

      struct load_guard
      {
        load_guard (const void* c, const void* id): frame {c, id, load_top ()}
        {
          load_top () = &frame;
        }

        ~load_guard () {load_top () = frame.prev;}

        load_guard (const load_guard&) = delete;
        load_guard& operator= (const load_guard&) = delete;

        load_frame frame;
      };

      template <class T, class Tr>
      inline constexpr char class_key = 0;

      // Reads the rows of st into i; false at the end. Text and blob
      // buffers that were too small grow and the row is copied again.
      template <class M, class S>
      bool
      fetch_row (S& st, typename M::image& i, typename M::bind_t* b,
                 std::uint64_t present = M::all_bits)
      {
        typename S::result r (st.fetch ());
        while (r == S::truncated)
        {
          M::grow (i);
          M::bind (i, b, present);
          r = st.refetch ();
        }
        return r == S::success;
      }

      // Withdraws the container's registration on t, if any, and arms it
      // there again: vesk::vector_base::_arm registers whether or not the
      // container is armed already.
      inline void
      arm (const vesk::vector_base& v, vesk::transaction& t)
      {
        t.callback_unregister (const_cast<vesk::vector_base*> (&v));
        v._arm (t);
      }

      // A container that tells which positions it changed and on which
      // transaction it is armed (vesk::mapping::vector does).
      template <class M, class = void>
      struct has_changed_range: std::false_type
      {
      };

      template <class M>
      struct has_changed_range<
        M, std::void_t<decltype (std::declval<const M&> ()._changed_begin ()),
                       decltype (std::declval<const M&> ()._armed_on ())>>
          : std::true_type
      {
      };

      // The side table of T's container J: its rows read into the member,
      // written position by position or whole, cleared.
      template <class T, class Tr, std::size_t J>
      struct container_ops
      {
        typedef model<T, Tr> mo;
        typedef typename desc<T>::template element_type<J> E;
        typedef std::remove_cv_t<typename E::member_type> M;
        typedef container_traits<M> ct;
        typedef typename ct::value_type V;
        typedef std::vector<V> elements_type;
        typedef typename mo::id_t id_t;
        typedef typename mo::id_value id_value;
        typedef typename Tr::template value<V> v_value;
        typedef typename Tr::template value<long long> i_value;
        typedef typename mo::bind_t bind_t;
        typedef typename Tr::binding_type binding_t;
        typedef typename Tr::connection_type connection_type;

        template <container_text_kind K>
        static constexpr const char*
        text ()
        {
          return container_text_of<T, Tr, J, K>::value.data;
        }

        static constexpr unsigned
        kind (container_text_kind k)
        {
          return 16 + static_cast<unsigned> (J) * 8 + k;
        }

        static const void*
        key () {return &class_key<T, Tr>;}

        static constexpr auto
        member ()
        {
          return desc<T>::template element<J> ().member;
        }

        static elements_type&
        elements (const T& o)
        {
          M& v (const_cast<M&> (o.*member ()));
          if constexpr (ct::tracked)
            return v._base ();
          else
            return v;
        }

        struct row_image
        {
          typename mo::id_image object_id;
          typename i_value::image_type index;
          typename v_value::image_type value;
        };

        // Binds the row's object id, index and value in the order given.
        static void
        bind_row (row_image& i, bind_t* oid, bind_t* index, bind_t* value)
        {
          if (oid != nullptr)
            id_value::bind (i.object_id, *oid);
          if (index != nullptr)
            i_value::bind (i.index, *index);
          if (value != nullptr)
            v_value::bind (i.value, *value);
        }

        struct select_entry: cached_statement
        {
          explicit select_entry (connection_type& c)
              : st ((bind_row (img, pb, rb, rb + 1), c),
                    text<container_select> (), true, false, &param, result)
          {
          }

          row_image img;
          bind_t pb[1];
          binding_t param {pb, 1};
          bind_t rb[2];
          binding_t result {rb, 2};
          typename Tr::select_statement st;
        };

        struct insert_entry: cached_statement
        {
          explicit insert_entry (connection_type& c)
              : st ((bind_row (img, b, b + 1, b + 2), c),
                    text<container_insert> (), true, binding)
          {
          }

          row_image img;
          bind_t b[3];
          binding_t binding {b, 3};
          typename Tr::insert_statement st;
        };

        struct update_entry: cached_statement
        {
          explicit update_entry (connection_type& c)
              : st ((bind_row (img, b + 1, b + 2, b), c),
                    text<container_update> (), true, binding)
          {
          }

          row_image img;
          bind_t b[3];
          binding_t binding {b, 3};
          typename Tr::update_statement st;
        };

        template <container_text_kind K>
        struct delete_entry: cached_statement
        {
          explicit delete_entry (connection_type& c)
              : st ((bind_row (img, b, K == container_erase ? b + 1 : nullptr,
                               nullptr),
                     c),
                    text<K> (), binding)
          {
          }

          row_image img;
          bind_t b[2];
          binding_t binding {b, K == container_erase ? 2u : 1u};
          typename Tr::delete_statement st;
        };

        template <class X>
        static X&
        entry (connection_type& c, container_text_kind k)
        {
          return cached<X, Tr> (
            c, key (), kind (k), 0,
            [&c] () -> cached_statement* {return new X (c);});
        }

        static void
        load (connection_type& c, T& o)
        {
          select_entry& e (entry<select_entry> (c, container_select));
          id_value::set (e.img.object_id, mo::id_of (o));
          bind_row (e.img, e.pb, e.rb, e.rb + 1);

          elements_type& v (elements (o));
          v.clear ();
          e.st.execute ();
          for (;;)
          {
            typename Tr::select_statement::result r (e.st.fetch ());
            while (r == Tr::select_statement::truncated)
            {
              v_value::grow (e.img.value);
              bind_row (e.img, nullptr, e.rb, e.rb + 1);
              r = e.st.refetch ();
            }
            if (r != Tr::select_statement::success)
              break;
            v.emplace_back ();
            v_value::get (e.img.value, v.back ());
          }
          e.st.free_result ();
        }

        static void
        write (connection_type& c, const T& o, std::size_t i,
               vesk::vector_impl::element_state_type s)
        {
          const elements_type& v (elements (o));
          switch (s)
          {
          case vesk::vector_impl::element_unchanged:
            break;
          case vesk::vector_impl::element_inserted:
            {
              insert_entry& e (entry<insert_entry> (c, container_insert));
              id_value::set (e.img.object_id, mo::id_of (o));
              i_value::set (e.img.index, static_cast<long long> (i));
              v_value::set (e.img.value, v[i]);
              bind_row (e.img, e.b, e.b + 1, e.b + 2);
              e.st.execute ();
              break;
            }
          case vesk::vector_impl::element_updated:
            {
              update_entry& e (entry<update_entry> (c, container_update));
              id_value::set (e.img.object_id, mo::id_of (o));
              i_value::set (e.img.index, static_cast<long long> (i));
              v_value::set (e.img.value, v[i]);
              bind_row (e.img, e.b + 1, e.b + 2, e.b);
              e.st.execute ();
              break;
            }
          case vesk::vector_impl::element_erased:
            {
              typedef delete_entry<container_erase> X;
              X& e (entry<X> (c, container_erase));
              id_value::set (e.img.object_id, mo::id_of (o));
              i_value::set (e.img.index, static_cast<long long> (i));
              bind_row (e.img, e.b, e.b + 1, nullptr);
              e.st.execute ();
              break;
            }
          }
        }

        // Every element as a new row.
        static void
        insert (connection_type& c, const T& o)
        {
          std::size_t n (elements (o).size ());
          for (std::size_t i (0); i != n; ++i)
            write (c, o, i, vesk::vector_impl::element_inserted);
        }

        static void
        clear (connection_type& c, const id_t& id)
        {
          typedef delete_entry<container_clear> X;
          X& e (entry<X> (c, container_clear));
          id_value::set (e.img.object_id, id);
          bind_row (e.img, e.b, nullptr, nullptr);
          e.st.execute ();
        }

        // Position by position while the container is tracked, else the
        // rows cleared and every element written anew.
        static void
        update (connection_type& c, const T& o)
        {
          if constexpr (ct::tracked)
          {
            const M& v (o.*member ());
            const vesk::vector_impl& impl (v._impl ());
            if (impl.tracking ())
            {
              std::size_t i (0), n (impl.size ());
              if constexpr (has_changed_range<M>::value)
              {
                // Only the positions the container says it changed.
                if (v._changed_end () < n)
                  n = v._changed_end ();
                i = v._changed_begin ();
              }
              for (; i < n; ++i)
              {
                vesk::vector_impl::element_state_type s (impl.state (i));
                if (s != vesk::vector_impl::element_unchanged)
                  write (c, o, i, s);
              }
              return;
            }
          }
          clear (c, mo::id_of (o));
          insert (c, o);
        }

        // The container as now stored: tracked from here, and dropped
        // back to a whole rewrite by a rollback of t.
        static void
        track (const T& o, vesk::transaction& t)
        {
          if constexpr (ct::tracked)
          {
            const M& v (o.*member ());
            v._impl ().start (v._base ().size ());
            if constexpr (has_changed_range<M>::value)
            {
              v._tracked ();
              if (v._armed_on () == &t)
                return; // armed already, and never twice
            }
            arm (v, t);
          }
          else
          {
            (void) o;
            (void) t;
          }
        }
      };

      // What T has beside its row: its sections and the side tables of its
      // containers.
      template <class T, class Tr>
      struct graph
      {
        typedef desc<T> d;
        typedef model<T, Tr> mo;
        typedef typename mo::id_t id_t;
        typedef typename Tr::connection_type connection_type;

        static constexpr bool has_sections = d::count (role::section) != 0;
        static constexpr bool has_containers =
          d::count (role::container) != 0;

        // Calls f (integral_constant<J>) for each container J.
        template <class F>
        static void
        containers (F&& f)
        {
          if constexpr (has_containers)
            each<d::total> (
              [&f] (auto i)
              {
                constexpr std::size_t I (decltype (i)::value);
                if constexpr (d::types::roles[I] == role::container)
                  f (i);
              });
        }

        // Calls f (k, section) for each section k of o.
        template <class F>
        static void
        sections (const T& o, F&& f)
        {
          if constexpr (has_sections)
          {
            std::size_t k (0);
            each<d::total> (
              [&f, &o, &k] (auto i)
              {
                constexpr std::size_t I (decltype (i)::value);
                if constexpr (d::types::roles[I] == role::section)
                  f (k++, o.*(d::template element<I> ().member));
              });
          }
        }

        // The index of s among o's sections; npos when it is none of them.
        static std::size_t
        section_index (const T& o, const vesk::section& s)
        {
          std::size_t r (npos);
          sections (o, [&r, &s] (std::size_t k, const vesk::section& x)
                    {
                      if (&x == &s)
                        r = k;
                    });
          return r;
        }

        // The columns of the sections that an update of o writes: those
        // loaded and changed.
        static std::uint64_t
        changed_sections (const T& o)
        {
          std::uint64_t r (0);
          sections (o, [&r] (std::size_t k, const vesk::section& x)
                    {
                      if (x.loaded () && x.changed ())
                        r |= mo::section_columns (k);
                    });
          return r;
        }

        // The sections whose columns an update wrote are as stored: a
        // rollback of t marks them changed again.
        static void
        sections_written (const T& o, std::uint64_t present,
                          vesk::transaction& t)
        {
          sections (o, [present, &t] (std::size_t k, const vesk::section& x)
                    {
                      if ((present & mo::section_columns (k)) != 0)
                        x.reset (true, false, &t);
                    });
        }

        static void
        persisted (connection_type& c, const T& o)
        {
          if constexpr (has_sections || has_containers)
          {
            vesk::transaction& t (vesk::transaction::current ());
            sections (o, [&t] (std::size_t, const vesk::section& x)
                      {
                        x.reset (true, false, &t);
                      });
            containers ([&c, &o, &t] (auto j)
                        {
                          typedef container_ops<T, Tr, decltype (j)::value> co;
                          co::insert (c, o);
                          co::track (o, t);
                        });
          }
        }

        // After o's row was read: its containers read, its sections not
        // loaded.
        static void
        loaded (connection_type& c, T& o)
        {
          if constexpr (has_sections || has_containers)
          {
            sections (o, [] (std::size_t, const vesk::section& x)
                      {
                        if (x.loaded () || x.changed ())
                          x.reset ();
                      });
            if constexpr (has_containers)
            {
              vesk::transaction& t (vesk::transaction::current ());
              containers ([&c, &o, &t] (auto j)
                          {
                            typedef container_ops<T, Tr, decltype (j)::value>
                              co;
                            co::load (c, o);
                            co::track (o, t);
                          });
            }
          }
        }

        static void
        updated (connection_type& c, const T& o)
        {
          if constexpr (has_containers)
          {
            vesk::transaction& t (vesk::transaction::current ());
            containers ([&c, &o, &t] (auto j)
                        {
                          typedef container_ops<T, Tr, decltype (j)::value> co;
                          co::update (c, o);
                          co::track (o, t);
                        });
          }
        }

        static void
        erasing (connection_type& c, const id_t& id)
        {
          containers ([&c, &id] (auto j)
                      {
                        container_ops<T, Tr, decltype (j)::value>::clear (c,
                                                                          id);
                      });
        }
      };

      // The operations on objects of T through the backend traits Tr.
      template <class T, class Tr>
      struct ops
      {
        typedef model<T, Tr> mo;
        typedef texts<T, Tr> tx;
        typedef object_map<T, Tr> map_type;
        typedef typename mo::image image;
        typedef typename mo::state state;
        typedef typename mo::relations relations;
        typedef typename mo::id_t id_t;
        typedef typename mo::id_value id_value;
        typedef typename mo::bind_t bind_t;
        typedef typename Tr::binding_type binding_t;
        typedef typename Tr::connection_type connection_type;
        typedef typename Tr::select_statement select_statement;

        enum kind
        {
          kind_insert,
          kind_find,
          kind_update,
          kind_erase
        };

        static const void*
        key () {return &class_key<T, Tr>;}

        static connection_type&
        connection (vesk::database& db) {return Tr::connection (db);}

        // The cached statements: each prepared, over its image and bind
        // records, when the entry is made. The records are bound (and the
        // absent ones marked) before the statement processes its text.
        struct insert_entry: cached_statement
        {
          insert_entry (connection_type& c, bool auto_id)
              : st ((bind_insert (img, b, auto_id), c), tx::insert, true,
                    binding)
          {
          }

          image img;
          bind_t b[mo::n];
          binding_t binding {b, mo::n};
          typename Tr::insert_statement st;
        };

        struct find_entry: cached_statement
        {
          find_entry (connection_type& c, std::uint64_t p)
              : present (p),
                st ((mo::bind (img, rb, p), id_value::bind (id, pb[0]), c),
                    tx::find, true, false, &param, result)
          {
          }

          std::uint64_t present;
          image img;
          bind_t rb[mo::n];
          binding_t result {rb, mo::n};
          typename mo::id_image id;
          bind_t pb[1];
          binding_t param {pb, 1};
          select_statement st;
        };

        struct update_entry: cached_statement
        {
          update_entry (connection_type& c, std::uint64_t present)
              : st ((mo::bind_update (img, b, present), c), tx::update, true,
                    binding)
          {
          }

          image img;
          bind_t b[mo::n];
          binding_t binding {b, mo::n};
          typename Tr::update_statement st;
        };

        struct erase_entry: cached_statement
        {
          explicit erase_entry (connection_type& c)
              : st ((id_value::bind (id, b[0]), c), tx::erase, binding)
          {
          }

          typename mo::id_image id;
          bind_t b[1];
          binding_t binding {b, 1};
          typename Tr::delete_statement st;
        };

        static void
        bind_insert (image& i, bind_t* b, bool auto_id)
        {
          mo::bind (i, b);
          if (auto_id)
            Tr::absent (b[mo::id]);
        }

        // Whether persisting o leaves its id to the database.
        static bool
        auto_id (const T& o)
        {
          if constexpr (desc<T>::template element<mo::id> ().assigned_)
            return false;
          else
            return mo::id_of (o) == id_t ();
        }

        static void
        fill (insert_entry& e, const T& o, bool auto_id);

        static insert_entry&
        insert_for (connection_type& c, bool auto_id);

        static void
        persist (connection_type& c, T& o);

        static void
        persist (vesk::database& db, T& o);

        static void
        enter (map_type& m, const std::shared_ptr<T>& p);

        static void
        persist (vesk::database& db, const std::shared_ptr<T>& p);

        // Every object of os in turn; the failures are collected by
        // position, the others go on. shared, when not null, holds the
        // same objects to enter in the session.
        static void
        persist_all (vesk::database& db, const std::vector<T*>& os,
                     const std::vector<std::shared_ptr<T>>* shared);

        static find_entry&
        find_for (connection_type& c, std::uint64_t present);

        // Reads the columns in present of the row of id into o, and the ids
        // of its relations into r; false when there is none.
        static bool
        select_row (connection_type& c, const id_t& id, T& o, relations& r,
                    std::uint64_t present = mo::object_columns);

        typedef details::graph<T, Tr> graph;

        static void
        load_section (vesk::database& db, T& o, const vesk::section& s);

        static void
        update_section (vesk::database& db, const T& o,
                        const vesk::section& s);

        static void
        load_relations (vesk::database& db, T& o, const relations& r,
                        std::uint64_t skip = 0);

        static std::uint64_t
        no_joins () {return 0;}

        // Completes a new object read from a row: enters it in the session
        // map m first (a cycle of relations ends there), loads its
        // relations, then keeps its stored state. joined (), run once the
        // object is in the map, sets the relations read from the query's
        // row and returns their bits: those are not loaded again.
        template <class J = std::uint64_t (*) ()>
        static void
        complete (vesk::database& db, const std::shared_ptr<T>& o,
                  const relations& r, map_type* m, J&& joined = &no_joins);

        // Without a session, an object whose relations are being loaded
        // cannot be loaded again: its relations would never end.
        static void
        check_cycle (map_type* m, const id_t& id);

        static std::shared_ptr<T>
        load (vesk::database& db, const id_t& id, bool must);

        // A lazy_ptr's load: the id is an id_t.
        static std::shared_ptr<T>
        load_lazy (vesk::database& db, const void* id)
        {
          return load (db, *static_cast<const id_t*> (id), true);
        }

        static void
        reload (vesk::database& db, T& o);

        static void
        update (vesk::database& db, const T& o);

        static void
        erase (vesk::database& db, const id_t& id);

        static std::vector<std::shared_ptr<T>>
        query (vesk::database& db, const vesk::query_base& q);

        static std::size_t
        count (vesk::database& db, const vesk::query_base& q);

        static std::size_t
        erase_query (vesk::database& db, const vesk::query_base& q);
      };

      template <class T, class Tr>
      void ops<T, Tr>::
      fill (insert_entry& e, const T& o, bool auto_id)
      {
        mo::to_image (e.img, o);
        mo::bind (e.img, e.b);
        if (auto_id)
          Tr::absent (e.b[mo::id]);
      }

      template <class T, class Tr>
      typename ops<T, Tr>::insert_entry& ops<T, Tr>::
      insert_for (connection_type& c, bool auto_id)
      {
        return cached<insert_entry, Tr> (
          c, key (), kind_insert, auto_id,
          [&c, auto_id] () -> cached_statement*
          {
            return new insert_entry (c, auto_id);
          });
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      persist (connection_type& c, T& o)
      {
        bool a (auto_id (o));
        insert_entry& e (insert_for (c, a));
        fill (e, o, a);
        if (!e.st.execute ())
          throw vesk::object_already_persistent ();
        if constexpr (std::is_integral_v<id_t>)
          if (a)
            mo::id_of (o) = static_cast<id_t> (e.st.id ());
        graph::persisted (c, o);
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      persist (vesk::database& db, T& o)
      {
        persist (connection (db), o);
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      enter (map_type& m, const std::shared_ptr<T>& p)
      {
        const id_t& id (mo::id_of (*p));
        m.objects[id] = typename map_type::entry {p, mo::state_of (*p), true};
        m.written (vesk::transaction::current (), id, true);
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      persist (vesk::database& db, const std::shared_ptr<T>& p)
      {
        persist (connection (db), *p);
        if (map_type* m = session_map<T, Tr> (db))
          enter (*m, p);
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      persist_all (vesk::database& db, const std::vector<T*>& os,
                   const std::vector<std::shared_ptr<T>>* shared)
      {
        connection_type& c (connection (db));
        vesk::multiple_exceptions mex (
          typeid (vesk::object_already_persistent));

        bool any_auto (false);
        for (const T* o: os)
          any_auto = any_auto || auto_id (*o);

        if (!any_auto)
        {
          insert_entry& e (insert_for (c, false));
          e.st.execute (
            os.size (), [&e, &os] (std::size_t i) {fill (e, *os[i], false);},
            mex);
          if constexpr (graph::has_sections || graph::has_containers)
            for (std::size_t i (0); i != mex.attempted (); ++i)
              if (mex[i] == nullptr)
                graph::persisted (c, *os[i]);
        }
        else
        {
          // Each element's own statement form: with or without its id.
          std::size_t i (0);
          for (; i != os.size (); ++i)
          {
            try
            {
              persist (c, *os[i]);
            }
            catch (const vesk::recoverable& x)
            {
              mex.insert (i, x, true);
              ++i;
              break;
            }
            catch (const vesk::exception& x)
            {
              mex.insert (i, x);
            }
          }
          mex.attempted (i);
        }

        if (shared != nullptr)
          if (map_type* m = session_map<T, Tr> (db))
            for (std::size_t i (0); i != mex.attempted (); ++i)
              if (mex[i] == nullptr)
                enter (*m, (*shared)[i]);

        if (!mex.empty ())
        {
          mex.prepare ();
          throw mex;
        }
      }

      template <class T, class Tr>
      typename ops<T, Tr>::find_entry& ops<T, Tr>::
      find_for (connection_type& c, std::uint64_t present)
      {
        return cached<find_entry, Tr> (
          c, key (), kind_find, present,
          [&c, present] () -> cached_statement*
          {
            return new find_entry (c, present);
          });
      }

      template <class T, class Tr>
      bool ops<T, Tr>::
      select_row (connection_type& c, const id_t& id, T& o, relations& r,
                  std::uint64_t present)
      {
        // The entry's binding is kept as it was made or last grown.
        find_entry& e (find_for (c, present));
        id_value::set (e.id, id);
        id_value::bind (e.id, e.pb[0]);

        e.st.execute ();
        bool found (fetch_row<mo> (e.st, e.img, e.rb, present));
        e.st.free_result ();
        if (found)
        {
          mo::from_image (o, e.img, present);
          mo::relation_ids (e.img, r);
        }
        return found;
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      load_section (vesk::database& db, T& o, const vesk::section& s)
      {
        std::size_t k (graph::section_index (o, s));
        if (k == npos)
          throw vesk::section_not_in_object ();

        relations r {};
        if (!select_row (connection (db), mo::id_of (o), o, r,
                         mo::section_columns (k)))
          throw vesk::object_not_persistent ();
        s.reset (true, false, nullptr);
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      update_section (vesk::database& db, const T& o, const vesk::section& s)
      {
        std::size_t k (graph::section_index (o, s));
        if (k == npos)
          throw vesk::section_not_in_object ();
        if (!s.loaded ())
          throw vesk::section_not_loaded ();

        connection_type& c (connection (db));
        std::uint64_t present (mo::section_columns (k));
        update_entry& u (cached<update_entry, Tr> (
          c, key (), kind_update, present,
          [&c, present] () -> cached_statement*
          {
            return new update_entry (c, present);
          }));

        mo::to_image (u.img, o);
        mo::bind_update (u.img, u.b, present);
        if (u.st.execute () == 0)
          throw vesk::object_not_persistent ();
        s.reset (true, false, &vesk::transaction::current ());
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      load_relations (vesk::database& db, T& o, const relations& r,
                      std::uint64_t skip)
      {
        if constexpr (mo::has_relations)
        {
          load_guard g (key (), &mo::id_of (o));
          each<mo::n> (
            [&db, &o, &r, skip] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              typedef typename mo::template element_t<I> E;
              if ((skip & mo::bit (I)) != 0)
                return;
              if constexpr (E::kind == role::to_one)
              {
                typedef typename stored_type<E>::target U;
                typedef std::remove_cv_t<typename E::member_type> P;
                if constexpr (ready_with<U, Tr> ())
                {
                  const auto& id (details::at<I> (r));
                  if constexpr (relation_of<P>::lazy)
                  {
                    if (id)
                      (o.*mo::template member<I> ())
                        ._reset (db,
                                 std::make_shared<const id_type_t<U>> (*id),
                                 &ops<U, Tr>::load_lazy);
                    else
                      o.*mo::template member<I> () = nullptr;
                  }
                  else
                    o.*mo::template member<I> () =
                      id ? ops<U, Tr>::load (db, *id, true) : nullptr;
                }
              }
            });
        }
      }

      template <class T, class Tr>
      template <class J>
      void ops<T, Tr>::
      complete (vesk::database& db, const std::shared_ptr<T>& o,
                const relations& r, map_type* m, J&& joined)
      {
        id_t id (mo::id_of (*o));
        if (m != nullptr)
          m->objects[id] =
            typename map_type::entry {o, typename mo::state {}, false};

        if constexpr (mo::has_relations)
        {
          try
          {
            load_relations (db, *o, r, joined ());
          }
          catch (...)
          {
            if (m != nullptr)
              m->objects.erase (id);
            throw;
          }
        }

        if constexpr (graph::has_sections || graph::has_containers)
          graph::loaded (connection (db), *o);

        if (m != nullptr)
        {
          auto i (m->objects.find (id));
          if (i != m->objects.end () && i->second.object == o)
          {
            i->second.stored = mo::state_of (*o);
            i->second.known = true;
          }
        }
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      check_cycle (map_type* m, const id_t& id)
      {
        if (m != nullptr)
          return;
        for (load_frame* f (load_top ()); f != nullptr; f = f->prev)
          if (f->cls == key () && *static_cast<const id_t*> (f->id) == id)
            throw vesk::session_required ();
      }

      template <class T, class Tr>
      std::shared_ptr<T> ops<T, Tr>::
      load (vesk::database& db, const id_t& id, bool must)
      {
        connection_type& c (connection (db));
        map_type* m (session_map<T, Tr> (db));
        if (m != nullptr)
        {
          auto i (m->objects.find (id));
          if (i != m->objects.end ())
            return i->second.object;
        }
        check_cycle (m, id);

        std::shared_ptr<T> o (std::make_shared<T> ());
        relations r {};
        if (!select_row (c, id, *o, r))
        {
          if (must)
            throw vesk::object_not_persistent ();
          return nullptr;
        }
        complete (db, o, r, m);
        return o;
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      reload (vesk::database& db, T& o)
      {
        connection_type& c (connection (db));
        map_type* m (session_map<T, Tr> (db));
        relations r {};
        id_t id (mo::id_of (o));
        if (!select_row (c, id, o, r))
          throw vesk::object_not_persistent ();
        load_relations (db, o, r);
        graph::loaded (c, o);

        if (m != nullptr)
        {
          auto i (m->objects.find (id));
          if (i != m->objects.end () && i->second.object.get () == &o)
          {
            i->second.stored = mo::state_of (o);
            i->second.known = true;
          }
        }
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      update (vesk::database& db, const T& o)
      {
        connection_type& c (connection (db));
        map_type* m (session_map<T, Tr> (db));
        typename map_type::entry* e (nullptr);
        const id_t& id (mo::id_of (o));
        if (m != nullptr)
        {
          // Another instance of the session's object: what the session
          // stored no longer describes the row.
          auto i (m->objects.find (id));
          if (i != m->objects.end ())
          {
            if (i->second.object.get () == &o)
              e = &i->second;
            else
              i->second.known = false;
          }
        }

        std::uint64_t present (e != nullptr && e->known
                                 ? mo::changed (o, e->stored)
                                 : mo::all_columns);
        if constexpr (graph::has_sections)
          present |= graph::changed_sections (o);

        if (present != 0)
        {
          update_entry& u (cached<update_entry, Tr> (
            c, key (), kind_update, present,
            [&c, present] () -> cached_statement*
            {
              return new update_entry (c, present);
            }));

          mo::to_image (u.img, o);
          mo::bind_update (u.img, u.b, present);
          if (u.st.execute () == 0)
            throw vesk::object_not_persistent ();

          if constexpr (graph::has_sections)
            graph::sections_written (o, present,
                                     vesk::transaction::current ());

          if (e != nullptr)
          {
            e->stored = mo::state_of (o);
            e->known = true;
            m->written (vesk::transaction::current (), id, false);
          }
        }

        graph::updated (c, o);
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      erase (vesk::database& db, const id_t& id)
      {
        connection_type& c (connection (db));
        graph::erasing (c, id);
        erase_entry& e (cached<erase_entry, Tr> (
          c, key (), kind_erase, 0,
          [&c] () -> cached_statement* {return new erase_entry (c);}));

        id_value::set (e.id, id);
        id_value::bind (e.id, e.b[0]);
        if (e.st.execute () == 0)
          throw vesk::object_not_persistent ();

        if (map_type* m = session_map<T, Tr> (db))
          m->objects.erase (id);
      }

      // The targets of T's joined relations as a query reads them: one
      // image per joined relation, bound after T's columns.
      template <class T, class Tr>
      struct joins
      {
        typedef model<T, Tr> mo;
        typedef typename mo::bind_t bind_t;

        struct none
        {
        };

        template <std::size_t I, bool = is_joined<T, I> ()>
        struct part
        {
          typedef none image;
          typedef none row;
          static constexpr std::size_t size = 0;
        };

        template <std::size_t I>
        struct part<I, true>
        {
          typedef typename stored_type<typename mo::template element_t<I>>::target
            U;
          typedef model<U, Tr> um;
          typedef typename um::image image;
          struct row
          {
            std::shared_ptr<U> object;
            typename um::relations r {};
            bool fresh = false;
          };
          static constexpr std::size_t size = um::n;
        };

        template <class S>
        struct lists;

        template <std::size_t... I>
        struct lists<std::index_sequence<I...>>
        {
          typedef flat<std::index_sequence<I...>, typename part<I>::image...>
            image;
          typedef flat<std::index_sequence<I...>, typename part<I>::row...>
            row;
          static constexpr std::size_t size =
            (std::size_t (0) + ... + part<I>::size);
        };

        typedef lists<std::make_index_sequence<mo::n>> l;
        typedef typename l::image image;
        typedef typename l::row row;
        static constexpr std::size_t size = l::size;

        // Completing an object of class C runs no statement: it has no
        // container and no relation loaded apart (eager and not joined),
        // and the same holds for its joined targets (which have no
        // relations of their own).
        template <class C>
        static constexpr bool
        alone (bool target)
        {
          typedef desc<C> dc;
          if (dc::count (role::container) != 0)
            return false;
          bool r (true);
          each<dc::size> (
            [&r, target] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              typedef typename dc::template element_type<I> E;
              if constexpr (E::kind == role::to_one)
              {
                if (target)
                  r = false;
                else if constexpr (is_joined<C, I> ())
                  r = r && alone<typename stored_type<E>::target> (true);
                else if constexpr (!relation_of<std::remove_cv_t<
                                     typename E::member_type>>::lazy)
                  r = false;
              }
            });
          return r;
        }

        static constexpr bool completes_alone = alone<T> (false);

        // The targets' columns to b, each without its sections.
        static void
        bind (image& i, bind_t* b)
        {
          std::size_t off (0);
          each<mo::n> (
            [&i, b, &off] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              if constexpr (is_joined<T, I> ())
              {
                typedef typename part<I>::um um;
                um::bind (details::at<I> (i), b + off, um::object_columns);
                off += um::n;
              }
            });
        }

        static void
        grow (image& i)
        {
          each<mo::n> (
            [&i] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              if constexpr (is_joined<T, I> ())
                part<I>::um::grow (details::at<I> (i));
            });
        }

        // The row's targets: the session's instances, or new objects read
        // from the row (completed later: that runs statements).
        static void
        read (vesk::database& db, image& i, row& r,
              const typename mo::relations& ids)
        {
          each<mo::n> (
            [&db, &i, &r, &ids] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              if constexpr (is_joined<T, I> ())
              {
                typedef typename part<I>::U U;
                typedef typename part<I>::um um;
                const auto& id (details::at<I> (ids));
                auto& x (details::at<I> (r));
                if (!id)
                  return;
                if (object_map<U, Tr>* m = session_map<U, Tr> (db))
                {
                  auto f (m->objects.find (*id));
                  if (f != m->objects.end ())
                  {
                    x.object = f->second.object;
                    return;
                  }
                }
                x.object = std::make_shared<U> ();
                x.fresh = true;
                um::from_image (*x.object, details::at<I> (i),
                                um::object_columns);
                um::relation_ids (details::at<I> (i), x.r);
              }
            });
        }

        // Completes the row's new targets and sets them in o; the bits of
        // the relations set.
        static std::uint64_t
        complete (vesk::database& db, T& o, row& r)
        {
          std::uint64_t set (0);
          each<mo::n> (
            [&db, &o, &r, &set] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              if constexpr (is_joined<T, I> ())
              {
                typedef typename part<I>::U U;
                typedef typename part<I>::um um;
                auto& x (details::at<I> (r));
                if (x.object == nullptr)
                  return;
                if (x.fresh)
                {
                  // An earlier row may have completed the same target.
                  object_map<U, Tr>* m (session_map<U, Tr> (db));
                  bool known (false);
                  if (m != nullptr)
                  {
                    auto f (m->objects.find (um::id_of (*x.object)));
                    if (f != m->objects.end ())
                    {
                      x.object = f->second.object;
                      known = true;
                    }
                  }
                  if (!known)
                    ops<U, Tr>::complete (db, x.object, x.r, m);
                  x.fresh = false;
                }
                o.*mo::template member<I> () = x.object;
                set |= mo::bit (I);
              }
            });
          return set;
        }
      };

      template <class T, class Tr>
      std::vector<std::shared_ptr<T>> ops<T, Tr>::
      query (vesk::database& db, const vesk::query_base& q)
      {
        connection_type& c (connection (db));
        std::string text (tx::query);
        typename Tr::query_params qp;
        qp.append (text, q);

        typedef details::joins<T, Tr> jn;
        image img;
        typename jn::image jimg;
        bind_t rb[mo::n + jn::size];
        mo::bind (img, rb, mo::object_columns);
        jn::bind (jimg, rb + mo::n);
        binding_t result (rb, mo::n + jn::size);
        select_statement st (c, text, true, true, qp.param (), result);

        map_type* m (session_map<T, Tr> (db));

        // The rows first: completing the objects runs statements of its
        // own.
        struct row
        {
          std::shared_ptr<T> object;
          relations r {};
          bool fresh;
          typename jn::row joined {};
        };
        std::vector<row> rows;
        std::vector<std::shared_ptr<T>> r;

        auto next = [&st, &img, &jimg, &rb] ()
        {
          typename select_statement::result x (st.fetch ());
          while (x == select_statement::truncated)
          {
            mo::grow (img);
            mo::bind (img, rb, mo::object_columns);
            jn::grow (jimg);
            jn::bind (jimg, rb + mo::n);
            x = st.refetch ();
          }
          return x == select_statement::success;
        };

        st.execute ();
        while (next ())
        {
          id_t id;
          id_value::get (details::at<mo::id> (img), id);
          if (m != nullptr)
          {
            auto i (m->objects.find (id));
            if (i != m->objects.end ())
            {
              if constexpr (jn::completes_alone)
                r.push_back (i->second.object);
              else
                rows.push_back (
                  row {i->second.object, relations (), false, {}});
              continue;
            }
          }

          check_cycle (m, id);
          row x {std::make_shared<T> (), relations (), true, {}};
          mo::from_image (*x.object, img, mo::object_columns);
          mo::relation_ids (img, x.r);
          if constexpr (jn::size != 0)
            jn::read (db, jimg, x.joined, x.r);
          if constexpr (jn::completes_alone)
          {
            // Nothing that completing the object does runs a statement:
            // it is done while the rows are read.
            complete (db, x.object, x.r, m,
                      [&db, &x] ()
                      {
                        return jn::complete (db, *x.object, x.joined);
                      });
            r.push_back (std::move (x.object));
          }
          else
            rows.push_back (std::move (x));
        }
        st.free_result ();

        r.reserve (rows.size ());
        for (row& x: rows)
        {
          if (x.fresh)
          {
            if constexpr (jn::size != 0)
              complete (db, x.object, x.r, m,
                        [&db, &x] ()
                        {
                          return jn::complete (db, *x.object, x.joined);
                        });
            else
              complete (db, x.object, x.r, m);
          }
          r.push_back (std::move (x.object));
        }
        return r;
      }

      template <class T, class Tr>
      std::size_t ops<T, Tr>::
      count (vesk::database& db, const vesk::query_base& q)
      {
        connection_type& c (connection (db));
        std::string text (tx::count);
        typename Tr::query_params qp;
        qp.append (text, q);

        typedef typename Tr::template value<long long> count_value;
        typename count_value::image_type n {};
        bind_t rb[1];
        count_value::bind (n, rb[0]);
        binding_t result (rb, 1);

        select_statement st (c, text, true, true, qp.param (), result);
        st.execute ();
        long long r (0);
        if (st.fetch () == select_statement::success)
          count_value::get (n, r);
        st.free_result ();
        return static_cast<std::size_t> (r);
      }

      template <class T, class Tr>
      std::size_t ops<T, Tr>::
      erase_query (vesk::database& db, const vesk::query_base& q)
      {
        connection_type& c (connection (db));
        std::string text (tx::ids);
        typename Tr::query_params qp;
        qp.append (text, q);

        typename mo::id_image idi;
        bind_t rb[1];
        id_value::bind (idi, rb[0]);
        binding_t result (rb, 1);

        // The session forgets the objects whose rows go.
        map_type* m (session_map<T, Tr> (db));
        if (m != nullptr && !m->objects.empty ())
        {
          select_statement st (c, text, true, true, qp.param (), result);
          st.execute ();
          while (st.fetch () == select_statement::success)
          {
            id_t id;
            id_value::get (idi, id);
            m->objects.erase (id);
          }
          st.free_result ();
        }

        std::string sql (
          details::text_of<T, Tr, details::text_erase_all>::value.data);
        std::string ids;
        if (!q.empty ())
        {
          vesk::statement::process_select (
            ids, text.c_str (), reinterpret_cast<const void* const*> (rb),
            1, sizeof (bind_t), Tr::quote_open, Tr::quote_close, true,
            Tr::alias_with_as);
          sql = details::text_of<T, Tr, details::text_erase_in>::value.data;
          sql += ids;
          sql += ')';
        }

        // The containers' rows of those objects go first.
        graph::containers (
          [&c, &q, &ids, &qp] (auto j)
          {
            constexpr std::size_t J (decltype (j)::value);
            std::string t;
            if (q.empty ())
              t = container_text_of<T, Tr, J, container_clear_all>::value.data;
            else
            {
              t = container_text_of<T, Tr, J, container_clear_in>::value.data;
              t += ids;
              t += ')';
            }
            typename Tr::delete_statement st (c, t, *qp.param ());
            st.execute ();
          });

        typename Tr::delete_statement st (c, sql, *qp.param ());
        return st.execute ();
      }

      template <class X>
      struct is_range_type
      {
        template <class Y>
        static auto
        test (int) -> decltype (std::begin (std::declval<Y&> ()),
                                std::end (std::declval<Y&> ()),
                                std::true_type ());

        template <class>
        static std::false_type test (...);

        static constexpr bool value =
          decltype (test<X> (0))::value && !has_mapping<X>::value;
      };

      // The operations behind the public functions, for the traits Tr,
      // each behind the checks of its class.
      template <class Tr>
      struct front
      {
        template <class X>
        static void
        persist (vesk::database& db, X& x)
        {
          typedef std::remove_cv_t<X> V;
          if constexpr (is_shared_ptr<V>::value)
          {
            typedef std::remove_cv_t<typename is_shared_ptr<V>::element_type>
              T;
            if constexpr (ready_with<T, Tr> ())
              ops<T, Tr>::persist (db, x);
          }
          else if constexpr (is_range_type<V>::value)
          {
            typedef std::remove_cv_t<
              std::remove_reference_t<decltype (*std::begin (x))>>
              E;
            if constexpr (is_shared_ptr<E>::value)
            {
              typedef std::remove_cv_t<
                typename is_shared_ptr<E>::element_type>
                T;
              if constexpr (ready_with<T, Tr> ())
              {
                std::vector<std::shared_ptr<T>> shared (std::begin (x),
                                                        std::end (x));
                std::vector<T*> os;
                os.reserve (shared.size ());
                for (const auto& p: shared)
                  os.push_back (p.get ());
                ops<T, Tr>::persist_all (db, os, &shared);
              }
            }
            else if constexpr (ready_with<E, Tr> ())
            {
              std::vector<E*> os;
              for (auto& o: x)
                os.push_back (&o);
              ops<E, Tr>::persist_all (db, os, nullptr);
            }
          }
          else if constexpr (ready_with<V, Tr> ())
            ops<V, Tr>::persist (db, x);
        }

        template <class X>
        static auto&
        object (X& x)
        {
          if constexpr (is_shared_ptr<std::remove_cv_t<X>>::value)
            return *x;
          else
            return x;
        }

        template <class X>
        using object_t = std::remove_cv_t<
          std::remove_reference_t<decltype (object (std::declval<X&> ()))>>;

        template <class T, class I>
        static std::shared_ptr<T>
        load (vesk::database& db, const I& id, bool must)
        {
          if constexpr (ready_with<T, Tr> ())
            return ops<T, Tr>::load (db, id_type<T> (id), must);
          else
            return nullptr;
        }

        template <class X>
        static void
        reload (vesk::database& db, X& x)
        {
          if constexpr (ready_with<object_t<X>, Tr> ())
            ops<object_t<X>, Tr>::reload (db, object (x));
        }

        template <class X>
        static void
        update (vesk::database& db, const X& x)
        {
          if constexpr (ready_with<object_t<const X>, Tr> ())
            ops<object_t<const X>, Tr>::update (db, object (x));
        }

        template <class T>
        static constexpr bool
        has_sections ()
        {
          constexpr bool r (desc<T>::count (role::section) != 0);
          static_assert (r, "vesk::mapping: this class declares no section");
          return r;
        }

        template <class X>
        static void
        load_section (vesk::database& db, X& x, const vesk::section& s)
        {
          typedef object_t<X> T;
          if constexpr (ready_with<T, Tr> ())
            if constexpr (has_sections<T> ())
              ops<T, Tr>::load_section (db, object (x), s);
        }

        template <class X>
        static void
        update_section (vesk::database& db, const X& x,
                        const vesk::section& s)
        {
          typedef object_t<const X> T;
          if constexpr (ready_with<T, Tr> ())
            if constexpr (has_sections<T> ())
              ops<T, Tr>::update_section (db, object (x), s);
        }

        template <class X>
        static void
        erase (vesk::database& db, const X& x)
        {
          typedef object_t<const X> T;
          if constexpr (ready_with<T, Tr> ())
            ops<T, Tr>::erase (db, model<T, Tr>::id_of (object (x)));
        }

        template <class T, class I>
        static void
        erase_id (vesk::database& db, const I& id)
        {
          if constexpr (ready_with<T, Tr> ())
            ops<T, Tr>::erase (db, id_type<T> (id));
        }

        template <class T>
        static std::vector<std::shared_ptr<T>>
        query (vesk::database& db, const vesk::query_base& q)
        {
          if constexpr (ready_with<T, Tr> ())
            return ops<T, Tr>::query (db, q);
          else
            return {};
        }

        template <class T>
        static std::size_t
        count (vesk::database& db, const vesk::query_base& q)
        {
          if constexpr (ready_with<T, Tr> ())
            return ops<T, Tr>::count (db, q);
          else
            return 0;
        }

        template <class T>
        static std::size_t
        erase_query (vesk::database& db, const vesk::query_base& q)
        {
          if constexpr (ready_with<T, Tr> ())
            return ops<T, Tr>::erase_query (db, q);
          else
            return 0;
        }
      };

      // The front of DB's traits, or (after the message) of a stand-in
      // whose operations do nothing.
      template <class DB, bool = database_checks<DB>::ok>
      struct front_of
      {
        typedef front<typename traits_of<DB>::type> type;
      };

      template <class DB>
      struct front_of<DB, false>
      {
        struct type
        {
          template <class... A>
          static void persist (A&&...) {}
          template <class T, class... A>
          static std::shared_ptr<T> load (A&&...) {return nullptr;}
          template <class... A>
          static void reload (A&&...) {}
          template <class... A>
          static void update (A&&...) {}
          template <class... A>
          static void load_section (A&&...) {}
          template <class... A>
          static void update_section (A&&...) {}
          template <class... A>
          static void erase (A&&...) {}
          template <class T, class... A>
          static void erase_id (A&&...) {}
          template <class T, class... A>
          static std::vector<std::shared_ptr<T>> query (A&&...) {return {};}
          template <class T, class... A>
          static std::size_t count (A&&...) {return 0;}
          template <class T, class... A>
          static std::size_t erase_query (A&&...) {return 0;}
        };
      };

      template <class DB>
      using front_t = typename front_of<DB>::type;
    }

    // The operations. DB is the backend's database type (its traits come
    // from traits_of<DB>); each runs in the calling thread's current
    // transaction and uses its current session when there is one.

    // Inserts the object. An auto-assigned id equal to 0 is left to the
    // database and the assigned id stored in the object. A std::shared_ptr
    // also enters the current session. A range (of objects or of
    // std::shared_ptr) inserts every element, goes on past the ones that
    // fail and then throws vesk::multiple_exceptions naming each failed
    // position. vesk::object_already_persistent when the id exists.
    template <class DB, class X>
    void
    persist (DB& db, X&& x)
    {
      details::front_t<DB>::persist (db, x);
    }

    // The object with that id: from the session when it has it (no
    // statement then), else read with its relations.
    // vesk::object_not_persistent when there is none.
    template <class T, class DB, class I>
    std::shared_ptr<T>
    load (DB& db, const I& id)
    {
      return details::front_t<DB>::template load<T> (db, id, true);
    }

    // As load, but null when there is no such object.
    template <class T, class DB, class I>
    std::shared_ptr<T>
    find (DB& db, const I& id)
    {
      return details::front_t<DB>::template load<T> (db, id, false);
    }

    // Reads the object's row into it again (vesk::object_not_persistent
    // when the row is gone).
    template <class DB, class X>
    void
    reload (DB& db, X& x)
    {
      details::front_t<DB>::reload (db, x);
    }

    // Writes the object's columns: in a session, for the session's own
    // instance, only those that differ from the stored state (no statement
    // at all when none does); otherwise every column.
    // vesk::object_not_persistent when the row is gone.
    template <class DB, class X>
    void
    update (DB& db, const X& x)
    {
      details::front_t<DB>::update (db, x);
    }

    // Reads the columns of section s of the object (one of its own
    // sections: vesk::section_not_in_object otherwise) and marks the
    // section loaded and not changed. vesk::object_not_persistent when the
    // row is gone.
    template <class DB, class X>
    void
    load (DB& db, X& x, const vesk::section& s)
    {
      details::front_t<DB>::load_section (db, x, s);
    }

    // Writes the columns of section s of the object, changed or not
    // (vesk::section_not_in_object, vesk::section_not_loaded when it is
    // not loaded); a rollback of the transaction marks it changed again.
    template <class DB, class X>
    void
    update (DB& db, const X& x, const vesk::section& s)
    {
      details::front_t<DB>::update_section (db, x, s);
    }

    // Deletes the object's row, or the row with that id
    // (vesk::object_not_persistent when there is none), and takes the
    // object out of the session. The rows of its containers go first.
    template <class DB, class X>
    void
    erase (DB& db, const X& x)
    {
      details::front_t<DB>::erase (db, x);
    }

    template <class T, class DB, class I>
    void
    erase (DB& db, const I& id)
    {
      details::front_t<DB>::template erase_id<T> (db, id);
    }

    // The objects whose rows satisfy q (all of them for an empty q). A
    // native piece that begins a clause of its own (ORDER BY, LIMIT...)
    // gets no WHERE. A JOIN is kept only when q refers to its alias.
    // Objects the session has are returned as they are.
    template <class T, class DB>
    std::vector<std::shared_ptr<T>>
    query (DB& db, const vesk::query_base& q = vesk::query_base ())
    {
      return details::front_t<DB>::template query<T> (db, q);
    }

    template <class T, class DB>
    std::size_t
    count (DB& db, const vesk::query_base& q = vesk::query_base ())
    {
      return details::front_t<DB>::template count<T> (db, q);
    }

    // Deletes the rows that satisfy q and returns their number.
    template <class T, class DB>
    std::size_t
    erase_query (DB& db, const vesk::query_base& q)
    {
      return details::front_t<DB>::template erase_query<T> (db, q);
    }

    // The same operations for code that holds only a vesk::database& (a
    // data migration, say), with the traits named:
    //
    //   m::with<vesk::sqlite::mapping_traits> w (db);
    //   w.persist (b);
    //
    // The database must be one of the traits' backend.
    template <class Tr>
    class with
    {
    public:
      explicit with (vesk::database& db): db_ (db)
      {
        VESK_ASSERT (db.id () == Tr::id);
      }

      template <class X>
      void
      persist (X&& x) {details::front<Tr>::persist (db_, x);}

      template <class T, class I>
      std::shared_ptr<T>
      load (const I& id)
      {
        return details::front<Tr>::template load<T> (db_, id, true);
      }

      template <class T, class I>
      std::shared_ptr<T>
      find (const I& id)
      {
        return details::front<Tr>::template load<T> (db_, id, false);
      }

      template <class X>
      void
      reload (X& x) {details::front<Tr>::reload (db_, x);}

      template <class X>
      void
      update (const X& x) {details::front<Tr>::update (db_, x);}

      template <class X>
      void
      load (X& x, const vesk::section& s)
      {
        details::front<Tr>::load_section (db_, x, s);
      }

      template <class X>
      void
      update (const X& x, const vesk::section& s)
      {
        details::front<Tr>::update_section (db_, x, s);
      }

      template <class X>
      void
      erase (const X& x) {details::front<Tr>::erase (db_, x);}

      template <class T, class I>
      void
      erase_id (const I& id)
      {
        details::front<Tr>::template erase_id<T> (db_, id);
      }

      template <class T>
      std::vector<std::shared_ptr<T>>
      query (const vesk::query_base& q = vesk::query_base ())
      {
        return details::front<Tr>::template query<T> (db_, q);
      }

      template <class T>
      std::size_t
      count (const vesk::query_base& q = vesk::query_base ())
      {
        return details::front<Tr>::template count<T> (db_, q);
      }

      template <class T>
      std::size_t
      erase_query (const vesk::query_base& q)
      {
        return details::front<Tr>::template erase_query<T> (db_, q);
      }

    private:
      vesk::database& db_;
    };
  }
}

// The explicit instantiation of the operations on T for the traits Tr, so
// that one source file compiles them and the others only call them: in that
// source
//
//   VESK_MAPPING_INSTANTIATE (shelf::book, vesk::sqlite::mapping_traits);
//
// and after the declaration, in a header the others include,
//
//   extern VESK_MAPPING_INSTANTIATE (shelf::book,
//                                    vesk::sqlite::mapping_traits);
#define VESK_MAPPING_INSTANTIATE(T, Tr)                                        \
  template struct vesk::mapping::details::ops<T, Tr>

#endif // VESK_MAPPING_HPP
