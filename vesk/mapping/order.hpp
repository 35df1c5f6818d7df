// Order and pages of a query: m::order_by, m::limit, m::offset and the
// keyset page m::keyset, given to m::query after its condition.
//
//   auto by = m::order_by (m::q<&book::year>.desc (), m::q<&book::id>);
//   m::query<book> (db, m::q<&book::loans> > 0, by, m::limit (20));
//   m::query<book> (db, m::keyset (by, last->year, last->id), m::limit (20));
#ifndef VESK_MAPPING_ORDER_HPP
#define VESK_MAPPING_ORDER_HPP

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <vesk/details/assert.hpp>
#include <vesk/mapping/details/order-term.hpp>
#include <vesk/mapping/operations.hpp>
#include <vesk/mapping/query-columns.hpp>
#include <vesk/query.hpp>

namespace vesk
{
  namespace mapping
  {
    // The parts of a page. Each is a value that refers to m::q's column
    // constants and owns copies of its values; a part may be kept and used
    // for any number of queries.
    namespace details
    {
      // A term of m::order_by: an order_term as it is, a column ascending.
      template <class X>
      struct term_of
      {
        static constexpr bool value = false;
      };

      template <class V, class C, bool Ok>
      struct term_of<order_term<V, C, Ok>>
      {
        static constexpr bool value = true;
        typedef order_term<V, C, Ok> type;

        static constexpr type
        make (const type& t) {return t;}
      };

      template <class V, class C, bool Ok>
      struct term_of<typed_column<V, C, Ok>>
      {
        static constexpr bool value = true;
        typedef order_term<V, C, Ok> type;

        static constexpr type
        make (const typed_column<V, C, Ok>& c) {return c.asc ();}
      };

      template <class V, class C, bool Ok>
      struct term_of<joined_column<V, C, Ok>>: term_of<typed_column<V, C, Ok>>
      {
      };

      // The order of a query, its terms in their significance.
      template <class... Terms>
      struct ordering
      {
        std::tuple<Terms...> terms;
      };

      // The rows after a key in an order: the order, and the key's value
      // for each of its terms.
      template <class... Terms>
      struct keyset_page
      {
        ordering<Terms...> order;
        std::tuple<typename Terms::value_type...> key;
      };

      struct row_limit
      {
        long long rows;
      };

      struct row_offset
      {
        long long rows;
      };

      // The column of the limit's and the offset's parameters: their
      // conversion; no text names it.
      inline constexpr vesk::query_column<long long> page_column ("");

      template <class X>
      struct page_part_kind
      {
        static constexpr int value = 0; // not a page part
      };

      template <class... Terms>
      struct page_part_kind<ordering<Terms...>>
      {
        static constexpr int value = 1;
      };

      template <class... Terms>
      struct page_part_kind<keyset_page<Terms...>>
      {
        static constexpr int value = 1;
      };

      template <>
      struct page_part_kind<row_limit>
      {
        static constexpr int value = 2;
      };

      template <>
      struct page_part_kind<row_offset>
      {
        static constexpr int value = 3;
      };

      // Whether X is a part of a page (an order, a keyset, a limit, an
      // offset): what a query takes after its condition.
      template <class X>
      struct is_page_part: std::bool_constant<page_part_kind<X>::value != 0>
      {
      };

      template <class T, class Term>
      constexpr bool
      term_of_class ()
      {
        return !Term::ok ||
               std::is_base_of_v<typename Term::class_type, T>;
      }

      template <class T, class... Terms>
      constexpr bool
      order_of_class (const ordering<Terms...>*)
      {
        return (term_of_class<T, Terms> () && ...);
      }

      template <class T, class... Terms>
      constexpr bool
      order_of_class (const keyset_page<Terms...>*)
      {
        return (term_of_class<T, Terms> () && ...);
      }

      template <class T>
      constexpr bool
      order_of_class (const void*)
      {
        return true;
      }

      // Whether a query of T may take the parts P...: each a page part, at
      // most one of each kind (an order or a keyset, a limit, an offset),
      // every order's column T's own or reached through one of its
      // relations. A query of another form (a projection, say) checks its
      // parts with the same function and writes them with paged ().
      template <class T, class... P>
      constexpr bool
      check_page ()
      {
        constexpr bool parts ((is_page_part<P>::value && ...));
        static_assert (parts, "vesk::mapping: a query takes after its "
                              "condition only m::order_by, m::keyset, "
                              "m::limit and m::offset");
        constexpr bool once (
          ((page_part_kind<P>::value == 1) + ... + 0) <= 1 &&
          ((page_part_kind<P>::value == 2) + ... + 0) <= 1 &&
          ((page_part_kind<P>::value == 3) + ... + 0) <= 1);
        static_assert (!parts || once,
                       "vesk::mapping: a query takes at most one order "
                       "(m::order_by or m::keyset), one m::limit and one "
                       "m::offset");
        constexpr bool own (
          (order_of_class<T> (static_cast<const P*> (nullptr)) && ...));
        static_assert (own, "vesk::mapping: m::order_by names a column of "
                            "another class than the query's; reach it "
                            "through a relation: m::q<&T::relation, "
                            "&U::member>");
        return parts && once && own;
      }

