// The session object cache.
//
// While a session is current in a thread, the code that loads persistent
// objects keeps them in the session's cache, one object map per database and
// per persistent class, and finds them there again:
//
//   vesk::session s;                       // current in this thread
//   vesk::session::database_map& m (vesk::session::current ().map ());
//
// The per-class object maps derive from session::object_map_base; finding,
// inserting and erasing objects belongs to the persistent-class code.
#ifndef VESK_SESSION_HPP
#define VESK_SESSION_HPP

#include <map>
#include <typeinfo>

#include <vesk/details/export.hpp>
#include <vesk/details/shared-ptr.hpp>
#include <vesk/exceptions.hpp>
#include <vesk/forward.hpp>

namespace vesk
{
  namespace details
  {
    // Orders type_info objects by the identity of the type they describe,
    // so that two objects for one type (as can happen across shared
    // libraries) are the same key.
    struct type_info_comparator
    {
      bool
      operator() (const std::type_info* x, const std::type_info* y) const
      {
        return x->before (*y);
      }
    };
  }

  // A session owns its cache, both levels of it, and holds one reference to
  // each object map; a map that other code still references outlives the
  // session. A session is used by one thread at a time, normally the one in
  // which it is current. It cannot be copied.
  class VESK_EXPORT session
  {
  public:
    // Common base of the per-class object maps. Reference counted; deleted
    // through its virtual destructor when the last reference goes.
    struct VESK_EXPORT object_map_base: details::shared_base
    {
      object_map_base () {}

      // A copy is a fresh, unshared map base: count 1, no release callback.
      object_map_base (const object_map_base&): details::shared_base () {}

      // Changes nothing: the count and the callback stay the target's.
      object_map_base&
      operator= (const object_map_base&) {return *this;}

      virtual ~object_map_base ();
    };

    typedef std::map<const std::type_info*,
                     details::shared_ptr<object_map_base>,
                     details::type_info_comparator> type_map;

    // Ordered by the address of the database.
    typedef std::map<vesk::database*, type_map> database_map;

    // With make_current, becomes the calling thread's current session and
    // throws already_in_session if the thread already has one (which then
    // stays current). Without it, the current session is neither read nor
    // changed.
    explicit session (bool make_current = true);

    // Stops being the calling thread's current session if it is that; a
    // session current in another thread must be reset there first. Drops
    // one reference to every object map.
    ~session ();

    session (const session&) = delete;
    session& operator= (const session&) = delete;

    // The calling thread's current session; not_in_session without one.
    static session&
    current ();

    // Replaces the calling thread's current session without a check.
    static void
    current (session& s);

    static bool
    has_current ();

    static bool
    _has_cache () {return has_current ();}

    // Null when the calling thread has no current session. Never throws.
    static session*
    current_pointer ();

    // Sets the calling thread's current session, null included, without a
    // check.
    static void
    current_pointer (session* s);

    static void
    reset_current ();

    database_map&
    map () {return db_map_;}

    const database_map&
    map () const {return db_map_;}

  protected:
    database_map db_map_;
  };
}

#endif // VESK_SESSION_HPP
