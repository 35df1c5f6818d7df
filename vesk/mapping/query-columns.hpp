// Typed query columns: m::q<&book::year>, and through a relation's JOIN
// m::q<&book::author, &author::name>.
//
//   m::query<book> (db, m::q<&book::year> > 2000);
#ifndef VESK_MAPPING_QUERY_COLUMNS_HPP
#define VESK_MAPPING_QUERY_COLUMNS_HPP

#include <cstddef>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <vesk/mapping/details/order-term.hpp>
#include <vesk/mapping/texts.hpp>
#include <vesk/query.hpp>

namespace vesk
{
  namespace mapping
  {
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

      // A relation to a composite id: its first column, whose NULL is the
      // relation's.
      template <std::size_t K, std::size_t N, class C, class M>
      struct column_value_type<relation_part<K, N, to_one_element<C, M>>>
      {
        typedef std::tuple_element_t<
          K, id_type_t<typename relation_of<std::remove_cv_t<M>>::target>>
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

      template <class C, std::size_t I, bool Ok, class V>
      struct query_value_type
      {
        typedef value_type_t<C, I, V> type;
      };

      template <class C, std::size_t I, class V>
      struct query_value_type<C, I, false, V>
      {
        typedef V type;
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

        // The value type of its query column: the member's, or
        // vesk::text_enum of it for a column declared .as_text ().
        typedef typename query_value_type<
          class_type, index, ok,
          typename column_value_type<element>::type>::type value_type;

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

      // A condition on columns of the classes C...: what comparisons of
      // m::q columns give, the classes in its type so that a query checks
      // that the condition is about its own class (check_condition). Used
      // as a vesk::query_base, it is one.
      template <class... C>
      struct condition: vesk::query_base
      {
        condition () = default;
        explicit condition (vesk::query_base q)
            : vesk::query_base (std::move (q))
        {
        }
      };

      // The column that m::q<Path...> names, of the path's first class C:
      // a vesk::query_column<V> whose comparisons check their operand and
      // give a condition<C>. Ok false: the path is a mistake already
      // reported, and the comparisons report nothing more.
      template <class V, class C, bool Ok = true>
      struct typed_column: vesk::query_column<V>
      {
        typedef C class_type;
        static constexpr bool ok = Ok;

        using vesk::query_column<V>::query_column;

        // The column as a term of m::order_by (<vesk/mapping/order.hpp>),
        // ascending or descending; the term refers to this column object.
        constexpr order_term<V, C, Ok>
        asc () const {return {this, false, nulls_order::unspecified};}

        constexpr order_term<V, C, Ok>
        desc () const {return {this, true, nulls_order::unspecified};}
      };

      // A column of a relation's target, reached through the relation's
      // JOIN: compared and ordered by like any other, but not one that a
      // change of T's own rows (m::set) may assign.
      template <class V, class C, bool Ok = true>
      struct joined_column: typed_column<V, C, Ok>
      {
        using typed_column<V, C, Ok>::typed_column;
      };

      template <class X>
      struct column_class
      {
        typedef condition<> type;
      };

      template <class V, class C, bool Ok>
      struct column_class<typed_column<V, C, Ok>>
      {
        typedef condition<C> type;
      };

      template <class V, class C, bool Ok>
      struct column_class<joined_column<V, C, Ok>>
      {
        typedef condition<C> type;
      };

      template <class... A, class... B>
      condition<A..., B...>
      join (condition<A...>, condition<B...>);

      // The reference parameters the core takes for a column of type V.
      template <class V, class X>
      struct reference_for: std::false_type
      {
      };

      template <class V>
      struct reference_for<V, vesk::ref_wrapper<V>>: std::true_type
      {
      };

      template <class V>
      struct reference_for<V, std::reference_wrapper<V>>: std::true_type
      {
      };

      template <class V>
      struct reference_for<V, std::reference_wrapper<const V>>: std::true_type
      {
      };

