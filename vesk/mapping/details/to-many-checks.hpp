// The checks of a class's to-many relations: the member's type, the
// target's mapping, the inverse relation and the order's column.
#ifndef VESK_MAPPING_DETAILS_TO_MANY_CHECKS_HPP
#define VESK_MAPPING_DETAILS_TO_MANY_CHECKS_HPP

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include <vesk/mapping/description.hpp>
#include <vesk/mapping/relations.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // Calls f (element) for each relation of T of role R (to-many
      // unless said otherwise).
      template <class T, role R = role::to_many, class F>
      constexpr void
      each_to_many (F&& f)
      {
        // The index arrives as a type, so the role is tested at compile time and f is instantiated
        // only for elements of role R. A callback can therefore use members that elements of other
        // roles may lack, such as inverse or order_type.
        each<desc<T>::total> (
          [&f] (auto i)
          {
            constexpr std::size_t I (decltype (i)::value);
            if constexpr (desc<T>::types::roles[I] == R)
              f (desc<T>::template element<I> ());
          });
      }

      // Whether the to-one relation I of U is the inverse of a to-many
      // relation of its target declared .cascade (): its foreign key is
      // then ON DELETE CASCADE.
      template <class U, std::size_t I>
      constexpr bool
      cascaded_by_target ()
      {
        typedef typename desc<U>::template element_type<I> X;
        typedef typename relation_of<
          std::remove_cv_t<typename X::member_type>>::target T;
        // Stays false for a target without a mapping, whose relations cannot be listed.
        bool r (false);
        if constexpr (has_mapping<T>::value)
          each_to_many<T> (
            [&r] (const auto& e)
            {
              typedef std::decay_t<decltype (e)> E;
              // The types must match before the values can be compared, as inverses of other
              // relations may point to members of other types. The value then tells apart members
              // of one type: if U has a and b, both pointing to T, and T's cascading relation
              // names b, the result is true for b and false for a.
              if constexpr (std::is_same_v<decltype (E::inverse),
                                           decltype (X::member)>)
                if (e.inverse == desc<U>::template element<I> ().member &&
                    e.erase_ == on_erase::cascade)
                  r = true;
            });
        return r;
      }

      // The checks run as a chain, the many-to-many ones first. Each function starts from true and
      // clears it on a mismatch, so a class without such relations passes.
      template <class T>
      struct to_many_checks
      {
        static constexpr bool
        members ()
        {
          bool r (true);
          each_to_many<T> (
            [&r] (const auto& e)
            {
              typedef std::decay_t<decltype (e)> E;
              typedef many_of<std::remove_cv_t<typename E::member_type>> k;
              // Both operands are compiled whatever k::ok is, so many_of has to name a target even
              // for a member type it does not accept.
              r = r && k::ok &&
                  std::is_same_v<typename k::target, typename E::target_type>;
            });
          return r;
        }

        static constexpr bool
        targets ()
        {
          bool r (true);
          each_to_many<T> (
            [&r] (const auto& e)
            {
              typedef std::decay_t<decltype (e)> E;
              r = r && has_mapping<typename E::target_type>::value;
            });
          return r;
        }

        // An inverse has to be a to-one element of U whose target is exactly T; a relation to a
        // base of T does not count.
        static constexpr bool
        inverses ()
        {
          bool r (true);
          each_to_many<T> (
            [&r] (const auto& e)
            {
              typedef std::decay_t<decltype (e)> E;
              typedef typename E::target_type U;
              // Remains false when U has no mapping or when no to-one element stands at the
              // inverse's index.
              bool ok (false);
              if constexpr (has_mapping<U>::value)
              {
                std::size_t i (member_index<U> (e.inverse));
                each<desc<U>::size> (
                  [&ok, i] (auto k)
                  {
                    constexpr std::size_t K (decltype (k)::value);
                    typedef typename desc<U>::template element_type<K> X;
                    // The role is tested first because relation_of is meant for to-one members.
                    // The index i is a plain value here, not a constant, so it is compared with an
                    // ordinary if: with i equal to 1, only the pass with K equal to 1 can set ok.
                    if constexpr (X::kind == role::to_one)
                      if (K == i)
                        ok = std::is_same_v<
                          typename relation_of<std::remove_cv_t<
                            typename X::member_type>>::target,
                          T>;
                  });
              }
              r = r && ok;
            });
          return r;
        }

        static constexpr bool
        orders ()
        {
          bool r (true);
          each_to_many<T> (
            [&r] (const auto& e)
            {
              typedef std::decay_t<decltype (e)> E;
              // A relation without order_by has a void order_type and is passed over, as is one
              // whose target has no mapping, which targets () rejects.
              if constexpr (!std::is_void_v<typename E::order_type> &&
                            has_mapping<typename E::target_type>::value)
              {
                typedef typename E::target_type U;
                std::size_t i (member_index<U> (e.order_));
                bool ok (false);
                each<desc<U>::size> (
                  [&ok, i] (auto k)
                  {
                    constexpr std::size_t K (decltype (k)::value);
                    typedef typename desc<U>::template element_type<K> X;
                    // Only columns and the id count, so an order naming a to-one member finds no
                    // match and fails.
                    if constexpr (X::kind == role::column ||
                                  X::kind == role::id)
                      ok = ok || K == i;
                  });
                r = r && ok;
              }
            });
          return r;
        }

        static constexpr bool
        links ()
        {
          bool r (true);
          each_to_many<T, role::many_to_many> (
            [&r] (const auto& e)
            {
              typedef std::decay_t<decltype (e)> E;
              typedef many_of<std::remove_cv_t<typename E::member_type>> k;
              // The lazy container is required here, while members () accepts any container that
              // many_of does.
              r = r && k::ok && k::lazy;
            });
          return r;
        }

        static constexpr bool
        link_targets ()
        {
          bool r (true);
          each_to_many<T, role::many_to_many> (
            [&r] (const auto& e)
            {
              typedef std::decay_t<decltype (e)> E;
              r = r && has_mapping<typename E::target_type>::value;
            });
          return r;
        }

        static constexpr bool l1 = links ();
        static_assert (l1, "vesk::mapping: m::many_to_many needs "
                           "vesk::mapping::lazy_many<U> of its target U");

        static constexpr bool l2 = l1 && link_targets ();
        // The condition also holds when the previous check failed, so one mistake gives one
        // message from this chain. A new check should follow the same pattern.
        static_assert (!l1 || l2,
                       "vesk::mapping: this class has no mapping; declare "
                       "constexpr auto vesk_mapping (const T*) in its "
                       "namespace");

        // Starts from l2, so a fault in a many-to-many relation silences the to-many messages too.
        static constexpr bool m1 = l2 && members ();
        static_assert (!l2 || m1, "vesk::mapping: m::to_many needs "
                           "std::vector<std::shared_ptr<U>> or "
                           "vesk::mapping::lazy_many<U> of its target U");

        static constexpr bool m2 = m1 && targets ();
        static_assert (!m1 || m2,
                       "vesk::mapping: this class has no mapping; declare "
                       "constexpr auto vesk_mapping (const T*) in its "
                       "namespace");

        static constexpr bool m3 = m2 && inverses ();
        static_assert (!m2 || m3,
                       "vesk::mapping: m::to_many's inverse is not an "
                       "m::to_one relation of its target to this class");

        static constexpr bool m4 = m3 && orders ();
        static_assert (!m3 || m4,
                       "vesk::mapping: m::to_many (...).order_by names a "
                       "member that is not a stored column of its target");

        // Each flag includes the one before it, so m4 alone stands for the whole chain. Reading ok
        // instantiates the class and with it the assertions above.
        static constexpr bool ok = m4;
      };
    }
  }
}

#endif // VESK_MAPPING_DETAILS_TO_MANY_CHECKS_HPP
