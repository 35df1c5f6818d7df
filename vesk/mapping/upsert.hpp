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
    // the assigned id is stored in the object. Its containers' rows are
    // written whole (those of the replaced row go first). In a session a
    // std::shared_ptr becomes the session's object of its id, stored as
    // written; another instance of that id that the session holds is
    // marked stale and reads its row again at its next load. A class with
    // an m::version is not upserted: the write would overwrite another
    // writer's change unseen (persist, or load and update, instead).
    template <class DB, class X>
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
        if constexpr (unversioned)
        {
          T& o (details::whole_object (x));
          details::upsert_row<T, Tr> (Tr::connection (db), o);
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
