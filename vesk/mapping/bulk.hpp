// Changes of rows by condition, without their objects: m::update_query with
// the assignments of m::set (m::erase_query is in operations.hpp).
//
//   std::size_t n (m::update_query<loan> (
//     db, m::set (m::q<&loan::closed>, true), m::q<&loan::due> < today));
#ifndef VESK_MAPPING_BULK_HPP
#define VESK_MAPPING_BULK_HPP

#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <vesk/mapping/details/bulk-update.hpp>
#include <vesk/mapping/details/front.hpp>
#include <vesk/mapping/query-columns.hpp>
#include <vesk/query.hpp>

namespace vesk
{
  namespace mapping
  {
    // The assignment of value to a column of the class's own table, for
    // m::update_query: the value has the column's type or converts to it
    // without loss (checked as a condition's value is); std::nullopt or an
    // empty std::optional writes NULL. The value is copied, and bound as a
    // parameter when the update runs. The id and the m::version column are
    // not assigned (the update increments the version itself).
    template <class V, class C, bool Ok, class X>
    details::assignment<C>
    set (const details::typed_column<V, C, Ok>& column, const X& value)
    {
      vesk::query_base v;
      if constexpr (std::is_same_v<X, std::nullopt_t>)
        v.append_val<std::optional<V>> (
          std::nullopt, &details::optional_column<V>);
      else if constexpr (details::is_optional<X>::value)
      {
        typedef typename details::is_optional<X>::value_type W;
        constexpr bool lossless (
          vesk::details::converts_without_loss<V, W>::value);
        static_assert (lossless,
                       "vesk::mapping: m::set's value must have the "
                       "column's type or convert to it without loss");
        if constexpr (lossless)
          v.append_val<std::optional<V>> (
            value ? std::optional<V> (V (*value)) : std::nullopt,
            &details::optional_column<V>);
      }
      else
      {
        constexpr bool lossless (
          vesk::details::converts_without_loss<V, X>::value);
        static_assert (lossless,
                       "vesk::mapping: m::set's value must have the "
                       "column's type or convert to it without loss");
        if constexpr (lossless)
          v.append_val<V> (V (value), &column);
      }
      return {{column.column, std::move (v)}};
    }

    // A column reached through a relation is another table's.
    template <class V, class C, bool Ok, class X>
    details::assignment<C>
    set (const details::joined_column<V, C, Ok>&, const X&)
    {
      static_assert (!Ok, "vesk::mapping: m::set assigns a column of the "
                          "class's own table, not one reached through a "
                          "relation");
      return {};
    }

    namespace details
    {
      template <class X>
      struct assignment_class
      {
        static constexpr bool value = false;
      };

      template <class C>
      struct assignment_class<assignment<C>>
      {
        static constexpr bool value = true;
        typedef C type;
      };

      template <class T, class... A>
      constexpr bool
      check_assignments ()
      {
        constexpr bool sets ((assignment_class<A>::value && ...));
        static_assert (sets, "vesk::mapping: m::update_query takes one "
                             "m::set or more, then the condition");
        if constexpr (sets)
        {
          constexpr bool own (
            (std::is_base_of_v<typename assignment_class<A>::type, T> &&
             ...));
          static_assert (own, "vesk::mapping: m::set assigns a column of "
                              "another class than the update's");
          return own;
        }
        else
          return false;
      }

      template <class X>
      struct condition_classes
      {
        static constexpr bool value = std::is_base_of_v<vesk::query_base, X>;

        template <class T>
        static constexpr bool
        check () {return true;}
      };

      template <class... C>
      struct condition_classes<condition<C...>>
      {
        static constexpr bool value = true;

        template <class T>
        static constexpr bool
        check () {return check_condition<T, C...> ();}
      };

      template <class T, class DB, class Tuple, std::size_t... I>
      std::size_t
      update_query (DB& db, const Tuple& a, std::index_sequence<I...>)
      {
        typedef std::tuple_element_t<sizeof... (I), Tuple> Q;
        typedef std::remove_cv_t<std::remove_reference_t<Q>> Condition;
        constexpr bool condition (condition_classes<Condition>::value);
        static_assert (condition, "vesk::mapping: m::update_query takes one "
                                  "m::set or more, then the condition");
        if constexpr (condition)
        {
          if constexpr (
            check_assignments<
              T, std::remove_cv_t<std::remove_reference_t<
                   std::tuple_element_t<I, Tuple>>>...> () &&
            condition_classes<Condition>::template check<T> () &&
            ready<T, DB> ())
          {
            const set_value* sets[] = {&std::get<I> (a)...};
            return update_rows<T, typename traits_of<DB>::type> (
              db, sets, sizeof... (I),
              static_cast<const vesk::query_base&> (
                std::get<sizeof... (I)> (a)));
          }
        }
        return 0;
      }
    }

    // Sets the columns of the assignments (m::set, one or more) in every
    // row of T that satisfies the condition, the last argument (an m::q
    // condition, checked as m::query checks it, or a vesk::query_base;
    // an empty one is every row), in one UPDATE, and returns the number of
    // rows changed. A class with an m::version has its version
    // incremented in those rows, so that an object read before fails its
    // next update or erase with vesk::object_changed.
    //
    // Objects already held are not changed: every object of T that the
    // current session holds is marked stale, and its next load, find or
    // query reads its row again into the same instance (an update of it
    // before that writes its members as they are, over the change).
    template <class T, class DB, class... A>
    std::size_t
    update_query (DB& db, const A&... a)
    {
      constexpr bool some (sizeof... (A) >= 2);
      static_assert (some, "vesk::mapping: m::update_query takes one m::set "
                           "or more, then the condition");
      if constexpr (some)
        return details::update_query<T> (
          db, std::forward_as_tuple (a...),
          std::make_index_sequence<sizeof... (A) - 1> ());
      else
        return 0;
    }
  }
}

#endif // VESK_MAPPING_BULK_HPP