      typedef vesk::query_base::clause_part part;

      // q followed by the column c (a part_concat, when q is not empty).
      inline void
      concat_column (vesk::query_base& q, const vesk::native_column_info* c)
      {
        std::size_t left (q.clause ().size ());
        q.append (c);
        if (left != 0)
          q.append (part::part_concat, left - 1);
      }

      // The ORDER BY clause of o after q: each term's column, then DESC,
      // NULLS FIRST or NULLS LAST where asked.
      template <class... Terms>
      void
      append_order (vesk::query_base& q, const ordering<Terms...>& o)
      {
        q += "ORDER BY";
        std::size_t left (sizeof... (Terms));
        auto term = [&q, &left] (const auto& t)
        {
          concat_column (
            q, static_cast<const vesk::native_column_info*> (t.column));
          const char* s[2][3] = {
            {"", "NULLS FIRST", "NULLS LAST"},
            {"DESC", "DESC NULLS FIRST", "DESC NULLS LAST"}};
          std::string x (s[t.descending][static_cast<int> (t.nulls)]);
          if (--left != 0)
            x += ',';
          q += x;
        };
        std::apply ([&term] (const auto&... t) {(term (t), ...);}, o.terms);
      }

      template <class... Terms>
      void
      append_order (vesk::query_base& q, const keyset_page<Terms...>& k)
      {
        append_order (q, k.order);
      }

      template <class X>
      void
      append_order (vesk::query_base&, const X&)
      {
      }

      // q AND the condition that a row's key comes after the key of k in
      // the terms from I on: term I beyond its value, or equal to it and
      // the rest after, written term I at or beyond its value AND (term I
      // beyond it OR the rest after), so that an index on the first
      // column bounds the search. In the encoding of the comparisons of
      // query columns: the column, its value, the comparison.
      template <std::size_t I, class... Terms>
      void
      append_after (vesk::query_base& q, const keyset_page<Terms...>& k)
      {
        const auto& t (std::get<I> (k.order.terms));
        typedef typename std::tuple_element_t<I, std::tuple<Terms...>>::
          value_type V;
        const vesk::native_column_info* c (t.column);
        auto compare = [&q, &k, c] (part::kind_type op)
        {
          std::size_t at (q.clause ().size ());
          q.append (c);
          q.template append_val<V> (std::get<I> (k.key), c);
          q.append (op, at);
        };
        part::kind_type beyond (t.descending ? vesk::query_kind::part_less
                                             : vesk::query_kind::part_greater);
        if constexpr (I + 1 == sizeof... (Terms))
          compare (beyond);
        else
        {
          compare (t.descending ? vesk::query_kind::part_less_equal
                                : vesk::query_kind::part_greater_equal);
          std::size_t at (q.clause ().size () - 1);
          compare (beyond);
          std::size_t strict (q.clause ().size () - 1);
          append_after<I + 1> (q, k);
          q.append (part::part_or, strict);
          q.append (part::part_and, at);
        }
      }

      template <class... Terms>
      void
      append_keyset (vesk::query_base& q, const keyset_page<Terms...>& k)
      {
        std::size_t left (q.clause ().size ());
        append_after<0> (q, k);
        if (left != 0)
          q.append (part::part_and, left - 1);
      }

      template <class X>
      void
      append_keyset (vesk::query_base&, const X&)
      {
      }

      template <class X>
      const long long*
      count_of (const X&, int)
      {
        return nullptr;
      }

      inline const long long*
      count_of (const row_limit& l, int kind)
      {
        return kind == 2 ? &l.rows : nullptr;
      }

      inline const long long*
      count_of (const row_offset& o, int kind)
      {
        return kind == 3 ? &o.rows : nullptr;
      }

      inline void
      append_count (vesk::query_base& q, const char* clause, long long n)
      {
        q += clause;
        std::size_t left (q.clause ().size () - 1);
        q.append_val<long long> (n, &page_column);
        q.append (part::part_concat, left);
      }

      // The condition q followed by the clauses of the parts: a keyset's
      // condition joined to q by AND, then ORDER BY, LIMIT and OFFSET, the
      // counts as parameters. An offset without a limit has the largest
      // limit, which both dialects take (SQLite has no OFFSET alone).
      // Conditions of one structure with parts of one structure (one
      // order, a limit or not, an offset or not) have one structure, so
      // that the layer's statement of a page is prepared once and each
      // further page only binds its values.
      template <class... P>
      vesk::query_base
      paged (const vesk::query_base& q, const P&... parts)
      {
        vesk::query_base r (q);
        (append_keyset (r, parts), ...);
        (append_order (r, parts), ...);
        const long long* limit (nullptr);
        const long long* offset (nullptr);
        ((limit = limit != nullptr ? limit : count_of (parts, 2)), ...);
        ((offset = offset != nullptr ? offset : count_of (parts, 3)), ...);
        if (limit != nullptr || offset != nullptr)
          append_count (r, "LIMIT",
                        limit != nullptr
                          ? *limit
                          : std::numeric_limits<long long>::max ());
        if (offset != nullptr)
          append_count (r, "OFFSET", *offset);
        return r;
      }

