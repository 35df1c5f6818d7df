// Transactions.
//
// A backend derives its transaction_impl and creates it on a connection;
// the application wraps it in a vesk::transaction handle, which starts it and
// makes it the calling thread's current transaction:
//
//   vesk::transaction t (db.begin ());   // current in this thread
//   ...
//   t.commit ();                          // or rollback (); the destructor
//                                         // rolls an active handle back
//
// Objects whose state depends on the outcome register callbacks on the
// handle. A handle is used by the one thread in which it is current.
#ifndef VESK_TRANSACTION_HPP
#define VESK_TRANSACTION_HPP

#include <cstddef>
#include <memory>
#include <vector>

#include <vesk/details/export.hpp>
#include <vesk/forward.hpp>

namespace vesk
{
  // One database transaction on a connection. Created by the backend, owned
  // by the vesk::transaction handle that it is given to.
  //
  // What the library relies on, and every backend must keep: after start ()
  // succeeds a database transaction is open on the connection until
  // commit () or rollback () returns or throws; after either of them, and
  // after a start () that throws, none is open (the connection is usable
  // for the next transaction). The library calls each at most once, in
  // the thread where the handle is current, and has already cleared the
  // transaction's tracer when commit () or rollback () runs.
  class VESK_EXPORT transaction_impl
  {
  public:
    virtual ~transaction_impl () {}

    // Begins the database transaction. On failure, throws the backend's
    // exception (vesk::timeout when the system's locks are taken, for
    // one) with no transaction open, and the handle stays finalized.
    virtual void
    start () = 0;

    // Commits. A commit that throws must leave nothing committed: the
    // backend rolls the transaction back (or finds that the database
    // system has) before it throws, so no transaction is open afterwards.
    // The library then runs the rollback callbacks and passes the
    // backend's exception on unchanged; the handle is finalized either
    // way. The one outcome a backend cannot know is that of a commit
    // during which its connection was lost: it then throws
    // vesk::commit_unknown (a connection_lost), and the caller must assume
    // neither outcome until the database says which (vesk::transact asks
    // it when the exception is a vesk::settleable_commit, and otherwise
    // does not run the transaction again).
    virtual void
    commit () = 0;

    // Rolls back. Must not leave a transaction open even when it throws
    // (a transaction that the system has already rolled back itself counts
    // as rolled back); the library runs the rollback callbacks either way,
    // and the handle is finalized. The destructor of an active handle
    // calls it and drops what it throws.
    virtual void
    rollback () = 0;

    // The connection the transaction runs on. db, when not null, must be
    // the transaction's database. The three defaults need connection_;
    // a backend that does not set it overrides all three.
    virtual vesk::connection&
    connection (vesk::database* db);

    virtual vesk::tracer*
    tracer () const;

    virtual void
    tracer (vesk::tracer* t);

    vesk::database&
    database () {return database_;}

    transaction_impl (const transaction_impl&) = delete;
    transaction_impl& operator= (const transaction_impl&) = delete;

  protected:
    explicit transaction_impl (vesk::database& db)
        : database_ (db), connection_ (nullptr) {}

    transaction_impl (vesk::database& db, vesk::connection& c)
        : database_ (db), connection_ (&c) {}

    vesk::database& database_;
    vesk::connection* connection_; // not counted, not released
  };

  class VESK_EXPORT transaction
  {
  public:
    typedef vesk::database database_type;
    typedef vesk::connection connection_type;

    // Transaction callback: (event, key, data).
    typedef void (*callback_type) (unsigned short, void*, std::size_t);

    static const unsigned short event_commit = 0x01;
    static const unsigned short event_rollback = 0x02;
    static const unsigned short event_all = event_commit | event_rollback;

    // Slots held inside the handle: the first 20 registrations allocate
    // nothing.
    static const std::size_t stack_callback_count = 20;
    static const std::size_t max_callback_count = ~static_cast<std::size_t> (0);

    // An empty, finalized handle. The stack slots are left uninitialised:
    // only those below callback_count_ are ever read, and registration
    // fills every field.
    transaction ()
        : finalized_ (true),
          callback_states_ (false),
          free_callback_ (~static_cast<std::size_t> (0)),
          callback_count_ (0)
    {
    }

    // Takes impl over and calls reset (impl, make_current); if that throws,
    // impl is deleted with the half-built handle.
    explicit transaction (transaction_impl* impl, bool make_current = true)
        : transaction ()
    {
      reset (impl, make_current);
    }

    transaction (const transaction&) = delete;
    transaction& operator= (const transaction&) = delete;

    // Rolls an active handle back, dropping any exception of the backend.
    ~transaction ()
    {
      if (!finalized_)
      {
        try
        {
          rollback ();
        }
        catch (...)
        {
        }
      }
    }

    // Rolls an active handle back, replaces the implementation and starts
    // it. With make_current, throws already_in_transaction when the thread
    // has a current transaction (impl then stays installed, not started).
    // impl must not be null.
    void
    reset (transaction_impl* impl, bool make_current = true);

