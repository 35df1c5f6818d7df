// Relations to many objects: m::to_many, the inverse of another class's
// to-one relation, on a std::vector<std::shared_ptr<U>> (loaded with the
// owner) or an m::lazy_many<U> (loaded on first access).
//
//   std::vector<std::shared_ptr<book>> books;      // in author
//   m::to_many (&author::books, &book::author).order_by (&book::year)
//
// Nothing is stored on the owner's side: the collection is the rows of the
// target's table whose relation column holds the owner's id, in the
// declared order (the target's id unless order_by says otherwise). The
// owners of one query are completed together: one statement per relation
// for all of them ("WHERE <column> IN (...)"), never one per owner.
#ifndef VESK_MAPPING_RELATIONS_HPP
#define VESK_MAPPING_RELATIONS_HPP

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <vesk/database.hpp>
#include <vesk/mapping/declaration.hpp>

namespace vesk
{
  namespace mapping
  {
    // A collection loaded on demand: until load () it holds what loading
    // needs (the owner's id, its database and, for the owners of one query,
    // the others still to load). The first load () of any of those owners'
    // collections reads all of them, in one statement. Assigned a vector,
    // it holds that vector.
    //
    //   for (const std::shared_ptr<book>& b: a->books.load ()) ...
    template <class U>
    class lazy_many
    {
    public:
      typedef U element_type;
      typedef std::vector<std::shared_ptr<U>> vector_type;

      // What loads the collection: one or more owners' collections.
      struct pending
      {
        virtual ~pending () = default;

        // Loads c (and the other collections it knows of) through _set.
        virtual void
        load (const lazy_many& c) = 0;
      };

      lazy_many () = default;
      lazy_many (vector_type v): objects_ (std::move (v)) {}

      lazy_many&
      operator= (vector_type v)
      {
        objects_ = std::move (v);
        pending_.reset ();
        return *this;
      }

      // Empty, and nothing left to load (the objects let go: a collection
      // whose objects point back to its owner is a cycle of std::shared_ptr).
      void
      clear ()
      {
        objects_.clear ();
        pending_.reset ();
      }

      // The objects, loaded first when they are not yet: in the calling
      // thread's current transaction, through its current session when
      // there is one.
      const vector_type&
      load () const
      {
        if (pending_ != nullptr)
        {
          std::shared_ptr<pending> p (pending_);
          p->load (*this);
        }
        return objects_;
      }

      // The objects as they are: empty when not loaded.
      const vector_type&
      get () const {return objects_;}

      vector_type&
      get () {return objects_;}

      // Nothing left to load.
      bool
      loaded () const {return pending_ == nullptr;}

      // For the mapping layer: the loader of a collection read with its
      // owner, and the setting of the loaded objects.
      const std::shared_ptr<pending>&
      _pending () const {return pending_;}

      void
      _reset (std::shared_ptr<pending> p)
      {
        objects_.clear ();
        pending_ = std::move (p);
      }

      void
      _set (vector_type v) const
      {
        objects_ = std::move (v);
        pending_.reset ();
      }

      // For the mapping layer: what it keeps of a many-to-many relation's
      // rows as stored (their target ids).
      const std::shared_ptr<void>&
      _links () const {return links_;}

      void
      _links (std::shared_ptr<void> l) const {links_ = std::move (l);}

    private:
      mutable vector_type objects_;
      mutable std::shared_ptr<pending> pending_;
      mutable std::shared_ptr<void> links_;
    };

    namespace details
    {
      // What a to-many member holds: std::vector<std::shared_ptr<U>>
      // (eager) or lazy_many<U>.
      template <class M>
      struct many_of
      {
        static constexpr bool ok = false;
        static constexpr bool lazy = false;
        typedef void target;
      };

      template <class U>
      struct many_of<std::vector<std::shared_ptr<U>>>
      {
        static constexpr bool ok = true;
        static constexpr bool lazy = false;
        typedef U target;
      };

      template <class U>
      struct many_of<lazy_many<U>>
      {
        static constexpr bool ok = true;
        static constexpr bool lazy = true;
        typedef U target;
      };

    }

