#include <vesk/connection-pool.hpp>

#include <algorithm>
#include <condition_variable>

#include <vesk/connection.hpp>
#include <vesk/details/assert.hpp>
#include <vesk/exceptions.hpp>

namespace vesk
{
  namespace
  {
    // A number per live thread, the smallest that no other live thread
    // holds: threads that run at the same time hold different numbers, and
    // so different slots of a pool with as many slots as threads. A
    // thread's number goes back when it ends. The registry is never
    // destroyed, since threads may end after the program's statics.
    class thread_numbers
    {
    public:
      std::size_t
      take ()
      {
        std::lock_guard<std::mutex> l (mutex_);
        if (free_.empty ())
          return next_++;

        std::vector<std::size_t>::iterator i (
          std::min_element (free_.begin (), free_.end ()));
        std::size_t n (*i);
        *i = free_.back ();
        free_.pop_back ();
        return n;
      }

      void
      give_back (std::size_t n)
      {
        std::lock_guard<std::mutex> l (mutex_);
        free_.push_back (n);
      }

      static thread_numbers&
      instance ()
      {
        static thread_numbers* r (new thread_numbers);
        return *r;
      }

    private:
      std::mutex mutex_;
      std::vector<std::size_t> free_;
      std::size_t next_ = 0;
    };

    struct thread_number_holder
    {
      thread_number_holder (): number (thread_numbers::instance ().take ()) {}
      ~thread_number_holder () {thread_numbers::instance ().give_back (number);}

      thread_number_holder (const thread_number_holder&) = delete;
      thread_number_holder& operator= (const thread_number_holder&) = delete;

      const std::size_t number;
    };

    std::size_t
    thread_number ()
    {
      thread_local const thread_number_holder h;
      return h.number;
    }

    std::size_t
    slot_count (std::size_t max_connections)
    {
      const std::size_t most (64);
      return max_connections == 0 || max_connections > most ? most
                                                            : max_connections;
    }

    // A timeout that says whose: no code (the database system was not
    // asked), category resource.
    [[noreturn]] void
    throw_acquire_timeout (std::chrono::milliseconds t)
    {
      error_report r;
      r.message = t == std::chrono::milliseconds::zero ()
        ? std::string ("no connection of the pool is free, and its acquire "
                       "timeout is zero")
        : "no connection of the pool became free within its acquire "
          "timeout of " + std::to_string (t.count ()) + " ms";
      r.category = error_category::resource;
      throw reported<vesk::timeout> (std::move (r));
    }
  }

  struct connection_pool::waiter
  {
    std::mutex mutex;
    std::condition_variable served_condition;
    bool served = false;                // under mutex: handed is set
    bool taken = false;                 // under the pool's lock: off the
                                        // queue, to be served
    vesk::connection* handed = nullptr; // null when served: may open
    waiter* next = nullptr;             // in the queue, or among the free
  };

  connection_pool::
  connection_pool (std::size_t max_connections,
                   std::size_t min_connections,
                   std::chrono::milliseconds acquire_timeout,
                   vesk::statistics* statistics)
      : max_ (max_connections),
        min_ (min_connections),
        acquire_timeout_ (acquire_timeout),
        statistics_ (statistics),
        slot_count_ (slot_count (max_connections)),
        slots_ (new slot[slot_count_]),
        waiting_ (0),
        idle_count_ (0),
        open_ (0),
        first_ (nullptr),
        last_ (nullptr),
        free_places_ (nullptr)
  {
    VESK_ASSERT (max_ == 0 || min_ <= max_);
    VESK_ASSERT (acquire_timeout_.count () >= 0);

    // A release then never grows the list, which it cannot fail to do.
    if (max_ != 0)
      idle_.reserve (max_);
  }

  connection_pool::
  ~connection_pool ()
  {
    VESK_ASSERT (open_ == 0 && first_ == nullptr);
  }

  connection_pool::slot& connection_pool::
  thread_slot () const
  {
    return slots_[thread_number () % slot_count_];
  }

  vesk::connection* connection_pool::
  take_parked () noexcept
  {
    for (std::size_t i (0); i != slot_count_; ++i)
    {
      std::atomic<vesk::connection*>& p (slots_[i].parked);
      if (p.load (std::memory_order_relaxed) != nullptr)
      {
        if (vesk::connection* c = p.exchange (nullptr))
        {
          if (min_ != 0)
            idle_count_.fetch_sub (1);
          return c;
        }
      }
    }
    return nullptr;
  }

