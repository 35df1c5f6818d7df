// The description of a mapped class as constants, read from its
// declaration (details::desc), the type traits over its members, and the
// public id_type<T>.
#ifndef VESK_MAPPING_DESCRIPTION_HPP
#define VESK_MAPPING_DESCRIPTION_HPP

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <vesk/mapping/declaration.hpp>
#include <vesk/types.hpp>

namespace vesk
{
  namespace mapping
  {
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
                         E::kind != role::container &&
                         E::kind != role::to_many &&
                         E::kind != role::many_to_many));

        template <std::size_t I>
        using element = typename type_at<I, E...>::type;

        static constexpr std::array<role, sizeof... (E)> roles {E::kind...};

        // Each element's position in a composite id (0 elsewhere).
        static constexpr std::array<std::size_t, sizeof... (E)> parts {
          part_of<E>::value...};
      };

      template <class Table, class... K>
      struct table_types<keyed_table<Table, K...>>: table_types<Table>
      {
      };

      // The keys, indexes and constraints of a table's declaration.
      template <class Table>
      struct table_keys
      {
        typedef std::tuple<> type;

        static constexpr type
        get (const Table&) {return type ();}
      };

      template <class Table, class... K>
      struct table_keys<keyed_table<Table, K...>>
      {
        typedef std::tuple<K...> type;

        static constexpr const type&
        get (const keyed_table<Table, K...>& t) {return t.keys;}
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

        // The id columns: one, or the parts of a composite id in their
        // order; id_at (k) is the element of the k-th.
        static constexpr std::size_t id_count = count (role::id);

        static constexpr std::size_t
        id_at (std::size_t k)
        {
          for (std::size_t i (0); i != total; ++i)
            if (types::roles[i] == role::id && k-- == 0)
              return i;
          return npos;
        }

        // The m::id declarations: the first part of each (one for a class
        // whose declaration is right).
        static constexpr std::size_t
        id_declarations ()
        {
          std::size_t n (0);
          for (std::size_t i (0); i != total; ++i)
            n += types::roles[i] == role::id && types::parts[i] == 0;
          return n;
        }

        // The keys, indexes and constraints declared beside the elements.
        typedef typename table_keys<table_type>::type keys_type;
        static constexpr std::size_t key_count =
          std::tuple_size_v<keys_type>;

        template <std::size_t I>
        static constexpr const std::tuple_element_t<I, keys_type>&
        key ()
        {
          return std::get<I> (table_keys<table_type>::get (value));
        }
        // The m::version columns: one at most, version_index (npos when
        // the class has none).
        template <std::size_t I>
        static constexpr bool
        is_version ()
        {
          if constexpr (element_type<I>::kind == role::column)
            return element<I> ().version_;
          else
            return false;
        }

        template <std::size_t... I>
        static constexpr std::array<bool, sizeof... (I)>
        version_flags (std::index_sequence<I...>)
        {
          return {{is_version<I> ()...}};
        }

        static constexpr std::array<bool, size> versions =
          version_flags (std::make_index_sequence<size> ());

        static constexpr std::size_t
        version_at (std::size_t k)
        {
          for (std::size_t i (0); i != size; ++i)
            if (versions[i] && k-- == 0)
              return i;
          return npos;
        }

        static constexpr std::size_t version_index = version_at (0);
        static constexpr bool has_version = version_index != npos;
      };

      // The type of T's id: the id member's, or for a composite id a
      // std::tuple of its parts' types.
      template <class T, class S>
      struct id_tuple_of;

      template <class T, std::size_t... K>
      struct id_tuple_of<T, std::index_sequence<K...>>
      {
        typedef std::tuple<std::remove_cv_t<
          typename desc<T>::template element_type<desc<T>::id_at (
            K)>::member_type>...>
          type;
      };

      template <class T, bool = (desc<T>::id_count > 1)>
      struct id_type_of
      {
        typedef typename desc<T>::template element_type<
          desc<T>::id_index>::member_type type;
      };

      template <class T>
      struct id_type_of<T, true>
      {
        typedef typename id_tuple_of<
          T, std::make_index_sequence<desc<T>::id_count>>::type type;
      };

      template <class T>
      using id_type_t = typename id_type_of<T>::type;

      template <class E, class = void>
      struct has_text_flag: std::false_type
      {
      };

      template <class E>
      struct has_text_flag<E, std::void_t<decltype (E::text_)>>
          : std::true_type
      {
      };

      // Whether element I of T is a column declared .as_text ().
      template <class T, std::size_t I>
      constexpr bool
      text_column ()
      {
        if constexpr (I < desc<T>::size)
        {
          if constexpr (has_text_flag<
                          typename desc<T>::template element_type<I>>::value)
            return desc<T>::template element<I> ().text_;
          else
            return false;
        }
        else
          return false;
      }

      // The type whose backend value stores element I of T, which keeps a
      // V: V, or vesk::text_enum<V> for a column declared .as_text ().
      template <class T, std::size_t I, class V>
      using value_type_t =
        std::conditional_t<text_column<T, I> (), vesk::text_enum<V>, V>;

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

      // The index of the element of C that maps member m (the first
      // column of a relation to a composite id), or npos.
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
              if (r == npos && desc<C>::template element<I> ().member == m)
                r = I;
          });
        return r;
      }
    }

    // The type of T's id.
    template <class T>
    using id_type = details::id_type_t<T>;
  }
}

#endif // VESK_MAPPING_DESCRIPTION_HPP