      // The value of a key for a term on a column of type V: of that type,
      // or converted to it without loss (checked as a condition's value).
      template <class V, class K>
      V
      key_value (const K& k)
      {
        constexpr bool lossless (
          vesk::details::converts_without_loss<V, K>::value);
        static_assert (lossless,
                       "vesk::mapping: a condition's value must have the "
                       "column's type or convert to it without loss");
        if constexpr (lossless)
          return V (k);
        else
          return V ();
      }
    }

    // The order of a query's rows: its terms in their significance, each
    // m::q<...> (ascending), m::q<...>.asc () or m::q<...>.desc (), then
    // .nulls_first () or .nulls_last () where the rows whose value is NULL
    // must go first or last (each database has its own default: SQLite
    // puts them first in ascending order, PostgreSQL last). A column of a
    // relation's target (m::q<&book::author, &author::name>) keeps the
    // relation's JOIN in the query.
    template <class... X>
    constexpr details::ordering<typename details::term_of<X>::type...>
    order_by (const X&... terms)
    {
      static_assert (sizeof... (X) != 0,
                     "vesk::mapping: m::order_by takes at least one column");
      return {std::make_tuple (details::term_of<X>::make (terms)...)};
    }

    // At most n rows, and the first n rows skipped: bound as parameters,
    // so that every page of one query runs the same prepared statement.
    // Without an order the rows, and so the pages, are in no defined
    // order.
    inline details::row_limit
    limit (long long n)
    {
      VESK_ASSERT (n >= 0);
      return {n};
    }

    inline details::row_offset
    offset (long long n)
    {
      VESK_ASSERT (n >= 0);
      return {n};
    }

    // The rows that come after the key (one value per term of the order,
    // typically the last row of the previous page) in the order by,
    // sorted by it: the next page of an endless list. Unlike an offset it
    // neither skips nor repeats a row when rows are inserted or erased
    // before the key meanwhile, and it costs the same on every page (an
    // index on the order's columns is searched from the key, not counted
    // from the start). The order must tell every two rows apart: end it
    // with the id (or a unique key). The key's columns hold no NULL (a
    // NULL is never after a key). Each value has its term's type or
    // converts to it without loss, checked as in a condition.
    template <class... Terms, class... K>
    details::keyset_page<Terms...>
    keyset (const details::ordering<Terms...>& by, const K&... key)
    {
      constexpr bool n (sizeof... (K) == sizeof... (Terms));
      static_assert (n, "vesk::mapping: m::keyset takes one value per term "
                        "of its order: the last row's key");
      if constexpr (n)
        return {by, std::tuple<typename Terms::value_type...> (
                      details::key_value<typename Terms::value_type> (
                        key)...)};
      else
        return {by, {}};
    }

    // The rows of T that satisfy q, ordered and paged by the parts (an
    // order or a keyset, a limit, an offset, in any order), as m::query
    // returns them:
    //
    //   m::query<book> (db, m::q<&book::year> > 1950,
    //                   m::order_by (m::q<&book::year>.desc (),
    //                                m::q<&book::id>),
    //                   m::limit (20), m::offset (40));
    template <class T, class DB, class... C, class P, class... Ps>
    std::enable_if_t<details::is_page_part<P>::value,
                     std::vector<std::shared_ptr<T>>>
    query (DB& db, const details::condition<C...>& q, const P& part,
           const Ps&... parts)
    {
      if constexpr (details::check_condition<T, C...> () &&
                    details::check_page<T, P, Ps...> ())
        return details::front_t<DB>::template query<T> (
          db, details::paged (q, part, parts...));
      else
        return {};
    }

    template <class T, class DB, class P, class... Ps>
    std::enable_if_t<details::is_page_part<P>::value,
                     std::vector<std::shared_ptr<T>>>
    query (DB& db, const vesk::query_base& q, const P& part,
           const Ps&... parts)
    {
      if constexpr (details::check_page<T, P, Ps...> ())
        return details::front_t<DB>::template query<T> (
          db, details::paged (q, part, parts...));
      else
        return {};
    }

    // Every row of T, ordered and paged.
    template <class T, class DB, class P, class... Ps>
    std::enable_if_t<details::is_page_part<P>::value,
                     std::vector<std::shared_ptr<T>>>
    query (DB& db, const P& part, const Ps&... parts)
    {
      return mapping::query<T> (db, vesk::query_base (), part, parts...);
    }
  }
}

#endif // VESK_MAPPING_ORDER_HPP