  connection_pool::waiter* connection_pool::
  serve_oldest (vesk::connection* c) noexcept
  {
    waiter* w (first_);
    first_ = w->next;
    if (first_ == nullptr)
      last_ = nullptr;
    waiting_.fetch_sub (1);

    w->handed = c;
    w->taken = true;
    return w;
  }

  connection_pool::waiter* connection_pool::
  make_room () noexcept
  {
    if (first_ != nullptr && (max_ == 0 || open_ < max_))
    {
      ++open_;
      return serve_oldest (nullptr);
    }
    return nullptr;
  }

  void connection_pool::
  wake (waiter* w) noexcept
  {
    if (w == nullptr)
      return;
    {
      std::lock_guard<std::mutex> l (w->mutex);
      w->served = true;
    }
    w->served_condition.notify_one ();
  }

  vesk::connection* connection_pool::
  acquire ()
  {
    typedef std::chrono::steady_clock clock;

    if (statistics_ != nullptr)
      statistics_->count_acquisition ();

    // The connection this thread gave back last, when it is still there
    // and nobody waits ahead of this caller.
    if (waiting_.load () == 0)
    {
      std::atomic<vesk::connection*>& p (thread_slot ().parked);
      if (p.load (std::memory_order_relaxed) != nullptr)
      {
        if (vesk::connection* c = p.exchange (nullptr))
        {
          if (min_ != 0)
            idle_count_.fetch_sub (1);
          return c;
        }
      }
    }

    std::unique_lock<std::mutex> l (mutex_);

    // Whoever waits already is served first.
    if (first_ == nullptr)
    {
      if (!idle_.empty ())
      {
        vesk::connection* c (idle_.back ());
        idle_.pop_back ();
        if (min_ != 0)
          idle_count_.fetch_sub (1);
        return c;
      }

      if (vesk::connection* c = take_parked ())
        return c;

      if (max_ == 0 || open_ < max_)
      {
        ++open_;
        return nullptr;
      }
    }

    if (acquire_timeout_ == std::chrono::milliseconds::zero ())
    {
      if (statistics_ != nullptr)
        statistics_->count_timeout ();
      throw_acquire_timeout (acquire_timeout_);
    }

    // A bound beyond any clock's reach is no bound.
    bool limited (acquire_timeout_ < std::chrono::hours (24 * 365 * 100));
    clock::time_point queued (limited || statistics_ != nullptr
                                ? clock::now ()
                                : clock::time_point ());
    clock::time_point deadline (limited ? queued + acquire_timeout_
                                        : clock::time_point ());

    // Counts the wait that ends now.
    auto count_wait = [this, queued] (bool timed_out)
    {
      if (statistics_ == nullptr)
        return;
      statistics_->count_wait (std::chrono::duration_cast<
                                 std::chrono::nanoseconds> (clock::now () -
                                                            queued));
      if (timed_out)
        statistics_->count_timeout ();
    };

    // A free place: only taken under the lock, so that its next is not
    // changed under this caller.
    waiter* w (free_places_.load ());
    while (w != nullptr && !free_places_.compare_exchange_weak (w, w->next))
    {
    }
    if (w == nullptr)
    {
      places_.push_back (std::unique_ptr<waiter> (new waiter));
      w = places_.back ().get ();
    }
    {
      // A late wake-up of its last caller is over once its lock is free.
      std::lock_guard<std::mutex> g (w->mutex);
      w->served = false;
    }
    w->taken = false;
    w->handed = nullptr;
    w->next = nullptr;

    if (last_ != nullptr)
      last_->next = w;
    else
      first_ = w;
    last_ = w;

    // From here on every release goes through the lock and serves the
    // oldest waiter. One that parked before it saw this caller waiting
    // parked before this scan, which finds it.
    waiting_.fetch_add (1);
    waiter* parked_for (nullptr);
    if (vesk::connection* c = take_parked ())
      parked_for = serve_oldest (c);
    l.unlock ();
    wake (parked_for);

    // Gives the place back, for the next caller that queues.
    auto give_back = [this, w]
    {
      waiter* head (free_places_.load ());
      do
        w->next = head;
      while (!free_places_.compare_exchange_weak (head, w));
    };

    std::unique_lock<std::mutex> wl (w->mutex);
    if (!limited)
      w->served_condition.wait (wl, [w] {return w->served;});
    else if (!w->served_condition.wait_until (wl, deadline,
                                              [w] {return w->served;}))
    {
      wl.unlock ();
      l.lock ();
      if (!w->taken)
      {
        // Still in the queue: nobody served it.
        waiter** p (&first_);
        waiter* prev (nullptr);
        while (*p != w)
        {
          prev = *p;
          p = &(*p)->next;
        }
        *p = w->next;
        if (last_ == w)
          last_ = prev;
        waiting_.fetch_sub (1);
        l.unlock ();

        give_back ();
        count_wait (true);
        throw_acquire_timeout (acquire_timeout_);
      }

      // Served as the time ran out: its server is about to say so.
      l.unlock ();
      wl.lock ();
      w->served_condition.wait (wl, [w] {return w->served;});
    }

    vesk::connection* c (w->handed);
    wl.unlock ();
    give_back ();
    count_wait (false);
    return c;
  }

