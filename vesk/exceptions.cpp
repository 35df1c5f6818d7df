/*
 * Implements the exception hierarchy: message text, heap cloning, and the lookups that find a
 * database report or a settleable part inside a caught exception. Classes with a constant message
 * get their bodies from one macro. Those that carry data build a string in the constructor and
 * hand out a pointer to it from what (). The collection of bulk failures works in stages: failures
 * are inserted as clones, prepare () turns them into the message, and then the collection can be
 * thrown. Until prepare () has run, its what () is an empty string.
 */
#include <vesk/exceptions.hpp>

#include <iterator>
#include <sstream>
#include <utility>

namespace vesk
{
  exception::
  ~exception () noexcept
  {
  }

  recoverable::
  ~recoverable () noexcept
  {
  }

  database_exception::
  ~database_exception () noexcept
  {
  }

  const char* database_exception::
  code () const noexcept
  {
    // A string literal outlives the exception, so a caller may use the result without a null check
    // even when a derived class does not override this.
    return "";
  }

  const char* database_exception::
  statement () const noexcept
  {
    return "";
  }

  database_error::
  database_error (error_report r)
      : report_ (std::move (r))
  {
  }

  database_error::
  ~database_error () noexcept
  {
  }

  const database_error* database_error::
  of (const std::exception& e) noexcept
  {
    // A cross cast: database_error is not derived from std::exception, so the two meet only in the
    // most-derived object, such as reported<deadlock>, and the cast has to be made at run time.
    // The pointer form yields null on a mismatch instead of throwing, which noexcept relies on.
    // The result points into e and lives no longer than e.
    return dynamic_cast<const database_error*> (&e);
  }

  settleable_commit::
  ~settleable_commit () noexcept
  {
  }

  const settleable_commit* settleable_commit::
  of (const std::exception& e) noexcept
  {
    // The same kind of run-time cross cast as in database_error::of ().
    return dynamic_cast<const settleable_commit*> (&e);
  }

  template <typename B>
  reported<B>::
  ~reported () noexcept
  {
  }

  template <typename B>
  reported<B>* reported<B>::
  clone () const
  {
    // Copies the B part and the database report together. Without this override B's own clone ()
    // would run and return a plain B, and of () would then find no report in the copy.
    return new reported (*this);
  }

  // The member bodies above are visible only in this source file, so a further B needs a line here
  // and a matching extern template declaration in the header; otherwise its users fail to link.
  template struct reported<connection_lost>;
  template struct reported<timeout>;
  template struct reported<deadlock>;
  template struct reported<commit_unknown>;

// Defines the two members that the header's macro of the same name declares. The message must be a
// string literal, since what () returns its address. clone () has to be defined for each class,
// because an inherited one would copy only the base part.
#define VESK_FIXED_EXCEPTION(name, message)                                   \
  const char* name::                                                          \
  what () const noexcept                                                      \
  {                                                                           \
    return message;                                                           \
  }                                                                           \
                                                                              \
  name* name::                                                                \
  clone () const                                                              \
  {                                                                           \
    return new name (*this);                                                  \
  }

  namespace details
  {
    // Expanded inside details because a member can be defined only in a namespace that encloses
    // its class.
    VESK_FIXED_EXCEPTION (not_shared, "object is not shared")
  }

