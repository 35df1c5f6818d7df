// Typed query columns: m::q<&book::year>, and through a relation's JOIN
// m::q<&book::author, &author::name>.
//
//   m::query<book> (db, m::q<&book::year> > 2000);
#ifndef VESK_MAPPING_QUERY_COLUMNS_HPP
#define VESK_MAPPING_QUERY_COLUMNS_HPP

#include <cstddef>
#include <type_traits>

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

      template <auto... Path>
      struct query_path;

      template <auto M>
      struct query_path<M>
      {
        typedef stored_member<M> s;
        typedef vesk::query_column<typename s::value_type> type;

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
        typedef vesk::query_column<typename s::value_type> type;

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