  void connection_pool::
  open_failed () noexcept
  {
    closed ();
  }

  void connection_pool::
  closed () noexcept
  {
    waiter* w;
    {
      std::lock_guard<std::mutex> l (mutex_);
      --open_;
      w = make_room ();
    }
    wake (w);
  }

  bool connection_pool::
  release (vesk::connection* c, bool reusable)
  {
    if (!reusable)
      return true;

    // Whether c holds a place among the idle connections (reserved before
    // it is kept: past min_connections it is closed).
    bool counted (false);

    // Parked in this thread's slot when nobody waits and the slot is free.
    // A caller that starts waiting meanwhile is seen after the park: what
    // is parked then goes through the lock, to the oldest waiter.
    if (waiting_.load () == 0)
    {
      if (min_ != 0)
      {
        if (idle_count_.fetch_add (1) >= min_)
        {
          idle_count_.fetch_sub (1);
          return true;
        }
        counted = true;
      }

      std::atomic<vesk::connection*>& p (thread_slot ().parked);
      vesk::connection* expected (nullptr);
      if (p.compare_exchange_strong (expected, c))
      {
        if (waiting_.load () == 0)
          return false;

        c = p.exchange (nullptr);
        if (c == nullptr)
          return false; // Taken already.
      }
    }

    std::unique_lock<std::mutex> l (mutex_);

    if (first_ != nullptr)
    {
      if (counted)
        idle_count_.fetch_sub (1);
      waiter* w (serve_oldest (c));
      l.unlock ();
      wake (w);
      return false;
    }

    if (!counted && min_ != 0 && idle_count_.fetch_add (1) >= min_)
    {
      idle_count_.fetch_sub (1);
      return true;
    }

    idle_.push_back (c);
    return false;
  }

  void connection_pool::
  add_idle (vesk::connection* c)
  {
    std::lock_guard<std::mutex> l (mutex_);
    idle_.push_back (c);
    ++open_;
    if (min_ != 0)
      idle_count_.fetch_add (1);
  }

  vesk::connection* connection_pool::
  take_idle () noexcept
  {
    if (vesk::connection* c = take_parked ())
      return c;

    std::lock_guard<std::mutex> l (mutex_);
    if (idle_.empty ())
      return nullptr;

    vesk::connection* c (idle_.back ());
    idle_.pop_back ();
    if (min_ != 0)
      idle_count_.fetch_sub (1);
    return c;
  }

  void connection_pool::
  release_or_close (vesk::connection* c, bool reusable)
  {
    if (release (c, reusable))
    {
      delete c;
      closed ();
    }
  }

  void connection_pool::
  close_idle () noexcept
  {
    while (vesk::connection* c = take_idle ())
    {
      delete c;
      closed ();
    }
  }

  std::size_t connection_pool::
  open_connections () const
  {
    std::lock_guard<std::mutex> l (mutex_);
    return open_;
  }

  std::size_t connection_pool::
  idle_connections () const
  {
    std::lock_guard<std::mutex> l (mutex_);
    std::size_t n (idle_.size ());
    for (std::size_t i (0); i != slot_count_; ++i)
      if (slots_[i].parked.load () != nullptr)
        ++n;
    return n;
  }
}
