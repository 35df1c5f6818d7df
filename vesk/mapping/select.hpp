// Projections and aggregates: chosen columns of a mapped class (and of its
// relations' targets) and aggregates over them, read into a std::tuple, a
// plain struct or one value, with a condition, GROUP BY and HAVING.
//
//   std::vector<std::tuple<std::string, long>> per_author (
//     m::select<std::tuple<std::string, long>> (
//       db, m::q<&book::author, &author::name>, m::count (),
//       m::group_by (m::q<&book::author, &author::name>),
//       m::having (m::count () > 1)));
#ifndef VESK_MAPPING_SELECT_HPP
#define VESK_MAPPING_SELECT_HPP

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vesk/database.hpp>
#include <vesk/mapping/details/front.hpp>
#include <vesk/mapping/details/result-row.hpp>
#include <vesk/mapping/order.hpp>
#include <vesk/mapping/query-columns.hpp>
#include <vesk/query.hpp>
#include <vesk/types.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      enum class aggregate_kind: unsigned char
      {
        count_rows, // count(*)
        count,      // the values that are not NULL
        count_distinct,
        sum,
        min,
        max,
        avg
      };

      // The parameter column of a HAVING comparison whose value is a V.
      template <class V>
      inline constexpr vesk::query_column<V> having_column {nullptr, ""};

      // An aggregate of the column of a V of class C (count (): of C's
      // rows, C void). In a select list it reads into the types its kind
      // allows; compared with a value it is a condition for m::having.
      template <class V, class C, aggregate_kind K>
      struct aggregate
      {
        typedef V value_type;
        typedef C class_type;
        static constexpr aggregate_kind kind = K;

        const vesk::native_column_info* column; // null for count (*)

        // Its SQL with the column quoted by the translation.
        vesk::query_base
        expression () const
        {
          static constexpr const char* opening[] = {
            "count(*)", "count(", "count(DISTINCT", "sum(", "min(", "max(",
            "avg("};
          vesk::query_base q (opening[static_cast<unsigned> (K)]);
          if (column != nullptr)
          {
            q += vesk::query_base (column);
            q += ")";
          }
          return q;
        }

        // The type of the values it is compared with: a count's an
        // integer, an average's a double, the others the column's.
        typedef std::conditional_t<
          K == aggregate_kind::count_rows || K == aggregate_kind::count ||
            K == aggregate_kind::count_distinct,
          long long,
          std::conditional_t<K == aggregate_kind::avg, double, V>>
          compared_type;
      };

      template <class C>
      using condition_of = std::conditional_t<std::is_void_v<C>, condition<>,
                                              condition<C>>;

      template <class V, class C, aggregate_kind K, class X>
      condition_of<C>
      compare_aggregate (const aggregate<V, C, K>& a, const X& x,
                         vesk::query_base::clause_part::kind_type op)
      {
        typedef typename aggregate<V, C, K>::compared_type P;
        constexpr bool lossless (
          vesk::details::converts_without_loss<P, X>::value);
        static_assert (lossless,
                       "vesk::mapping: an aggregate's comparison value must "
                       "have its type or convert to it without loss");
        vesk::query_base q (a.expression ());
        if constexpr (lossless)
        {
          std::size_t left (q.clause ().size () - 1);
          q.append_val<P> (P (x), &having_column<P>);
          q.append (op, left);
        }
        return condition_of<C> (std::move (q));
      }

#define VESK_MAPPING_AGGREGATE_COMPARISON(op, kind)                           \
  template <class V, class C, aggregate_kind K, class X>                      \
  condition_of<C>                                                             \
  operator op (const aggregate<V, C, K>& a, const X& x)                       \
  {                                                                           \
    return compare_aggregate (a, x, kind);                                    \
  }

      VESK_MAPPING_AGGREGATE_COMPARISON (==,
                                         vesk::query_base::clause_part::
                                           part_equal)
      VESK_MAPPING_AGGREGATE_COMPARISON (!=, vesk::query_kind::part_not_equal)
      VESK_MAPPING_AGGREGATE_COMPARISON (<, vesk::query_kind::part_less)
      VESK_MAPPING_AGGREGATE_COMPARISON (>, vesk::query_kind::part_greater)
      VESK_MAPPING_AGGREGATE_COMPARISON (<=,
                                         vesk::query_kind::part_less_equal)
      VESK_MAPPING_AGGREGATE_COMPARISON (>=,
                                         vesk::query_kind::part_greater_equal)

