// The operations behind the public functions, each behind the checks of
// its class, and the stand-in that makes a misuse one error.
#ifndef VESK_MAPPING_DETAILS_FRONT_HPP
#define VESK_MAPPING_DETAILS_FRONT_HPP

#include <cstddef>
#include <iterator>
#include <memory>
#include <type_traits>
#include <vector>

#include <vesk/mapping/details/hierarchy.hpp>
#include <vesk/mapping/details/owner-batch.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // A type is a range when std::begin and std::end accept an lvalue of it, so built-in arrays
      // count too. A class that has a mapping is not a range even if it has begin and end: it is
      // stored as one object.
      template <class X>
      struct is_range_type
      {
        // The literal 0 matches int better than the ellipsis, so this overload wins whenever its
        // return type is valid. The comma expression checks begin and end and has the type of its
        // last operand, std::true_type.
        template <class Y>
        static auto
        test (int) -> decltype (std::begin (std::declval<Y&> ()),
                                std::end (std::declval<Y&> ()),
                                std::true_type ());

        // Chosen when the overload above drops out because begin or end is ill-formed for X.
        template <class>
        static std::false_type test (...);

        static constexpr bool value =
          decltype (test<X> (0))::value && !has_mapping<X>::value;
      };

      // What persist stores into: the object, the pointee of a
      // std::shared_ptr, the elements of a range (and their pointees).
      template <class X, class = void>
      struct persisted_object
      {
        // X keeps its const here, which is what persist_target_ok looks for.
        typedef X type;
      };

      // The pointer's own const is dropped and the pointee's is kept: const std::shared_ptr<T>
      // gives T and may be persisted, std::shared_ptr<const T> gives const T and is refused.
      template <class X>
      struct persisted_object<
        X, std::enable_if_t<is_shared_ptr<std::remove_cv_t<X>>::value>>
      {
        typedef typename is_shared_ptr<std::remove_cv_t<X>>::element_type type;
      };

      // Persist writes the assigned id (and the version) into the object.
      template <class X>
      constexpr bool
      persist_target_ok ()
      {
        typedef typename persisted_object<X>::type O;
        if constexpr (is_range_type<std::remove_cv_t<X>>::value)
        {
          // Only the reference is removed, so the const of the elements survives. A const
          // std::vector<T> yields const T and is refused, while a const
          // std::vector<std::shared_ptr<T>> yields a const pointer to a writable T and is
          // accepted.
          typedef std::remove_reference_t<decltype (
            *std::begin (std::declval<X&> ()))>
            E;
          return !std::is_const_v<typename persisted_object<E>::type>;
        }
        else
          return !std::is_const_v<O>;
      }

      // The queries of a view (<vesk/mapping/view.hpp>).
      template <class T, class Tr>
      struct view_ops;

      // The operations behind the public functions, for the traits Tr,
      // each behind the checks of its class.
      template <class Tr>
      struct front
      {
        // Asserts and also returns the result: the caller's if constexpr then drops the real call,
        // and the message is not followed by errors from inside the engine.
        template <class X>
        static constexpr bool
        persistable ()
        {
          constexpr bool r (persist_target_ok<X> ());
          static_assert (r, "vesk::mapping: persist stores the object's id "
                            "(and version) in it: pass a non-const object");
          return r;
        }

        template <class X>
        static void
        persist (vesk::database& db, X& x)
        {
          // A const argument deduces X as a const type, which is how the const reaches the check.
          if constexpr (persistable<X> ())
            persist_writable (db, x);
        }

        // Sorts the argument into a shared pointer, a range or a single object, in that order, and
        // gives it to the engine of its class. The class is taken without const, since engines and
        // descriptions are looked up by the plain type.
        template <class X>
        static void
        persist_writable (vesk::database& db, X& x)
        {
          typedef std::remove_cv_t<X> V;
          if constexpr (is_shared_ptr<V>::value)
          {
            typedef std::remove_cv_t<typename is_shared_ptr<V>::element_type>
              T;
            // The shared pointer itself is passed on, not the object, so that the engine can share
            // its ownership with the session.
            if constexpr (ready_with<T, Tr> ())
              engine_t<T, Tr>::persist (db, x);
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
                // The pointers are copied out of the range once, and os is filled from the copy.
                // Position i therefore names the same object in both vectors, which persist_all
                // needs to enter the stored objects in the session.
                std::vector<std::shared_ptr<T>> shared (std::begin (x),
                                                        std::end (x));
                std::vector<T*> os;
                os.reserve (shared.size ());
                for (const auto& p: shared)
                  os.push_back (p.get ());
                engine_t<T, Tr>::persist_all (db, os, &shared);
              }
            }
            else if constexpr (ready_with<E, Tr> ())
            {
              // Addresses of the range's own elements, so that the ids are written into the
              // caller's objects and not into copies.
              std::vector<E*> os;
              for (auto& o: x)
                os.push_back (&o);
              // No shared pointers exist for plain elements, hence the null list.
              engine_t<E, Tr>::persist_all (db, os, nullptr);
            }
          }
          else if constexpr (ready_with<V, Tr> ())
            engine_t<V, Tr>::persist (db, x);
        }

        // Gives a reference to the mapped object behind x. A shared pointer is dereferenced, so it
        // must not be null. The const of the pointee, not of the pointer, decides whether the
        // result is const.
        template <class X>
        static auto&
        object (X& x)
        {
          if constexpr (is_shared_ptr<std::remove_cv_t<X>>::value)
            return *x;
          else
            return x;
        }

        // The plain class of that object, used to pick the engine. It loses the const, so
        // updatable looks at the type of object () again instead of using this alias.
        template <class X>
        using object_t = std::remove_cv_t<
          std::remove_reference_t<decltype (object (std::declval<X&> ()))>>;

        // The id is converted to T's id type before the engine sees it. With must false a missing
        // object gives a null pointer instead of an exception.
        template <class T, class I>
        static std::shared_ptr<T>
        load (vesk::database& db, const I& id, bool must)
        {
          if constexpr (ready_with<T, Tr> ())
            return engine_t<T, Tr>::load (db, id_type<T> (id), must);
          else
            return nullptr;
        }

        template <class X>
        static void
        reload (vesk::database& db, X& x)
        {
          if constexpr (ready_with<object_t<X>, Tr> ())
            engine_t<object_t<X>, Tr>::reload (db, object (x));
        }

        // Whether x may be updated: an object with a version takes its new
        // version, so it must not be const.
        template <class X>
        static constexpr bool
        updatable ()
        {
          typedef std::remove_reference_t<decltype (
            object (std::declval<X&> ()))>
            O;
          // The description is looked up without const, but the const itself is tested on O. A
          // class without a version may be updated through a const reference.
          constexpr bool r (!desc<std::remove_cv_t<O>>::has_version ||
                            !std::is_const_v<O>);
          static_assert (r, "vesk::mapping: an object with an m::version is "
                            "updated through a non-const reference (the "
                            "update stores its new version)");
          return r;
        }

        template <class X>
        static void
        update (vesk::database& db, X& x)
        {
          // The checks are nested and not joined with &&, because both operands of && would be
          // instantiated. A class refused by ready_with would then get a second message from
          // updatable.
          if constexpr (ready_with<object_t<X>, Tr> ())
            if constexpr (updatable<X> ())
              engine_t<object_t<X>, Tr>::update (db, object (x));
        }

        // Asserts like persistable, so that a section call on a class without sections stops at
        // this message.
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
              engine_t<T, Tr>::load_section (db, object (x), s);
        }

        template <class X>
        static void
        update_section (vesk::database& db, X& x, const vesk::section& s)
        {
          typedef object_t<X> T;
          // The section check comes before the const check, so at most one of the three messages
          // appears.
          if constexpr (ready_with<T, Tr> ())
            if constexpr (has_sections<T> ())
              if constexpr (updatable<X> ())
                engine_t<T, Tr>::update_section (db, object (x), s);
        }

        // Erasing only reads the object, so const objects are accepted. The engine has separate
        // names for the two forms: erase_object takes an object, erase takes an id.
        template <class X>
        static void
        erase (vesk::database& db, const X& x)
        {
          typedef object_t<const X> T;
          if constexpr (ready_with<T, Tr> ())
            engine_t<T, Tr>::erase_object (db, object (x));
        }

        template <class T, class I>
        static void
        erase_id (vesk::database& db, const I& id)
        {
          if constexpr (ready_with<T, Tr> ())
            engine_t<T, Tr>::erase (db, id_type<T> (id));
        }

        // Views are sorted out first, since they have view_ops and not an engine. That template is
        // only declared above; its definition is needed only where a view is really queried.
        template <class T>
        static std::vector<std::shared_ptr<T>>
        query (vesk::database& db, const vesk::query_base& q)
        {
          if constexpr (is_view<T>::value)
            return view_ops<T, Tr>::query (db, q);
          else if constexpr (ready_with<T, Tr> ())
            return engine_t<T, Tr>::query (db, q);
          else
            return {};
        }

        template <class T>
        static std::size_t
        count (vesk::database& db, const vesk::query_base& q)
        {
          if constexpr (is_view<T>::value)
            return view_ops<T, Tr>::count (db, q);
          else if constexpr (ready_with<T, Tr> ())
            return engine_t<T, Tr>::count (db, q);
          else
            return 0;
        }

        // Returns the engine's count of erased objects. Unlike query and count, there is no branch
        // for views.
        template <class T>
        static std::size_t
        erase_query (vesk::database& db, const vesk::query_base& q)
        {
          if constexpr (ready_with<T, Tr> ())
            return engine_t<T, Tr>::erase_query (db, q);
          else
            return 0;
        }
      };

      // The front of DB's traits, or (after the message) of a stand-in
      // whose operations do nothing.
      template <class DB, bool = database_checks<DB>::ok>
      struct front_of
      {
        // traits_of<DB> is named only here, where the checks have passed, so a refused database
        // type does not cause further errors through its traits.
        typedef front<typename traits_of<DB>::type> type;
      };

      template <class DB>
      struct front_of<DB, false>
      {
        // Has the same operation names as front, so an operation added there needs one here. The
        // parameters accept any arguments, and T stays an explicit first parameter where callers
        // must name the class, as in load<T> (...).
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
  }
}

#endif // VESK_MAPPING_DETAILS_FRONT_HPP
