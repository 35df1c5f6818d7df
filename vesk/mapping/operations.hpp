// The public operations on mapped objects: persist, load, find, reload,
// update, erase, query, count and erase_query, the with<Traits> form for
// a plain vesk::database&, and VESK_MAPPING_INSTANTIATE.
//
//   m::persist (db, a);
//   std::shared_ptr<author> x (m::load<author> (db, a.id));
#ifndef VESK_MAPPING_OPERATIONS_HPP
#define VESK_MAPPING_OPERATIONS_HPP

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include <vesk/database.hpp>
#include <vesk/details/assert.hpp>
#include <vesk/mapping/details/front.hpp>
#include <vesk/mapping/details/statement-cache.hpp>
#include <vesk/mapping/query-columns.hpp>
#include <vesk/query.hpp>
#include <vesk/section.hpp>

namespace vesk
{
  namespace mapping
  {
    // The operations. DB is the backend's database type (its traits come
    // from traits_of<DB>); each runs in the calling thread's current
    // transaction and uses its current session when there is one.

    // Inserts the object. An auto-assigned id equal to 0 is left to the
    // database and the assigned id stored in the object. A std::shared_ptr
    // also enters the current session. A range (of objects or of
    // std::shared_ptr) inserts every element, goes on past the ones that
    // fail and then throws vesk::multiple_exceptions naming each failed
    // position. vesk::object_already_persistent when the id exists.
    template <class DB, class X>
    void
    persist (DB& db, X&& x)
    {
      details::front_t<DB>::persist (db, x);
    }

    // The object with that id: from the session when it has it (no
    // statement then), else read with its relations.
    // vesk::object_not_persistent when there is none.
    template <class T, class DB, class I>
    std::shared_ptr<T>
    load (DB& db, const I& id)
    {
      return details::front_t<DB>::template load<T> (db, id, true);
    }

    // As load, but null when there is no such object.
    template <class T, class DB, class I>
    std::shared_ptr<T>
    find (DB& db, const I& id)
    {
      return details::front_t<DB>::template load<T> (db, id, false);
    }

    // Reads the object's row into it again (vesk::object_not_persistent
    // when the row is gone).
    template <class DB, class X>
    void
    reload (DB& db, X& x)
    {
      details::front_t<DB>::reload (db, x);
    }

    // Writes the object's columns: in a session, for the session's own
    // instance, only those that differ from the stored state (no statement
    // at all when none does); otherwise every column.
    // vesk::object_not_persistent when the row is gone. With an m::version
    // column the row is matched by id and the object's version, which the
    // update increments in the row and in the object (x may not be const
    // then); no row matched (changed or erased by another writer) is
    // vesk::object_changed, the object left as it was. No statement is
    // added for the check.
    template <class DB, class X>
    void
    update (DB& db, X&& x)
    {
      details::front_t<DB>::update (db, x);
    }

    // Reads the columns of section s of the object (one of its own
    // sections: vesk::section_not_in_object otherwise) and marks the
    // section loaded and not changed. vesk::object_not_persistent when the
    // row is gone.
    template <class DB, class X>
    void
    load (DB& db, X& x, const vesk::section& s)
    {
      details::front_t<DB>::load_section (db, x, s);
    }

    // Writes the columns of section s of the object, changed or not
    // (vesk::section_not_in_object, vesk::section_not_loaded when it is
    // not loaded); a rollback of the transaction marks it changed again.
    template <class DB, class X>
    void
    update (DB& db, X&& x, const vesk::section& s)
    {
      details::front_t<DB>::update_section (db, x, s);
    }

    // Deletes the object's row, or the row with that id
    // (vesk::object_not_persistent when there is none), and takes the
    // object out of the session. The rows of its containers go first. An
    // object of a class with an m::version is matched by its version too
    // (vesk::object_changed when no row has both; the object's row goes
    // first then, so that a failure leaves the containers' rows); the id
    // form erases whatever version the row holds.
    template <class DB, class X>
    void
    erase (DB& db, const X& x)
    {
      details::front_t<DB>::erase (db, x);
    }

    template <class T, class DB, class I>
    void
    erase (DB& db, const I& id)
    {
      details::front_t<DB>::template erase_id<T> (db, id);
    }

    // The objects whose rows satisfy q (all of them for an empty q). A
    // native piece that begins a clause of its own (ORDER BY, LIMIT...)
    // gets no WHERE. A JOIN is kept only when q refers to its alias.
    // Objects the session has are returned as they are.
    template <class T, class DB>
    std::vector<std::shared_ptr<T>>
    query (DB& db, const vesk::query_base& q = vesk::query_base ())
    {
      return details::front_t<DB>::template query<T> (db, q);
    }

    template <class T, class DB>
    std::size_t
    count (DB& db, const vesk::query_base& q = vesk::query_base ())
    {
      return details::front_t<DB>::template count<T> (db, q);
    }

    // Deletes the rows that satisfy q and returns their number.
    template <class T, class DB>
    std::size_t
    erase_query (DB& db, const vesk::query_base& q)
    {
      return details::front_t<DB>::template erase_query<T> (db, q);
    }

    // The same with a condition built from m::q columns, checked at
    // compile time: its columns are T's own or named through one of T's
    // relations (m::q<&T::relation, &U::member>).
    template <class T, class DB, class... C>
    std::vector<std::shared_ptr<T>>
    query (DB& db, const details::condition<C...>& q)
    {
      if constexpr (details::check_condition<T, C...> ())
        return details::front_t<DB>::template query<T> (db, q);
      else
        return {};
    }