#undef VESK_MAPPING_AGGREGATE_COMPARISON

      template <class... C>
      struct group_by_clause
      {
        std::array<const vesk::native_column_info*, sizeof... (C)> columns;
      };

      template <class... C>
      struct having_clause
      {
        vesk::query_base condition;
      };

      template <class X>
      using column_class_t = typename X::class_type;
    }

    // The aggregates. count (): the rows; count (c): the values of c that
    // are not NULL; count_distinct (c): its distinct values. Read into an
    // integer type. sum (c) into an arithmetic type or vesk::decimal,
    // avg (c) into a floating-point type or vesk::decimal, min (c) and
    // max (c) into the column's type. Over no rows (or only NULLs) every
    // aggregate but the counts is NULL, as SQL says: read it into a
    // std::optional (result_mismatch otherwise).
    constexpr details::aggregate<long long, void,
                                 details::aggregate_kind::count_rows>
    count ()
    {
      return {nullptr};
    }

#define VESK_MAPPING_AGGREGATE(name, kind)                                    \
  template <class V, class C, bool Ok>                                        \
  constexpr details::aggregate<V, C, details::aggregate_kind::kind>           \
  name (const details::typed_column<V, C, Ok>& c)                             \
  {                                                                           \
    return {&c};                                                              \
  }

    VESK_MAPPING_AGGREGATE (count, count)
    VESK_MAPPING_AGGREGATE (count_distinct, count_distinct)
    VESK_MAPPING_AGGREGATE (sum, sum)
    VESK_MAPPING_AGGREGATE (min, min)
    VESK_MAPPING_AGGREGATE (max, max)
    VESK_MAPPING_AGGREGATE (avg, avg)

#undef VESK_MAPPING_AGGREGATE

    // The columns that the rows are grouped by (m::q columns).
    template <class... V, class... C, bool... Ok>
    constexpr details::group_by_clause<C...>
    group_by (const details::typed_column<V, C, Ok>&... c)
    {
      static_assert (sizeof... (C) != 0,
                     "vesk::mapping: group_by needs at least one column");
      return {{{&c...}}};
    }

    // The condition on the groups, made of aggregates compared with values
    // (m::count () > 1) and of grouped columns.
    template <class... C>
    details::having_clause<C...>
    having (const details::condition<C...>& c)
    {
      return {c};
    }

    namespace details
    {
      template <class X, class = void>
      struct has_tail: std::false_type
      {
      };

      // A clause of another vocabulary (ordering, limits) that follows
      // HAVING: it gives its text and parameters as tail ().
      template <class X>
      struct has_tail<X, std::void_t<decltype (std::declval<const X&> ()
                                                 .tail ())>>
          : std::true_type
      {
      };

      template <class X>
      struct select_part
      {
        static constexpr bool expression = false;
        static constexpr bool clause = has_tail<X>::value;
        typedef std::tuple<> classes;
      };

      template <class V, class C, bool Ok>
      struct select_part<typed_column<V, C, Ok>>
      {
        static constexpr bool expression = true;
        static constexpr bool clause = false;
        static constexpr bool ok = Ok;
        typedef V natural;
        typedef std::tuple<C> classes;
      };

      template <class V, class C, bool Ok>
      struct select_part<joined_column<V, C, Ok>>
          : select_part<typed_column<V, C, Ok>>
      {
      };

      template <class V, class C, aggregate_kind K>
      struct select_part<aggregate<V, C, K>>
      {
        static constexpr bool expression = true;
        static constexpr bool clause = false;
        static constexpr bool ok = true;
        typedef std::conditional_t<
          K == aggregate_kind::min || K == aggregate_kind::max, V,
          std::conditional_t<
            K == aggregate_kind::avg, double,
            std::conditional_t<
              K == aggregate_kind::sum && !std::is_integral_v<V>, V,
              long long>>>
          natural;
        typedef std::conditional_t<std::is_void_v<C>, std::tuple<>,
                                   std::tuple<C>>
          classes;
      };

      template <class... C>
      struct select_part<condition<C...>>
      {
        static constexpr bool expression = false;
        static constexpr bool clause = true;
        typedef std::tuple<C...> classes;
      };

      template <>
      struct select_part<vesk::query_base>
      {
        static constexpr bool expression = false;
        static constexpr bool clause = true;
        typedef std::tuple<> classes;
      };

      // An order, a limit and an offset follow HAVING (a keyset page is
      // for queries of objects).
      template <class... Terms>
      struct select_part<ordering<Terms...>>
      {
        static constexpr bool expression = false;
        static constexpr bool clause = true;
        typedef std::tuple<> classes;
      };

      template <>
      struct select_part<row_limit>: select_part<ordering<>>
      {
      };

      template <>
      struct select_part<row_offset>: select_part<ordering<>>
      {
      };

      template <class... C>
      struct select_part<group_by_clause<C...>>
      {
        static constexpr bool expression = false;
        static constexpr bool clause = true;
        typedef std::tuple<C...> classes;
      };

      template <class... C>
      struct select_part<having_clause<C...>>
      {
        static constexpr bool expression = false;
        static constexpr bool clause = true;
        typedef std::tuple<C...> classes;
      };

      template <class X>
      struct is_aggregate_type: std::false_type
      {
      };

      template <class V, class C, aggregate_kind K>
      struct is_aggregate_type<aggregate<V, C, K>>: std::true_type
      {
      };

      template <class X>
      constexpr bool is_aggregate_v = is_aggregate_type<X>::value;

      template <class V>
      struct is_text_enum: std::false_type
      {
      };

      template <class E>
      struct is_text_enum<vesk::text_enum<E>>: std::true_type
      {
      };

      // Whether element E (of a result tuple) reads the expression X.
      template <class X, class E>
      constexpr bool
      element_reads ()
      {
        typedef typename is_optional<E>::value_type W;
        typedef select_part<X> part;
        if constexpr (!part::expression)
          return false;
        else if constexpr (is_aggregate_v<X>)
        {
          constexpr aggregate_kind K (X::kind);
          if constexpr (K == aggregate_kind::min || K == aggregate_kind::max)
            return std::is_same_v<W, typename X::value_type>;
          else if constexpr (K == aggregate_kind::avg)
            return std::is_floating_point_v<W> ||
                   std::is_same_v<W, vesk::decimal>;
          else if constexpr (K == aggregate_kind::sum)
            return (std::is_arithmetic_v<W> && !std::is_same_v<W, bool>) ||
                   std::is_same_v<W, vesk::decimal>;
          else
            return std::is_integral_v<W> && !std::is_same_v<W, bool>;
        }
        else if constexpr (is_text_enum<typename part::natural>::value)
          return false; // a column .as_text () is not selected yet
        else
          return std::is_same_v<W, typename part::natural>;
      }

      // What a select reads into: a std::tuple, a plain struct (its members
      // in the columns' order) or one value.
      template <class R>
      struct result_kind
      {
        static constexpr bool tuple = false;
        static constexpr bool plain =
          std::is_class_v<R> && std::is_aggregate_v<R> &&
          !is_optional<R>::value;
      };

      template <class... E>
      struct result_kind<std::tuple<E...>>
      {
        static constexpr bool tuple = true;
        static constexpr bool plain = false;
      };

      template <class R, class... X>
      struct result_types
      {
        typedef std::tuple<R> type;
      };

      template <class... E, class... X>
      struct result_types<std::tuple<E...>, X...>
      {
        typedef std::tuple<E...> type;
      };

      template <class R, class... X>
      using read_tuple_t = std::conditional_t<
        result_kind<R>::plain,
        std::tuple<std::optional<typename select_part<X>::natural>...>,
        typename result_types<R, X...>::type>;

      template <class L>
      struct first_class
      {
        typedef void type;
      };

      template <class C0, class... C>
      struct first_class<std::tuple<C0, C...>>
      {
        typedef C0 type;
      };

      template <class... L>
      using classes_t = decltype (std::tuple_cat (std::declval<L> ()...));

      template <class T, class L>
      struct classes_check;

      template <class T, class... C>
      struct classes_check<T, std::tuple<C...>>
      {
        static constexpr bool
        ok ()
        {
          return check_condition<T, C...> ();
        }
      };
    }
  }
}