      // The comparison f of column c with x, or after the message nothing.
      template <class V, class C, bool Ok, class X, class F>
      auto
      compare_checked (const typed_column<V, C, Ok>& c, const X& x, F f)
      {
        typedef decltype (join (condition<C> (),
                                typename column_class<X>::type ()))
          result;
        const vesk::query_column<V>& base (c);
        if constexpr (!Ok)
          return result ();
        else if constexpr (std::is_base_of_v<vesk::native_column_info, X>)
          return result (f (base, x));
        else if constexpr (vesk::details::is_reference_parameter<X>::value)
        {
          constexpr bool same (reference_for<V, X>::value);
          static_assert (same, "vesk::mapping: a reference parameter "
                               "(vesk::ref) must have the column's type");
          if constexpr (same)
            return result (f (base, x));
          else
            return result ();
        }
        else
        {
          constexpr bool lossless (
            vesk::details::converts_without_loss<V, X>::value);
          static_assert (lossless,
                         "vesk::mapping: a condition's value must have the "
                         "column's type or convert to it without loss");
          if constexpr (lossless)
            return result (f (base, V (x)));
          else
            return result ();
        }
      }

#define VESK_MAPPING_COMPARISON(op)                                           \
  template <class V, class C, bool Ok, class X>                               \
  auto                                                                        \
  operator op (const typed_column<V, C, Ok>& c, const X& x)                   \
  {                                                                           \
    return compare_checked (c, x, [] (const auto& a, const auto& b)           \
                            {                                                 \
                              return a op b;                                  \
                            });                                               \
  }

      VESK_MAPPING_COMPARISON (==)
      VESK_MAPPING_COMPARISON (!=)
      VESK_MAPPING_COMPARISON (<)
      VESK_MAPPING_COMPARISON (>)
      VESK_MAPPING_COMPARISON (<=)
      VESK_MAPPING_COMPARISON (>=)

#undef VESK_MAPPING_COMPARISON

      // The operators of the core on conditions, keeping their classes.
      template <class... A, class... B>
      condition<A..., B...>
      operator&& (const condition<A...>& x, const condition<B...>& y)
      {
        return condition<A..., B...> (
          static_cast<const vesk::query_base&> (x) &&
          static_cast<const vesk::query_base&> (y));
      }

      template <class... A>
      condition<A...>
      operator&& (const condition<A...>& x, const vesk::query_base& y)
      {
        return condition<A...> (static_cast<const vesk::query_base&> (x) &&
                                y);
      }

      template <class... A>
      condition<A...>
      operator&& (const vesk::query_base& x, const condition<A...>& y)
      {
        return condition<A...> (x &&
                                static_cast<const vesk::query_base&> (y));
      }

      template <class... A, class... B>
      condition<A..., B...>
      operator|| (const condition<A...>& x, const condition<B...>& y)
      {
        return condition<A..., B...> (
          static_cast<const vesk::query_base&> (x) ||
          static_cast<const vesk::query_base&> (y));
      }

      template <class... A>
      condition<A...>
      operator|| (const condition<A...>& x, const vesk::query_base& y)
      {
        return condition<A...> (static_cast<const vesk::query_base&> (x) ||
                                y);
      }

      template <class... A>
      condition<A...>
      operator|| (const vesk::query_base& x, const condition<A...>& y)
      {
        return condition<A...> (x ||
                                static_cast<const vesk::query_base&> (y));
      }

      template <class... A>
      condition<A...>
      operator! (const condition<A...>& x)
      {
        return condition<A...> (!static_cast<const vesk::query_base&> (x));
      }

      // Whether a query of T may use a condition on the classes C...: each
      // is T (or a base of it); a column of another class is named through
      // one of T's relations, m::q<&T::relation, &U::member>, so that it is
      // qualified by that relation's JOIN.
      template <class T, class... C>
      constexpr bool
      check_condition ()
      {
        constexpr bool r ((std::is_base_of_v<C, T> && ...));
        static_assert (r, "vesk::mapping: the condition names a column of "
                          "another class than the query's; reach it through "
                          "a relation: m::q<&T::relation, &U::member>");
        return r;
      }

      template <auto... Path>
      struct query_path;

      template <auto M>
      struct query_path<M>
      {
        typedef stored_member<M> s;
        typedef typed_column<
          typename s::value_type,
          typename s::class_type, s::ok>
          type;

        static constexpr type
        make ()
        {
          return type (s::table (), s::name ());
        }
      };

      template <class R, class M, bool Ok = R::ok && M::ok>
      struct relation_target_of
      {
        static constexpr bool value = true;
      };

      template <class R, class M>
      struct relation_target_of<R, M, true>
      {
        static constexpr bool value = std::is_base_of_v<
          typename M::class_type,
          typename relation_of<
            std::remove_cv_t<typename R::element::member_type>>::target>;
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
        static constexpr bool target =
          !relation || relation_target_of<r, s>::value;
        static_assert (target,
                       "vesk::mapping: m::q<&T::relation, &U::member>: the "
                       "member is not one of the relation's target class");

        typedef joined_column<
          typename s::value_type,
          typename r::class_type, relation && s::ok && target>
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
  }
}

#endif // VESK_MAPPING_QUERY_COLUMNS_HPP
