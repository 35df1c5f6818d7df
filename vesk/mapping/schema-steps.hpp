// The vocabulary of a schema description: classes<...>, the actions of a
// migration step (add_column, add_table, add_container, add_index,
// drop_column, drop_index, sql), the step and the data steps.
//
//   case 2: s.pre (m::add_column (&book::description)); break;
#ifndef VESK_MAPPING_SCHEMA_STEPS_HPP
#define VESK_MAPPING_SCHEMA_STEPS_HPP

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <vesk/database.hpp>
#include <vesk/mapping/description.hpp>
#include <vesk/schema-catalog.hpp>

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

      // The element of C that member m maps, a stored column.
      template <class C, class M>
      std::size_t
      stored_column (M C::*m)
      {
        static_assert (has_mapping<C>::value,
                       "vesk::mapping: this class has no mapping; declare "
                       "constexpr auto vesk_mapping (const T*) in its "
                       "namespace");
        std::size_t column (npos);
        if constexpr (has_mapping<C>::value)
        {
          column = member_index<C> (m);
          VESK_ASSERT (column != npos); // a stored column of C
        }
        return column;
      }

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
        sql,
        add_index,
        drop_index
      };

      kind_type kind;
      const void* cls;   // add_column, add_table, add_container: the class
      std::size_t index; // add_column, add_index: the element;
                         // add_container: the container
      std::string table; // drop_column
      std::string text;  // drop_column: the column; sql: the statement;
                         // add_index (empty: the element's own),
                         // drop_index: the index
    };

    // The column that member m maps, added to its class's table with the
    // type, NULL, default and check of its declaration. A table that has
    // rows takes a NOT NULL column only with a default. The column's own
    // index (a relation's, a unique column's) is a step of its own,
    // add_index (m).
    template <class C, class M>
    action
    add_column (M C::*m)
    {
      typedef details::relation_of<std::remove_cv_t<M>> relation;
      if constexpr (relation::ok)
        static_assert (details::desc<typename relation::target>::id_count == 1,
                       "vesk::mapping: m::add_column adds one column; a "
                       "relation to a class with a composite id comes with "
                       "its table (m::add_table)");
      std::size_t column (details::stored_column (m));
      if constexpr (details::has_mapping<C>::value)
        VESK_ASSERT (details::desc<C>::types::roles[column] !=
                     role::id); // not an id column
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

    // The index named name that T's declaration has (m::index), or that it
    // derives ("<table>_<column>_idx" of a relation, "<table>_<column>_key"
    // of a unique column or a composite unique constraint). A unique index
    // on a table that has rows takes its rows' values as they are: a
    // duplicate fails the step.
    template <class T>
    action
    add_index (std::string name)
    {
      static_assert (details::has_mapping<T>::value,
                     "vesk::mapping: this class has no mapping; declare "
                     "constexpr auto vesk_mapping (const T*) in its "
                     "namespace");
      return action {action::add_index, &details::schema_class_key<T>,
                     details::npos, std::string (), std::move (name)};
    }

    // The index of the column that member m maps: a relation's, or a
    // unique column's. add_column adds a column without it, so that a
    // post half can add it once the data migration has filled the column.
    template <class C, class M>
    action
    add_index (M C::*m)
    {
      return action {action::add_index, &details::schema_class_key<C>,
                     details::stored_column (m), std::string (),
                     std::string ()};
    }

    // An index that no declaration has any more.
    inline action
    drop_index (std::string name)
    {
      return action {action::drop_index, nullptr, 0, std::string (),
                     std::move (name)};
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
  }
}

#endif // VESK_MAPPING_SCHEMA_STEPS_HPP