  VESK_FIXED_EXCEPTION (null_pointer, "NULL pointer")
  VESK_FIXED_EXCEPTION (already_in_transaction,
                        "transaction already in progress in this thread")
  VESK_FIXED_EXCEPTION (not_in_transaction,
                        "operation can only be performed in transaction")
  VESK_FIXED_EXCEPTION (transaction_already_finalized,
                        "transaction already committed or rolled back")
  VESK_FIXED_EXCEPTION (already_in_session,
                        "session already in effect in this thread")
  VESK_FIXED_EXCEPTION (not_in_session, "session not in effect in this thread")
  VESK_FIXED_EXCEPTION (session_required,
                        "session required to load this object relationship")
  VESK_FIXED_EXCEPTION (connection_lost, "connection to database lost")
  VESK_FIXED_EXCEPTION (timeout, "database operation timeout")
  VESK_FIXED_EXCEPTION (deadlock, "transaction aborted due to deadlock")
  VESK_FIXED_EXCEPTION (commit_unknown,
                        "connection to database lost during commit; "
                        "the transaction may or may not have committed")
  VESK_FIXED_EXCEPTION (object_not_persistent, "object not persistent")
  VESK_FIXED_EXCEPTION (object_already_persistent, "object already persistent")
  VESK_FIXED_EXCEPTION (object_changed, "object changed concurrently")
  VESK_FIXED_EXCEPTION (result_not_cached, "query result is not cached")
  VESK_FIXED_EXCEPTION (abstract_class,
                        "database operation on instance of abstract class")
  VESK_FIXED_EXCEPTION (no_type_info, "no type information")
  VESK_FIXED_EXCEPTION (section_not_loaded, "section is not loaded")
  VESK_FIXED_EXCEPTION (
    section_not_in_object,
    "section instance is not part of an object (section was copied?)")

#undef VESK_FIXED_EXCEPTION

  // prepared_already_cached
  //
  prepared_already_cached::
  prepared_already_cached (const char* name)
      : name_ (name)
  {
    // The text gets its own copy of the name, so what () does not depend on the caller's buffer,
    // while name () still does. The name must not be null, since it is appended as a C string.
    what_ = "prepared query '";
    what_ += name;
    what_ += "' is already cached";
  }

  prepared_already_cached::
  ~prepared_already_cached () noexcept
  {
  }

  const char* prepared_already_cached::
  what () const noexcept
  {
    return what_.c_str ();
  }

  prepared_already_cached* prepared_already_cached::
  clone () const
  {
    return new prepared_already_cached (*this);
  }

  // prepared_type_mismatch
  //
  prepared_type_mismatch::
  prepared_type_mismatch (const char* name)
      : name_ (name)
  {
    what_ = "type mismatch while looking up prepared query '";
    what_ += name;
    what_ += "'";
  }

  prepared_type_mismatch::
  ~prepared_type_mismatch () noexcept
  {
  }

  const char* prepared_type_mismatch::
  what () const noexcept
  {
    return what_.c_str ();
  }

  prepared_type_mismatch* prepared_type_mismatch::
  clone () const
  {
    return new prepared_type_mismatch (*this);
  }

  // unknown_schema
  //
  unknown_schema::
  unknown_schema (const std::string& name)
      : name_ (name)
  {
    what_ = "unknown database schema '";
    what_ += name;
    what_ += "'";
  }

  unknown_schema::
  ~unknown_schema () noexcept
  {
  }

  const char* unknown_schema::
  what () const noexcept
  {
    return what_.c_str ();
  }

  unknown_schema* unknown_schema::
  clone () const
  {
    return new unknown_schema (*this);
  }

  // unknown_schema_version
  //
  unknown_schema_version::
  unknown_schema_version (std::size_t v)
      : version_ (v)
  {
    std::ostringstream os;
    os << "unknown database schema version " << v;
    // Kept in a member because what () returns a pointer into it; the stream's own string is a
    // temporary.
    what_ = os.str ();
  }

  unknown_schema_version::
  ~unknown_schema_version () noexcept
  {
  }

  const char* unknown_schema_version::
  what () const noexcept
  {
    return what_.c_str ();
  }

  unknown_schema_version* unknown_schema_version::
  clone () const
  {
    return new unknown_schema_version (*this);
  }

  // multiple_exceptions
  //
  multiple_exceptions::
  multiple_exceptions (const std::type_info& common_exception_type)
      : common_type_ (&common_exception_type),
        fatal_ (false),
        attempted_ (0),
        delta_ (0),
        current_ (0)
  {
  }

