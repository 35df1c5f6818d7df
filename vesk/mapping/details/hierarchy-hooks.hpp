// What the engine and the schema need to know of a class hierarchy, and no
// more: whether a class belongs to one, its classes, and the table a
// derived class's table refers to. The operations on hierarchies are in
// details/hierarchy.hpp.
#ifndef VESK_MAPPING_DETAILS_HIERARCHY_HOOKS_HPP
#define VESK_MAPPING_DETAILS_HIERARCHY_HOOKS_HPP

#include <array>
#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>

#include <vesk/exceptions.hpp>
#include <vesk/mapping/description.hpp>
#include <vesk/mapping/hierarchy.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // The hierarchy declared for T (or for one of its bases), or none.
      template <class T, class = void>
      struct hierarchy_of
      {
        static constexpr bool value = false;
      };

      template <class T>
      struct hierarchy_of<T, std::void_t<decltype (vesk_hierarchy (
                               static_cast<const T*> (nullptr)))>>
      {
        static constexpr bool value = true;
        typedef std::decay_t<decltype (
          vesk_hierarchy (static_cast<const T*> (nullptr)))>
          type;
      };

      template <class T>
      constexpr bool in_hierarchy_v = hierarchy_of<std::remove_cv_t<T>>::value;

      template <class H>
      struct hierarchy_info;

      template <class B, class... D>
      struct hierarchy_info<hierarchy_element<B, D...>>
      {
        typedef B root;
        static constexpr std::size_t size = 1 + sizeof... (D);

        template <std::size_t K>
        using at = std::tuple_element_t<K, std::tuple<B, D...>>;

        template <class X>
        static constexpr std::size_t
        index_of ()
        {
          constexpr bool same[] = {std::is_same_v<X, B>,
                                   std::is_same_v<X, D>...};
          for (std::size_t i (0); i != size; ++i)
            if (same[i])
              return i;
          return npos;
        }

        template <class X>
        static constexpr std::array<bool, size>
        bases_of ()
        {
          return {{std::is_base_of_v<B, X>, std::is_base_of_v<D, X>...}};
        }

        // base[i][j]: class j is class i or one of its bases.
        static constexpr std::array<std::array<bool, size>, size> base {
          {bases_of<B> (), bases_of<D> ()...}};

        // The class whose table class i's table refers to: the last listed
        // base of i (npos for the root).
        static constexpr std::size_t
        parent (std::size_t i)
        {
          std::size_t r (npos);
          for (std::size_t j (0); j != i; ++j)
            if (base[i][j])
              r = j;
          return r;
        }
      };

      // The table that T's table refers to by its id when T is a derived
      // class of a hierarchy: its parent's.
      template <class T, bool = in_hierarchy_v<T>>
      struct derived_table
      {
        static constexpr bool value = false;
      };

      template <class T>
      struct derived_table<T, true>
      {
        typedef hierarchy_info<typename hierarchy_of<T>::type> info;
        static constexpr std::size_t index = info::template index_of<T> ();
        static constexpr bool value =
          index != npos && info::parent (index) != npos;
      };

      template <class T>
      constexpr bool
      is_derived_table ()
      {
        return derived_table<T>::value;
      }

      // The parent's table and id column, for a derived class's table.
      template <class T>
      struct parent_table
      {
        typedef derived_table<T> dt;
        typedef typename dt::info::template at<dt::info::parent (dt::index)>
          type;

        static constexpr const char*
        table () {return desc<type>::value.name;}

        static constexpr const char*
        id ()
        {
          return desc<type>::template element<desc<type>::id_index> ().name;
        }
      };

      // A new object of T read from a row. The operations never make one of
      // an abstract class (a hierarchy's base), but an explicit
      // instantiation of its ops compiles every member.
      template <class T>
      std::shared_ptr<T>
      new_object ()
      {
        if constexpr (std::is_abstract_v<T>)
          throw vesk::abstract_class ();
        else
          return std::make_shared<T> ();
      }

      // The operations on objects of a class of a hierarchy.
      template <class T, class Tr>
      struct hierarchy_ops;
    }
  }
}

#endif // VESK_MAPPING_DETAILS_HIERARCHY_HOOKS_HPP