    template <class T, class DB, class... C>
    std::size_t
    count (DB& db, const details::condition<C...>& q)
    {
      if constexpr (details::check_condition<T, C...> ())
        return details::front_t<DB>::template count<T> (db, q);
      else
        return 0;
    }

    template <class T, class DB, class... C>
    std::size_t
    erase_query (DB& db, const details::condition<C...>& q)
    {
      if constexpr (details::check_condition<T, C...> ())
        return details::front_t<DB>::template erase_query<T> (db, q);
      else
        return 0;
    }

    // The bound of the prepared statements that the layer keeps on each
    // connection, 256 unless set: one per class, operation and pattern of
    // written or read columns, and one per structure of a query's
    // condition. Beyond it the least recently used is released (finalised,
    // or deallocated on the server) and prepared again when it is next
    // needed. A new bound holds for every connection, from its next
    // lookup of a statement other than the one it ran last; n is at least
    // 1.
    inline void
    statement_cache_limit (std::size_t n)
    {
      VESK_ASSERT (n != 0);
      details::cache_limit ().store (n, std::memory_order_relaxed);
    }

    inline std::size_t
    statement_cache_limit ()
    {
      return details::cache_limit ().load (std::memory_order_relaxed);
    }

    // Streamed queries (<vesk/mapping/stream.hpp>).
    template <class T>
    class stream_result;

    namespace details
    {
      template <class T, class Tr>
      stream_result<T>
      open_stream (vesk::database& db, const vesk::query_base& q);
    }

    // The same operations for code that holds only a vesk::database& (a
    // data migration, say), with the traits named:
    //
    //   m::with<vesk::sqlite::mapping_traits> w (db);
    //   w.persist (b);
    //
    // The database must be one of the traits' backend.
    template <class Tr>
    class with
    {
    public:
      explicit with (vesk::database& db): db_ (db)
      {
        VESK_ASSERT (db.id () == Tr::id);
      }

      template <class X>
      void
      persist (X&& x) {details::front<Tr>::persist (db_, x);}

      template <class T, class I>
      std::shared_ptr<T>
      load (const I& id)
      {
        return details::front<Tr>::template load<T> (db_, id, true);
      }

      template <class T, class I>
      std::shared_ptr<T>
      find (const I& id)
      {
        return details::front<Tr>::template load<T> (db_, id, false);
      }

      template <class X>
      void
      reload (X& x) {details::front<Tr>::reload (db_, x);}

      template <class X>
      void
      update (X&& x) {details::front<Tr>::update (db_, x);}

      template <class X>
      void
      load (X& x, const vesk::section& s)
      {
        details::front<Tr>::load_section (db_, x, s);
      }

      template <class X>
      void
      update (X&& x, const vesk::section& s)
      {
        details::front<Tr>::update_section (db_, x, s);
      }

      template <class X>
      void
      erase (const X& x) {details::front<Tr>::erase (db_, x);}

      template <class T, class I>
      void
      erase_id (const I& id)
      {
        details::front<Tr>::template erase_id<T> (db_, id);
      }

      template <class T>
      std::vector<std::shared_ptr<T>>
      query (const vesk::query_base& q = vesk::query_base ())
      {
        return details::front<Tr>::template query<T> (db_, q);
      }

      template <class T>
      std::size_t
      count (const vesk::query_base& q = vesk::query_base ())
      {
        return details::front<Tr>::template count<T> (db_, q);
      }

      template <class T>
      std::size_t
      erase_query (const vesk::query_base& q)
      {
        return details::front<Tr>::template erase_query<T> (db_, q);
      }

      template <class T, class... C>
      std::vector<std::shared_ptr<T>>
      query (const details::condition<C...>& q)
      {
        if constexpr (details::check_condition<T, C...> ())
          return details::front<Tr>::template query<T> (db_, q);
        else
          return {};
      }

      template <class T>
      stream_result<T>
      stream (const vesk::query_base& q = vesk::query_base ())
      {
        return details::open_stream<T, Tr> (db_, q);
      }

      template <class T, class... C>
      stream_result<T>
      stream (const details::condition<C...>& q)
      {
        if constexpr (details::check_condition<T, C...> ())
          return details::open_stream<T, Tr> (db_, q);
        else
          return {};
      }

      template <class T, class... C>
      std::size_t
      count (const details::condition<C...>& q)
      {
        if constexpr (details::check_condition<T, C...> ())
          return details::front<Tr>::template count<T> (db_, q);
        else
          return 0;
      }

      template <class T, class... C>
      std::size_t
      erase_query (const details::condition<C...>& q)
      {
        if constexpr (details::check_condition<T, C...> ())
          return details::front<Tr>::template erase_query<T> (db_, q);
        else
          return 0;
      }

    private:
      vesk::database& db_;
    };
  }
}

// The explicit instantiation of the operations on T for the traits Tr, so
// that one source file compiles them and the others only call them: in that
// source
//
//   VESK_MAPPING_INSTANTIATE (shelf::book, vesk::sqlite::mapping_traits);
//
// and after the declaration, in a header the others include,
//
//   extern VESK_MAPPING_INSTANTIATE (shelf::book,
//                                    vesk::sqlite::mapping_traits);
#define VESK_MAPPING_INSTANTIATE(T, Tr)                                        \
  template struct vesk::mapping::details::ops<T, Tr>

#endif // VESK_MAPPING_OPERATIONS_HPP