  multiple_exceptions::
  multiple_exceptions (const multiple_exceptions& x)
      : vesk::exception (x),
        common_type_ (x.common_type_),
        common_exception_ (x.common_exception_),
        set_ (x.set_),
        fatal_ (x.fatal_),
        attempted_ (x.attempted_),
        delta_ (x.delta_),
        current_ (x.current_),
        what_ (x.what_)
  {
  }

  multiple_exceptions::
  ~multiple_exceptions () noexcept
  {
  }

  // The position is stored as an absolute one: after delta (100), a failure at p = 5 is recorded
  // at 105.
  void multiple_exceptions::
  insert (std::size_t p, bool maybe, const vesk::exception& e, bool fatal)
  {
    details::shared_ptr<vesk::exception> copy;

    // An exact match of the dynamic type: with deadlock as the common type, a reported<deadlock>
    // is cloned separately. The first match is cloned, and later matches refer to that same copy.
    if (typeid (e) == *common_type_)
    {
      if (!common_exception_)
        common_exception_.reset (e.clone ());

      copy = common_exception_;
    }
    else
      copy.reset (e.clone ());

    set_.insert (value_type (delta_ + p, maybe, std::move (copy)));
    // Runs even when the set refused a duplicate position, so a fatal failure marks the whole
    // collection although its own exception was dropped.
    fatal_ = fatal_ || fatal;
  }

  void multiple_exceptions::
  insert (std::size_t p, const vesk::exception& e, bool fatal)
  {
    insert (p, false, e, fatal);
  }

  void multiple_exceptions::
  insert (const vesk::exception& e, bool fatal)
  {
    insert (current_, false, e, fatal);
  }

  // Searches with a probe element that holds a null exception, so the comparator must never look
  // at the exception. The result points into the set and is valid as long as this collection.
  const multiple_exceptions::value_type* multiple_exceptions::
  lookup (std::size_t p) const
  {
    // Only the position takes part in the ordering.
    set_type::const_iterator i (
      set_.find (value_type (p + delta_, false,
                             details::shared_ptr<vesk::exception> ())));
    return i != set_.end () ? &*i : nullptr;
  }

  void multiple_exceptions::
  prepare ()
  {
    // With the base back at 0, operator[] takes absolute positions from here on: the failure
    // recorded at 105 is found with 105, not 5. Releasing the common exception leaves the elements
    // intact, as they hold references of their own.
    current_ = 0;
    delta_ = 0;
    common_exception_.reset ();

    std::ostringstream os;
    os << "multiple exceptions, " << attempted_ << " element"
       << (attempted_ != 1 ? "s" : "") << " attempted, " << failed ()
       << " failed" << (fatal_ ? ", fatal" : "") << ":";

    for (set_type::const_iterator i (set_.begin ()); i != set_.end ();)
    {
      os << '\n';

      // Counts the maybe elements that follow the first one in the run; 0 means that a single
      // element is listed.
      std::size_t k (0);
      set_type::const_iterator j (i);

      if (i->maybe ())
      {
        // A run of maybe elements is listed as one range, with the first
        // element's exception.
        for (++j; j != set_.end () && j->maybe (); ++j)
          ++k;
      }
      else
        ++j;

      // Maybe elements at 4, 5 and 6 give k = 2 and the label "[4-6] (some)"; one at 4 alone gives
      // "[4]".
      os << '[' << i->position ();
      if (k != 0)
        os << '-' << i->position () + k << "] (some)";
      else
        os << ']';

      os << ' ' << i->exception ().what ();

      // After a range, continues with the first element behind it, so the elements it covers are
      // not listed again.
      i = k != 0 ? j : std::next (i);
    }

    what_ = os.str ();
  }

  const char* multiple_exceptions::
  what () const noexcept
  {
    return what_.c_str ();
  }

  multiple_exceptions* multiple_exceptions::
  clone () const
  {
    // The copy has a set of its own, but its elements share the exception objects with this
    // collection.
    return new multiple_exceptions (*this);
  }
}
