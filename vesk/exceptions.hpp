// The exceptions of the library.
//
// Every failure that the library detects is one of these classes, all derived
// from vesk::exception (itself a std::exception). Each has a fixed message or
// builds one at construction. vesk::exception carries an intrusive reference
// count so that clone() can put one copy on the heap and share it:
//
//   details::shared_ptr<vesk::exception> e (caught.clone ());
//
// Objects do not change after construction (vesk::multiple_exceptions aside),
// so what() and clone() may be called from several threads at once.
#ifndef VESK_EXCEPTIONS_HPP
#define VESK_EXCEPTIONS_HPP

#include <cstddef>
#include <exception>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>

#include <vesk/details/export.hpp>
#include <vesk/details/shared-ptr.hpp>
#include <vesk/forward.hpp>

namespace vesk
{
  // Root of the library's exceptions. Abstract.
  struct VESK_EXPORT exception: std::exception, details::shared_base
  {
    virtual ~exception () noexcept;

    virtual const char*
    what () const noexcept override = 0;

    // A heap copy of the most-derived object, with a count of 1 that the
    // caller owns.
    virtual exception*
    clone () const = 0;
  };

  namespace details
  {
    struct VESK_EXPORT not_shared: exception
    {
      virtual const char*
      what () const noexcept override;

      virtual not_shared*
      clone () const override;
    };
  }

#define VESK_FIXED_EXCEPTION(name, base)                                      \
  struct VESK_EXPORT name: base                                               \
  {                                                                           \
    virtual const char*                                                       \
    what () const noexcept override;                                          \
                                                                              \
    virtual name*                                                             \
    clone () const override;                                                  \
  }

  VESK_FIXED_EXCEPTION (null_pointer, exception);

  // Transaction and session scope.
  VESK_FIXED_EXCEPTION (already_in_transaction, exception);
  VESK_FIXED_EXCEPTION (not_in_transaction, exception);
  VESK_FIXED_EXCEPTION (transaction_already_finalized, exception);
  VESK_FIXED_EXCEPTION (already_in_session, exception);
  VESK_FIXED_EXCEPTION (not_in_session, exception);
  VESK_FIXED_EXCEPTION (session_required, exception);

  // Failures a caller can recover from, normally by retrying the transaction.
  struct VESK_EXPORT recoverable: exception
  {
    // Out of line so that the library holds the class's vtable and type
    // information, which a catch in another library matches against.
    ~recoverable () noexcept override;
  };

  VESK_FIXED_EXCEPTION (connection_lost, recoverable);
  VESK_FIXED_EXCEPTION (timeout, recoverable);
  VESK_FIXED_EXCEPTION (deadlock, recoverable);

  // The connection was lost while a COMMIT was in flight: the transaction
  // may or may not have committed. A connection_lost, but never to be
  // answered by running the transaction again.
  VESK_FIXED_EXCEPTION (commit_unknown, connection_lost);

  VESK_FIXED_EXCEPTION (object_not_persistent, exception);
  VESK_FIXED_EXCEPTION (object_already_persistent, exception);
  VESK_FIXED_EXCEPTION (object_changed, exception);
  VESK_FIXED_EXCEPTION (result_not_cached, exception);

  // Base of the errors a database system reports. Each backend derives a
  // concrete class carrying the system's code and message, and the text of
  // the statement that failed. The two accessors let code that knows no
  // backend log or classify the failure:
  //
  //   catch (const vesk::database_exception& e)
  //   {
  //     log (e.code (), e.statement ());
  //   }
  struct VESK_EXPORT database_exception: exception
  {
    // Out of line, as for recoverable: nothing in the library throws one,
    // yet its type information lives here.
    ~database_exception () noexcept override;

    // The database system's own code for the error, as text: a backend
    // whose system has a SQLSTATE returns it, another its native code in
    // decimal. Never null; "" (the default) when there is none. Valid as
    // long as the exception.
    virtual const char*
    code () const noexcept;

    // The text of the statement whose preparation or execution failed, as
    // it was given to the database system (placeholders, never a bound
    // value). Never null; "" (the default) when the failure belongs to no
    // statement (opening a connection, say). Valid as long as the
    // exception.
    virtual const char*
    statement () const noexcept;
  };

  // What kind of failure a database system reported, as both backends
  // classify their codes.
  enum class error_category
  {
    other,         // none of the below, or no code
    constraint,    // an integrity constraint refused the change
    syntax,        // a malformed statement, or a table, column, statement
                   // or other object that does not exist
    data,          // a value that its type or column cannot take
    permission,    // not allowed: privileges, a read-only database
    resource,      // out of disk, memory, a limit or a time bound
    serialization, // lost a race with another transaction (deadlock,
                   // serialization failure, lock not available)
    connection     // the connection failed or was never made
  };

  // Which constraint a constraint violation broke, where the database
  // system says.
  enum class constraint_kind
  {
    none,        // not a constraint violation
    unique,      // unique or primary key
    foreign_key,
    not_null,
    check,
    other        // a constraint of another kind, or of a kind not told
  };

