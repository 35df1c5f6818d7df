#include <vesk/transaction.hpp>

#include <vesk/connection.hpp>
#include <vesk/database.hpp>
#include <vesk/details/assert.hpp>
#include <vesk/exceptions.hpp>

namespace vesk
{
  namespace
  {
    // The calling thread's current transaction. Constant-initialised and in
    // the static TLS block (the initial-exec model), so that reading it is
    // one thread-local load without a call into the dynamic loader.
#if defined(__GNUC__) && !defined(VESK_STATIC)
    __attribute__ ((tls_model ("initial-exec")))
#endif
    thread_local transaction* current_transaction = nullptr;

    const std::size_t no_free_slot = ~static_cast<std::size_t> (0);
  }

  const unsigned short transaction::event_commit;
  const unsigned short transaction::event_rollback;
  const unsigned short transaction::event_all;
  const std::size_t transaction::stack_callback_count;
  const std::size_t transaction::max_callback_count;

  // transaction_impl
  //
  connection& transaction_impl::
  connection (vesk::database* db)
  {
    VESK_ASSERT (db == 0 || db == &database_);
    return *connection_;
  }

  tracer* transaction_impl::
  tracer () const
  {
    return connection_->transaction_tracer_;
  }

  void transaction_impl::
  tracer (vesk::tracer* t)
  {
    connection_->transaction_tracer_ = t;
  }

  // transaction
  //
  // Inside the library the operations call each other through their hidden
  // bodies (install, finish) rather than through the exported, interposable
  // entry points.
  void transaction::
  reset (transaction_impl* impl, bool make_current)
  {
    install (impl, make_current);
  }

  void transaction::
  install (transaction_impl* impl, bool make_current)
  {
    VESK_ASSERT (impl != 0);

    if (!finalized_)
    {
      try
      {
        finish (false);
      }
      catch (...)
      {
        delete impl;
        throw;
      }
    }

    impl_.reset ();
    impl_.reset (impl);

    if (make_current && current_transaction != nullptr)
      throw already_in_transaction ();

    impl->start ();
    finalized_ = false;

    if (make_current)
      current_transaction = this;
  }

  void transaction::
  commit ()
  {
    finish (true);
  }

  void transaction::
  rollback ()
  {
    finish (false);
  }

  void transaction::
  finish (bool commit)
  {
    if (finalized_)
      throw transaction_already_finalized ();

    finalized_ = true;

    try
    {
      // A transaction's tracer ends with it.
      impl_->tracer (nullptr);

      if (current_transaction == this)
        current_transaction = nullptr;

      if (commit)
        impl_->commit ();
      else
        impl_->rollback ();
    }
    catch (...)
    {
      // The backend's exception is the one that reaches the caller: a
      // callback that throws here cannot replace it.
      callback_call_all (event_rollback);
      throw;
    }

    if (callback_count_ != 0)
      call_callbacks (commit ? event_commit : event_rollback);
  }

  database& transaction::
  database ()
  {
    return impl_->database ();
  }

  connection& transaction::
  connection ()
  {
    return impl_->connection (nullptr);
  }

  connection& transaction::
  connection (vesk::database& db)
  {
    return impl_->connection (&db);
  }

  void transaction::
  tracer (vesk::tracer& t)
  {
    impl_->tracer (&t);
  }

  void transaction::
  tracer (vesk::tracer* t)
  {
    impl_->tracer (t);
  }

  tracer* transaction::
  tracer () const
  {
    return impl_->tracer ();
  }

  transaction& transaction::
  current ()
  {
    transaction* t (current_transaction);

    if (t == nullptr)
      throw not_in_transaction ();

    return *t;
  }

  bool transaction::
  has_current ()
  {
    return current_transaction != nullptr;
  }

  void transaction::
  current (transaction& t)
  {
    current_transaction = &t;
  }

  void transaction::
  reset_current ()
  {
    current_transaction = nullptr;
  }

  // Callbacks.
  //
  inline std::size_t transaction::
  find (void* key)
  {
    std::size_t n (callback_count_);

    if (n == 0)
      return 0;

    // Withdrawals usually come in the reverse order of registration.
    if (slot (n - 1).key == key)
      return n - 1;

    std::size_t m (n < stack_callback_count ? n : stack_callback_count);

    for (std::size_t i (0); i != m; ++i)
      if (stack_callbacks_[i].key == key)
        return i;

    for (std::size_t i (m); i != n; ++i)
      if (overflow_callbacks_[i - stack_callback_count].key == key)
        return i;

    return n;
  }