    // What erasing an owner does to the objects of its relation to many:
    // nothing the layer does (the schema's foreign key decides), refuse
    // while there are any (m::erase_restricted), or erase them (or, for a
    // many-to-many relation, its links) first.
    enum class on_erase: unsigned char
    {
      none,
      restrict,
      cascade
    };

    // The inverse of the to-one relation P of U (m::to_one (&U::owner,
    // ...)) as the collection member M of C, ordered by the column of O
    // (the target's id when O is void).
    template <class C, class M, class U, class P, class O = void>
    struct to_many_element
    {
      typedef C class_type;
      typedef M member_type;
      typedef U target_type;
      typedef O order_type;
      static constexpr mapping::role kind = mapping::role::to_many;

      // The order's member, or nothing when O is void.
      typedef std::conditional_t<std::is_void_v<O>, std::nullptr_t,
                                 std::conditional_t<std::is_void_v<O>, int,
                                                    O> U::*>
        order_pointer;

      M C::*member;
      P U::*inverse;
      order_pointer order_ = nullptr;
      bool descending_ = false;
      on_erase erase_ = on_erase::none;

      // The collection in the order of the target's column o, ascending
      // unless descending is true; ties in the order of the target's id.
      template <class X>
      constexpr to_many_element<C, M, U, P, X>
      order_by (X U::*o, bool descending = false) const
      {
        return to_many_element<C, M, U, P, X> {member, inverse, o,
                                               descending, erase_};
      }

      // Erasing an owner throws m::erase_restricted while objects refer to
      // it (one count first).
      constexpr to_many_element
      restrict () const
      {
        to_many_element r (*this);
        r.erase_ = on_erase::restrict;
        return r;
      }

      // Erasing an owner erases the objects that refer to it first (one
      // DELETE); the schema's foreign key is ON DELETE CASCADE.
      constexpr to_many_element
      cascade () const
      {
        to_many_element r (*this);
        r.erase_ = on_erase::cascade;
        return r;
      }
    };

    // A relation to many objects of U through the link table table (one
    // row per pair: the owner's id, the target's id), as the owner's
    // lazy_many<U> member M; read on first access unless eager (), written
    // by the owner unless read_only (). The link columns are named after
    // the owner's and the target's tables unless columns () names them.
    template <class C, class M, class U>
    struct many_to_many_element
    {
      typedef C class_type;
      typedef M member_type;
      typedef U target_type;
      static constexpr mapping::role kind = mapping::role::many_to_many;

      M C::*member;
      const char* table;
      const char* owner_ = nullptr;
      const char* target_ = nullptr;
      bool eager_ = false;
      bool read_only_ = false;
      on_erase erase_ = on_erase::cascade;

      // The link table's columns: the owner's id, the target's id.
      constexpr many_to_many_element
      columns (const char* owner, const char* target) const
      {
        many_to_many_element r (*this);
        r.owner_ = owner;
        r.target_ = target;
        return r;
      }

      // Read with the owner (for a query's owners, together).
      constexpr many_to_many_element
      eager () const
      {
        many_to_many_element r (*this);
        r.eager_ = true;
        return r;
      }

      // Erasing an owner throws m::erase_restricted while it has links
      // (one count first), instead of removing them.
      constexpr many_to_many_element
      restrict () const
      {
        many_to_many_element r (*this);
        r.erase_ = on_erase::restrict;
        return r;
      }

      // The inverse side of a relation that the other class writes: read
      // from the same link table (its columns named from this side), never
      // written, and no table of its own in the schema.
      constexpr many_to_many_element
      read_only () const
      {
        many_to_many_element r (*this);
        r.read_only_ = true;
        return r;
      }
    };

    template <class C, class M>
    constexpr many_to_many_element<C, M,
                                   typename details::many_of<M>::target>
    many_to_many (M C::*m, const char* table)
    {
      return many_to_many_element<C, M, typename details::many_of<M>::target> {
        m, table};
    }

    // The objects of U whose relation inverse points to the owner, as the
    // owner's member m.
    template <class C, class M, class U, class P>
    constexpr to_many_element<C, M, U, P>
    to_many (M C::*m, P U::*inverse)
    {
      return to_many_element<C, M, U, P> {m, inverse};
    }
  }
}

#endif // VESK_MAPPING_RELATIONS_HPP