  // What the database system said about a failure, field by field.
  struct VESK_EXPORT error_report
  {
    // The system's own code: the SQLSTATE for a system that has one,
    // otherwise its native code in decimal; "" when there is none (a
    // failure that the client library detected itself, say).
    std::string code;

    // The system's or its client library's message; "" when none.
    std::string message;

    // The text of the failing statement, placeholders and all (never a
    // bound value); "" for a failure outside a statement.
    std::string statement;

    error_category category = error_category::other;
    constraint_kind violation = constraint_kind::none;

    // The failure left the transaction that was open able only to roll
    // back (in full, or to a vesk::savepoint opened before the failure):
    // every later statement fails and COMMIT does not commit. False when
    // only the failing statement was undone and the transaction goes on,
    // and when no transaction was open.
    bool rollback_only = false;
  };

  // The report that a backend attaches to every exception it raises from
  // a failure of its database system: its own database_exception class
  // and the recoverable classes alike (see reported below). Code that
  // knows no backend reads it through of ():
  //
  //   catch (const vesk::recoverable& e)
  //   {
  //     if (const vesk::database_error* d = vesk::database_error::of (e))
  //       log (d->code (), d->message ());  // "40001" or "40P01"
  //   }
  //
  // what () stays the core class's own text; the report holds the rest.
  struct VESK_EXPORT database_error
  {
    virtual ~database_error () noexcept;

    // The report of e when a backend attached one, otherwise null.
    static const database_error*
    of (const std::exception& e) noexcept;

    const error_report&
    report () const noexcept {return report_;}

    const char*
    code () const noexcept {return report_.code.c_str ();}

    const std::string&
    message () const noexcept {return report_.message;}

    const char*
    statement () const noexcept {return report_.statement.c_str ();}

    error_category
    category () const noexcept {return report_.category;}

    constraint_kind
    violation () const noexcept {return report_.violation;}

    bool
    rollback_only () const noexcept {return report_.rollback_only;}

  protected:
    explicit database_error (error_report r);

    database_error (const database_error&) = default;
    database_error& operator= (const database_error&) = default;

  private:
    error_report report_;
  };

  // One of the core's recoverable classes B (connection_lost, timeout,
  // deadlock, commit_unknown) with the database system's report: what a
  // backend throws in their place. Caught as B; what () is B's text.
  template <typename B>
  struct VESK_EXPORT reported: B, database_error
  {
    explicit reported (error_report r): database_error (std::move (r)) {}

    reported (const reported&) = default;
    reported& operator= (const reported&) = default;
    ~reported () noexcept override;

    virtual reported*
    clone () const override;
  };

  // Instantiated once, in the library, for the classes a backend reports.
  extern template struct reported<connection_lost>;
  extern template struct reported<timeout>;
  extern template struct reported<deadlock>;
  extern template struct reported<commit_unknown>;

  // What a database says of a transaction whose COMMIT's outcome its
  // client lost.
  enum class commit_outcome
  {
    committed,     // it committed
    not_committed, // it did not and never will, or it wrote nothing: to
                   // run it again applies nothing twice
    pending,       // not known yet (its COMMIT still running, say, or a
                   // standby behind): ask again later
    unknown        // cannot be known, now or later
  };

  // The part of a backend's commit_unknown that can ask the database
  // whether the transaction committed: vesk::transact settles an unknown
  // commit through it by itself (see vesk/transact.hpp).
  //
  //   catch (const vesk::commit_unknown& e)
  //   {
  //     const vesk::settleable_commit* s (vesk::settleable_commit::of (e));
  //     if (s != nullptr && s->outcome (db) == vesk::commit_outcome::committed)
  //       ...
  //   }
  struct VESK_EXPORT settleable_commit
  {
    virtual ~settleable_commit () noexcept;

    // The settleable part of e when its backend gave it one, otherwise
    // null.
    static const settleable_commit*
    of (const std::exception& e) noexcept;

    // Asks db, the database whose transaction it was, on a connection of
    // its own: never on the connection that was lost, so the transaction
    // that lost it must have let it go. Throws vesk::recoverable while db
    // cannot be asked (no server serves: ask again later), and a backend's
    // error when the question fails otherwise.
    virtual commit_outcome
    outcome (vesk::database& db) const = 0;

  protected:
    settleable_commit () = default;
    settleable_commit (const settleable_commit&) = default;
    settleable_commit& operator= (const settleable_commit&) = default;
  };

  VESK_FIXED_EXCEPTION (abstract_class, exception);
  VESK_FIXED_EXCEPTION (no_type_info, exception);

  VESK_FIXED_EXCEPTION (section_not_loaded, exception);
  VESK_FIXED_EXCEPTION (section_not_in_object, exception);

#undef VESK_FIXED_EXCEPTION

  // The name is not copied: it must outlive the exception.
  struct VESK_EXPORT prepared_already_cached: exception
  {
    explicit prepared_already_cached (const char* name);
    prepared_already_cached (const prepared_already_cached&) = default;
    prepared_already_cached& operator= (const prepared_already_cached&) = default;
    ~prepared_already_cached () noexcept override;