  void transaction::
  callback_register_ (callback_type func,
                      void* key,
                      unsigned short event,
                      std::size_t data,
                      transaction** state)
  {
    callback_slot* s;

    if (free_callback_ != no_free_slot)
    {
      s = &slot (free_callback_);
      free_callback_ = reinterpret_cast<std::size_t> (s->key);
    }
    else if (callback_count_ < stack_callback_count)
      s = &stack_callbacks_[callback_count_++];
    else
    {
      // Constructed in place, zero-filled. If growing fails, nothing is
      // registered and the count is unchanged.
      overflow_callbacks_.emplace_back ();
      s = &overflow_callbacks_.back ();
      ++callback_count_;
    }

    if (state != nullptr)
      callback_states_ = true;

    // Field by field, straight into the slot: copying a whole record built
    // elsewhere makes the processor wait for the record's pieces.
    s->data = data;
    s->func = func;
    s->key = key;
    s->state = state;
    s->event = event;
  }

  void transaction::
  callback_unregister_ (void* key)
  {
    std::size_t n (callback_count_);
    std::size_t i (find (key));

    if (i == n)
      return;

    if (i == n - 1)
    {
      // The highest slot: the free list is not touched, even if the slot
      // below is free.
      if (i >= stack_callback_count)
        overflow_callbacks_.pop_back ();

      callback_count_ = n - 1;
    }
    else
    {
      callback_slot& s (slot (i));
      s.event = 0;
      s.key = reinterpret_cast<void*> (free_callback_);
      free_callback_ = i;
    }
  }

  void transaction::
  callback_update (void* key,
                   unsigned short event,
                   std::size_t data,
                   transaction** state)
  {
    std::size_t i (find (key));

    if (i == callback_count_)
      return;

    callback_slot& s (slot (i));
    s.state = state;
    s.event = event;
    s.data = data;

    if (state != nullptr)
      callback_states_ = true;
  }

  std::size_t transaction::
  callback_find (void* key)
  {
    return find (key);
  }

  namespace
  {
    // The two passes of callback_call over one run of slots. Clearing the
    // states of every slot runs to the end before the first call.
    template <class slot_type>
    inline void
    clear_states (slot_type* b, slot_type* e)
    {
      for (; b != e; ++b)
        if (b->event != 0 && b->state != nullptr)
          *b->state = nullptr;
    }

    template <class slot_type>
    inline void
    call_matching (slot_type* b, slot_type* e, unsigned short event)
    {
      for (; b != e; ++b)
        if ((b->event & event) != 0)
          b->func (event, b->key, b->data);
    }
  }

  void transaction::
  callback_call (unsigned short event)
  {
    call_callbacks (event);
  }

  // Without a slot that may hold a state, the first pass is skipped.
  void transaction::
  call_callbacks (unsigned short event)
  {
    std::size_t n (callback_count_);

    if (n <= stack_callback_count)
    {
      if (callback_states_)
        clear_states (stack_callbacks_, stack_callbacks_ + n);

      call_matching (stack_callbacks_, stack_callbacks_ + n, event);
    }
    else
    {
      callback_slot* s (stack_callbacks_);
      callback_slot* o (overflow_callbacks_.data ());
      std::size_t m (n - stack_callback_count);

      if (callback_states_)
      {
        clear_states (s, s + stack_callback_count);
        clear_states (o, o + m);
      }

      // Stack slots first, then the overflow sequence: index order.
      call_matching (s, s + stack_callback_count, event);
      call_matching (o, o + m, event);
    }

    clear_callbacks ();
  }

  void transaction::
  callback_call_all (unsigned short event) noexcept
  {
    std::size_t n (callback_count_);

    for (std::size_t i (0); callback_states_ && i != n; ++i)
    {
      callback_slot& s (slot (i));
      if (s.event != 0 && s.state != nullptr)
        *s.state = nullptr;
    }

    // Every registrant learns of the rollback, even when an earlier
    // callback breaks its contract by throwing.
    for (std::size_t i (0); i != n; ++i)
    {
      callback_slot& s (slot (i));
      if ((s.event & event) != 0)
      {
        try
        {
          s.func (event, s.key, s.data);
        }
        catch (...)
        {
        }
      }
    }

    clear_callbacks ();
  }

  void transaction::
  clear_callbacks () noexcept
  {
    overflow_callbacks_.clear ();
    free_callback_ = no_free_slot;
    callback_count_ = 0;
    callback_states_ = false;
  }
}