#include <vesk/mapping/details/select-engine.hpp>

namespace vesk
{
  namespace mapping
  {
    // The rows of R read from a SELECT of the expressions among a (m::q
    // columns, through a relation too, and aggregates), in their order,
    // with the clauses among them: a condition (WHERE), m::group_by,
    // m::having, m::order_by, m::limit and m::offset (<vesk/mapping/
    // order.hpp>; the order's columns too are T's or its relations'), in
    // any order, then in their order the clauses of other vocabularies:
    // objects with a member tail () that gives their text and parameters
    // as a vesk::query_base. R is a std::tuple with one element per
    // expression (a column's type or a std::optional of it; an aggregate's
    // as its function says), a plain struct whose members take the
    // expressions in order, or one value for one expression. The rows are
    // those of T, the class of the first column named, or of the class
    // given (m::select<R, T>, needed when only count () is selected). A
    // column through a relation keeps its JOIN. Prepared once per
    // connection for each select list and structure of condition, like
    // m::query. Runs in the calling thread's current transaction.
    template <class R, class T = void, class DB, class... A>
    std::vector<R>
    select (DB& db, const A&... a)
    {
      typedef details::classes_t<
        typename details::select_part<details::clause_type_t<A>>::classes...>
        classes;
      typedef std::conditional_t<std::is_void_v<T>,
                                 typename details::first_class<classes>::type,
                                 T>
        root;
      if constexpr (details::select_checks<R, root, DB,
                                           details::clause_type_t<A>...> ())
        return details::select_ops<R, root,
                                   typename traits_of<DB>::type>::run (db,
                                                                       a...);
      else
        return {};
    }
  }
}

#endif // VESK_MAPPING_SELECT_HPP