    const char*
    name () const {return name_;}

    virtual const char*
    what () const noexcept override;

    virtual prepared_already_cached*
    clone () const override;

  private:
    const char* name_;
    std::string what_;
  };

  // The name is not copied: it must outlive the exception.
  struct VESK_EXPORT prepared_type_mismatch: exception
  {
    explicit prepared_type_mismatch (const char* name);
    prepared_type_mismatch (const prepared_type_mismatch&) = default;
    prepared_type_mismatch& operator= (const prepared_type_mismatch&) = default;
    ~prepared_type_mismatch () noexcept override;

    const char*
    name () const {return name_;}

    virtual const char*
    what () const noexcept override;

    virtual prepared_type_mismatch*
    clone () const override;

  private:
    const char* name_;
    std::string what_;
  };

  struct VESK_EXPORT unknown_schema: exception
  {
    explicit unknown_schema (const std::string& name);
    unknown_schema (const unknown_schema&) = default;
    unknown_schema& operator= (const unknown_schema&) = default;
    ~unknown_schema () noexcept override;

    const std::string&
    name () const {return name_;}

    virtual const char*
    what () const noexcept override;

    virtual unknown_schema*
    clone () const override;

  private:
    std::string name_;
    std::string what_;
  };

  struct VESK_EXPORT unknown_schema_version: exception
  {
    explicit unknown_schema_version (std::size_t version);
    unknown_schema_version (const unknown_schema_version&) = default;
    unknown_schema_version& operator= (const unknown_schema_version&) = default;
    ~unknown_schema_version () noexcept override;

    std::size_t
    version () const {return version_;}

    virtual const char*
    what () const noexcept override;

    virtual unknown_schema_version*
    clone () const override;

  private:
    std::size_t version_;
    std::string what_;
  };

  // The failures of a bulk operation, element by element. Filled by the
  // backend (insert, delta, attempted), then prepare() builds the message and
  // the collection is thrown unless it is empty. Used by one thread at a
  // time; its exception copies may be shared with copies of the collection.
  struct VESK_EXPORT multiple_exceptions: exception
  {
    struct VESK_EXPORT value_type
    {
      value_type (std::size_t p, bool maybe,
                  details::shared_ptr<exception> e)
          : maybe_ (maybe), position_ (p), exception_ (e) {}

      std::size_t
      position () const {return position_;}

      bool
      maybe () const {return maybe_;}

      const vesk::exception&
      exception () const {return *exception_;}

    private:
      bool maybe_;
      std::size_t position_;
      details::shared_ptr<vesk::exception> exception_;
    };

    struct VESK_EXPORT comparator_type
    {
      bool
      operator() (const value_type& x, const value_type& y) const
      {
        return x.position () < y.position ();
      }
    };

    typedef std::set<value_type, comparator_type> set_type;
    typedef set_type::const_iterator iterator;
    typedef set_type::const_iterator const_iterator;

    // Failures of exactly this type share one heap copy.
    explicit multiple_exceptions (const std::type_info& common_exception_type);

    multiple_exceptions (const multiple_exceptions&);
    multiple_exceptions& operator= (const multiple_exceptions&) = delete;

    ~multiple_exceptions () noexcept override;

    // Records a failure at position p (relative to the current delta). A
    // position that is already recorded keeps its first failure.
    void
    insert (std::size_t p, bool maybe, const vesk::exception& e,
            bool fatal = false);

    void
    insert (std::size_t p, const vesk::exception& e, bool fatal = false);

    // At the current position.
    void
    insert (const vesk::exception& e, bool fatal = false);

    void
    current (std::size_t p) {current_ = p;}

    std::size_t
    current () const {return current_;}

    // Moves the base of the positions by d (one batch done) and restarts the
    // current position at 0.
    void
    delta (std::size_t d)
    {
      delta_ += d;
      current_ = 0;
    }

    void
    attempted (std::size_t n) {attempted_ = n + delta_;}

    std::size_t
    attempted () const {return attempted_;}

    // Once true, stays true.
    void
    fatal (bool f) {fatal_ = fatal_ || f;}

    bool
    fatal () const {return fatal_;}

    std::size_t
    failed () const {return set_.size ();}

    bool
    empty () const {return set_.empty ();}

    // The element at position p (relative to the current delta), or null.
    const value_type*
    operator[] (std::size_t p) const
    {
      return set_.empty () ? nullptr : lookup (p);
    }

    iterator
    begin () const {return set_.begin ();}

    iterator
    end () const {return set_.end ();}

    const set_type&
    set () const {return set_;}

    // Builds the message from the recorded failures.
    void
    prepare ();

    virtual const char*
    what () const noexcept override;

    virtual multiple_exceptions*
    clone () const override;

  private:
    const value_type*
    lookup (std::size_t p) const;

    const std::type_info* common_type_;
    details::shared_ptr<vesk::exception> common_exception_;
    set_type set_;
    bool fatal_;
    std::size_t attempted_;
    std::size_t delta_;
    std::size_t current_;
    std::string what_;
  };
}

#endif // VESK_EXCEPTIONS_HPP
