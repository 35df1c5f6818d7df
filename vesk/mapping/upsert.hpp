// Writing an object whether or not its row exists: m::upsert (insert, or
// update the row of its id, in one statement) and m::try_persist (insert
// unless its id exists, and say which).
//
//   m::upsert (db, b);                 // the row of b.id is b's now
//   bool inserted (m::try_persist (db, c));
#ifndef VESK_MAPPING_UPSERT_HPP
#define VESK_MAPPING_UPSERT_HPP

#include <memory>
#include <type_traits>

#include <vesk/mapping/details/front.hpp>
#include <vesk/mapping/details/upsert-engine.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // The object that x is or points to, as upsert and try_persist take
      // it: non-const (they store its id), its class ready.
      template <class DB, class X>
      constexpr bool
      writable_whole ()
      {
        constexpr bool r (persist_target_ok<X> ());
        static_assert (r, "vesk::mapping: persist stores the object's id "
                          "(and version) in it: pass a non-const object");
        if constexpr (r)
          return ready<typename persisted_object<std::remove_cv_t<X>>::type,
                       DB> ();
        else
          return false;
      }

      // Whether the members Key... (none: the id) are a conflict target
      // of T: its own plain columns that it declares a unique key.
      template <class T, auto... Key>
      constexpr bool
      upsert_key ()
      {
        if constexpr (sizeof... (Key) == 0)
          return true;
        else
        {
          constexpr bool columns (
            ((std::is_base_of_v<
                typename member_pointer<decltype (Key)>::class_type, T> &&
              member_index<T> (Key) != npos) &&
             ...));
          static_assert (columns,
                         "vesk::mapping: m::upsert<&T::m...>: the key names "
                         "a member that is not a stored column of the class");
          if constexpr (columns)
          {
            constexpr bool plain (
              ((desc<T>::template element_type<member_index<T> (Key)>::kind ==
                  role::column &&
                !is_optional<typename member_pointer<
                  decltype (Key)>::member_type>::value) &&
               ...));
            constexpr bool unique (declares_unique_key<T, Key...> ());
            static_assert (plain && unique,
                           "vesk::mapping: m::upsert<&T::m...>: the members "
                           "are not a unique key that the class declares "
                           "(.unique (), m::unique or a unique m::index)");
            return plain && unique;
          }
          else
            return false;
        }
      }

      template <class X>
      auto&
      whole_object (X& x)
      {
        if constexpr (is_shared_ptr<std::remove_cv_t<X>>::value)
          return *x;
        else
          return x;
      }

      template <class X>
      const auto*
      session_pointer (const X& x)
      {
        if constexpr (is_shared_ptr<std::remove_cv_t<X>>::value)
          return &x;
        else
          return static_cast<const std::shared_ptr<X>*> (nullptr);
      }
    }

    // Writes the object (or a std::shared_ptr's) in one statement: inserts
    // its row, or, when a row with its id exists, sets every column of
    // that row to the object's (INSERT ... ON CONFLICT (id) DO UPDATE on
    // every backend). An id the database assigns, 0, always inserts, and
    // the assigned id is stored in the object.
    //
    // m::upsert<&T::a, &T::b...> (db, o) takes as the conflict a unique key
    // that T declares (a column's .unique (), or an m::unique or unique
    // m::index over exactly those members, plain columns): the row that
    // holds o's values of the key gets o's other columns, its id staying,
    // and o takes that id (read back by the statement where the backend
    // returns it, by a SELECT on the key otherwise); a row of o's id
    // with another key is a unique violation of the id. Its containers' rows are
    // written whole (those of the replaced row go first). In a session a
    // std::shared_ptr becomes the session's object of its id (in place of
    // any other), stored as written; for a plain object, the session's
    // instance of its id, when another, is marked stale and reads its row
    // again at its next load. A class with
    // an m::version is not upserted: the write would overwrite another
    // writer's change unseen (persist, or load and update, instead).
    template <auto... Key, class DB, class X>
    void
    upsert (DB& db, X&& x)
    {
      typedef std::remove_reference_t<X> V;
      if constexpr (details::writable_whole<DB, V> ())
      {
        typedef std::remove_cv_t<std::remove_reference_t<decltype (
          details::whole_object (x))>>
          T;
        typedef typename traits_of<DB>::type Tr;
        constexpr bool unversioned (!details::desc<T>::has_version);
        static_assert (unversioned,
                       "vesk::mapping: m::upsert writes over the row "
                       "unseen; a class with an m::version is written by "
                       "persist, or by load and update");
        constexpr bool key (details::upsert_key<T, Key...> ());
        if constexpr (unversioned && key)
        {
          T& o (details::whole_object (x));
          details::upsert_row<T, Tr, Key...> (Tr::connection (db), o);
          details::written_whole<T, Tr> (db, o,
                                         details::session_pointer (x));
        }
      }
    }

    // Inserts the object (or a std::shared_ptr's) as m::persist does, and
    // returns true; or returns false, changing nothing, when a row with its
    // id exists (where persist throws vesk::object_already_persistent).
    // The transaction stays usable either way, PostgreSQL's included. A
    // std::shared_ptr inserted enters the current session.
    template <class DB, class X>
    bool
    try_persist (DB& db, X&& x)
    {
      typedef std::remove_reference_t<X> V;
      if constexpr (details::writable_whole<DB, V> ())
      {
        typedef std::remove_cv_t<std::remove_reference_t<decltype (
          details::whole_object (x))>>
          T;
        typedef typename traits_of<DB>::type Tr;
        typedef details::ops<T, Tr> o;
        if (!o::insert (Tr::connection (db), details::whole_object (x)))
          return false;
        if constexpr (details::is_shared_ptr<std::remove_cv_t<V>>::value)
          if (typename o::map_type* m = details::session_map<T, Tr> (db))
            o::enter (*m, x);
        return true;
      }
      else
        return false;
    }
  }
}

#endif // VESK_MAPPING_UPSERT_HPP