    // Both throw transaction_already_finalized on a finalized handle. They
    // clear the transaction tracer and the thread's current transaction,
    // let the backend finish, then call the callbacks. If the backend
    // throws, the rollback callbacks run and its exception propagates.
    void
    commit ();

    void
    rollback ();

    bool
    finalized () const {return finalized_;}

    vesk::database&
    database ();

    vesk::connection&
    connection ();

    vesk::connection&
    connection (vesk::database& db);

    transaction_impl&
    implementation () {return *impl_;}

    void
    tracer (vesk::tracer& t);

    void
    tracer (vesk::tracer* t);

    vesk::tracer*
    tracer () const;

    // The calling thread's current transaction; not_in_transaction without
    // one.
    static transaction&
    current ();

    static bool
    has_current ();

    // Makes t current, unconditionally.
    static void
    current (transaction& t);

    static void
    reset_current ();

    // Callbacks. A registration is identified by its key (normally the
    // registrant's address). When the transaction ends, state (if not null)
    // is set to null before any callback is called. A callback must not
    // throw, nor register, update or unregister on the calling handle.
    //
    // Registration and withdrawal in the reverse order of registration are
    // inline while no slot is free and the slots need no new storage; the
    // other cases go to the library.
    void
    callback_register (callback_type func,
                       void* key,
                       unsigned short event = event_all,
                       std::size_t data = 0,
                       transaction** state = nullptr)
    {
      if (free_callback_ == ~static_cast<std::size_t> (0))
      {
        if (callback_count_ < stack_callback_count)
        {
          callback_slot& s (stack_callbacks_[callback_count_]);
          s.data = data;
          s.func = func;
          s.key = key;
          s.state = state;
          s.event = event;
          ++callback_count_;
          if (state != nullptr)
            callback_states_ = true;
          return;
        }

        if (overflow_callbacks_.size () != overflow_callbacks_.capacity ())
        {
          overflow_callbacks_.push_back (
            callback_slot {event, func, key, data, state});
          ++callback_count_;
          if (state != nullptr)
            callback_states_ = true;
          return;
        }
      }

      callback_register_ (func, key, event, data, state);
    }

    // Ignores a key that is not registered.
    void
    callback_unregister (void* key)
    {
      std::size_t n (callback_count_);

      if (n > stack_callback_count)
      {
        if (overflow_callbacks_.back ().key == key)
        {
          overflow_callbacks_.pop_back ();
          callback_count_ = n - 1;
          return;
        }
      }
      else if (n != 0 && stack_callbacks_[n - 1].key == key)
      {
        callback_count_ = n - 1;
        return;
      }

      callback_unregister_ (key);
    }

    // Replaces event, data and state of key's registration; ignores a key
    // that is not registered.
    void
    callback_update (void* key,
                     unsigned short event,
                     std::size_t data = 0,
                     transaction** state = nullptr);

  protected:
    // The slot of key's registration, or callback_count_ when none.
    std::size_t
    callback_find (void* key);

    // Calls the registrations matching event, then empties the slots.
    void
    callback_call (unsigned short event);

    // One registration. Hidden: the record and the sequence code made for it
    // are compiled into every library that uses them, not exported.
    struct VESK_HIDDEN callback_slot
    {
      unsigned short event; // 0: free slot
      callback_type func;
      void* key;            // free slot: index of the next free slot
      std::size_t data;
      transaction** state;
    };

    bool finalized_;

    // Whether some slot may hold a state pointer: set by every registration
    // or update that passes one, cleared when the slots are emptied. While
    // it is clear, ending the transaction has no state to clear. (It fills
    // padding: the other members keep their places.)
    bool callback_states_;

    std::unique_ptr<transaction_impl> impl_;

    callback_slot stack_callbacks_[stack_callback_count];
    std::vector<callback_slot> overflow_callbacks_;
    std::size_t free_callback_;
    std::size_t callback_count_;

  private:
    // The complete registration and withdrawal, behind the inline fronts.
    void
    callback_register_ (callback_type func,
                        void* key,
                        unsigned short event,
                        std::size_t data,
                        transaction** state);

    void
    callback_unregister_ (void* key);

    // The bodies of reset and of commit and rollback.
    VESK_HIDDEN void
    install (transaction_impl* impl, bool make_current);

    VESK_HIDDEN void
    finish (bool commit);

    // callback_find, callable from inside the library without going through
    // the exported (interposable) symbol.
    VESK_HIDDEN std::size_t
    find (void* key);

    // The body of callback_call.
    VESK_HIDDEN void
    call_callbacks (unsigned short event);

    // callback_call for the unwinding of a backend failure: an exception of
    // a callback is dropped and the remaining callbacks still run.
    VESK_HIDDEN void
    callback_call_all (unsigned short event) noexcept;

    VESK_HIDDEN void
    clear_callbacks () noexcept;

    callback_slot&
    slot (std::size_t i)
    {
      return i < stack_callback_count
        ? stack_callbacks_[i]
        : overflow_callbacks_[i - stack_callback_count];
    }
  };
}

#endif // VESK_TRANSACTION_HPP
