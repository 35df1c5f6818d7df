#include <vesk/sqlite/connection-factory.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <vesk/details/assert.hpp>
#include <vesk/exceptions.hpp>

namespace vesk
{
  namespace sqlite
  {
    // connection_factory
    //
    connection_factory::
    connection_factory (sqlite::database& db, connection_init init)
        : vesk::connection_factory (db), busy_timeout_ (0),
          init_ (std::move (init))
    {
    }

    connection_factory::
    ~connection_factory ()
    {
    }

    sqlite::connection* connection_factory::
    hand_out (pooled_connection* c)
    {
      c->_inc_ref ();

      if (c->busy_timeout () != busy_timeout_)
        c->busy_timeout (busy_timeout_);

      return c;
    }

    sqlite::connection* connection_factory::
    connect_at_once ()
    {
      // Without a release callback: deleted when its count reaches zero.
      std::unique_ptr<sqlite::connection> c (new sqlite::connection (*this));

      if (init_)
        init_ (*c);

      c->busy_timeout (busy_timeout_);
      return c.release ();
    }

    connection_factory::pooled_connection::
    pooled_connection (connection_factory& f)
        : sqlite::connection (f), pool_ (f)
    {
      callback_record_.arg = this;
      callback_record_.function = &release;
    }

    void connection_factory::pooled_connection::
    arm ()
    {
      callback_ = &callback_record_;
      counter_.store (0);
    }

    bool connection_factory::pooled_connection::
    release (void* arg)
    {
      pooled_connection* c (static_cast<pooled_connection*> (arg));

      // The count is zero: no other thread can reach the connection until
      // the factory hands it out again. A transaction left open through
      // plain text (a BEGIN without its COMMIT) must not reach the next
      // user; the transaction classes never leave one.
      c->recycle ();
      if (!sqlite3_get_autocommit (c->handle ()))
        sqlite3_exec (c->handle (), "ROLLBACK", nullptr, nullptr, nullptr);

      return c->pool_.release (c);
    }

    connection_factory::pooled_connection* connection_factory::
    create ()
    {
      std::unique_ptr<pooled_connection> c (new pooled_connection (*this));

      // Not yet given back to the factory when a reference goes: init may
      // take and drop references of its own.
      if (init_)
        init_ (*c);

      c->arm ();
      return c.release ();
    }

    // single_connection_factory
    //
    single_connection_factory::
    single_connection_factory (sqlite::database& db, connection_init init)
        : connection_factory (db, std::move (init)), connection_ (create ())
    {
    }

    single_connection_factory::
    ~single_connection_factory ()
    {
      VESK_ASSERT (connection_->_ref_count () == 0);
      delete connection_;
    }

    sqlite::connection* single_connection_factory::
    connect ()
    {
      return hand_out (connection_);
    }

    sqlite::connection* single_connection_factory::
    connect_at_once ()
    {
      return hand_out (connection_);
    }

    bool single_connection_factory::
    release (pooled_connection*)
    {
      return false;
    }

    sqlite::database::factory_maker single_connection_factory::
    maker (connection_init init)
    {
      return [init] (sqlite::database& db)
      {
        return std::unique_ptr<connection_factory> (
          new single_connection_factory (db, init));
      };
    }

    // connection_pool_factory
    //
    namespace
    {
      // A number per live thread, the smallest that no other live thread
      // holds: threads that run at the same time hold different numbers,
      // and so different slots of a pool with as many slots as threads.
      // A thread's number goes back when it ends. The registry is never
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
        return max_connections == 0 || max_connections > most
               ? most
               : max_connections;
      }
    }

    connection_pool_factory::
    connection_pool_factory (sqlite::database& db,
                             std::size_t max_connections,
                             std::size_t min_connections,
                             connection_init init,
                             std::chrono::milliseconds acquire_timeout)
        : connection_factory (db, std::move (init)),
          max_ (max_connections),
          min_ (min_connections),
          acquire_timeout_ (acquire_timeout),
          slot_count_ (slot_count (max_connections)),
          slots_ (new slot[slot_count_]),
          waiting_ (0),
          idle_count_ (0),
          open_ (0)
    {
      VESK_ASSERT (max_ == 0 || min_ <= max_);

      std::size_t n (min_ != 0 ? min_ : 1);
      idle_.reserve (n);

      try
      {
        for (std::size_t i (0); i != n; ++i)
        {
          idle_.push_back (create ());
          ++open_;
        }
      }
      catch (...)
      {
        for (pooled_connection* c: idle_)
          delete c;
        throw;
      }

      idle_count_.store (idle_.size ());
    }

    connection_pool_factory::
    ~connection_pool_factory ()
    {
      while (pooled_connection* c = take_parked ())
        idle_.push_back (c);

      VESK_ASSERT (open_ == idle_.size ());

      for (pooled_connection* c: idle_)
        delete c;
    }

    connection_pool_factory::slot& connection_pool_factory::
    thread_slot () const
    {
      return slots_[thread_number () % slot_count_];
    }

    connection_pool_factory::pooled_connection* connection_pool_factory::
    take_parked ()
    {
      for (std::size_t i (0); i != slot_count_; ++i)
      {
        std::atomic<pooled_connection*>& p (slots_[i].connection);
        if (p.load (std::memory_order_relaxed) != nullptr)
        {
          if (pooled_connection* c = p.exchange (nullptr))
          {
            if (min_ != 0)
              idle_count_.fetch_sub (1);
            return c;
          }
        }
      }
      return nullptr;
    }

    sqlite::connection* connection_pool_factory::
    connect ()
    {
      typedef std::chrono::steady_clock clock;

      // The connection this thread gave back last, when it is still there.
      {
        std::atomic<pooled_connection*>& p (thread_slot ().connection);
        if (p.load (std::memory_order_relaxed) != nullptr)
        {
          if (pooled_connection* c = p.exchange (nullptr))
          {
            if (min_ != 0)
              idle_count_.fetch_sub (1);
            return hand_out (c);
          }
        }
      }

      std::unique_lock<std::mutex> l (mutex_);

      bool limited (acquire_timeout_ != wait_forever);
      clock::time_point deadline (limited ? clock::now () + acquire_timeout_
                                          : clock::time_point ());
      bool timed_out (false);

      for (;;)
      {
        if (!idle_.empty ())
        {
          pooled_connection* c (idle_.back ());
          idle_.pop_back ();
          if (min_ != 0)
            idle_count_.fetch_sub (1);
          l.unlock ();
          return hand_out (c);
        }

        if (pooled_connection* c = take_parked ())
        {
          l.unlock ();
          return hand_out (c);
        }

        if (max_ == 0 || open_ < max_)
        {
          ++open_;
          l.unlock ();

          try
          {
            return hand_out (create ());
          }
          catch (...)
          {
            l.lock ();
            --open_;
            released_.notify_one ();
            throw;
          }
        }

        if (timed_out)
          throw vesk::timeout ();

        // From here on every release goes through the list and wakes a
        // waiter. One that parked before it saw this caller waiting parked
        // before the scan below, which finds it.
        waiting_.fetch_add (1);
        pooled_connection* c (take_parked ());
        if (c == nullptr)
        {
          if (!limited)
            released_.wait (l);
          else
            timed_out = released_.wait_until (l, deadline) ==
                        std::cv_status::timeout;
        }
        waiting_.fetch_sub (1);

        if (c != nullptr)
        {
          l.unlock ();
          return hand_out (c);
        }
      }
    }

    bool connection_pool_factory::
    release (pooled_connection* c)
    {
      // Reserves c's place among the idle connections: past
      // min_connections it is closed. Without a minimum every one is kept
      // and nothing is counted.
      if (min_ != 0 && idle_count_.fetch_add (1) >= min_)
      {
        idle_count_.fetch_sub (1);
        {
          std::lock_guard<std::mutex> l (mutex_);
          --open_;
        }
        released_.notify_one ();
        return true;
      }

      // Parked in this thread's slot when nobody waits and the slot is
      // free. A caller that starts waiting meanwhile is seen below, after
      // the park: what is parked then goes to the list, where it is served.
      if (waiting_.load () == 0)
      {
        std::atomic<pooled_connection*>& p (thread_slot ().connection);
        pooled_connection* expected (nullptr);
        if (p.compare_exchange_strong (expected, c))
        {
          if (waiting_.load () == 0)
            return false;

          c = p.exchange (nullptr);
          if (c == nullptr)
            return false; // Taken already.
        }
      }

      {
        std::lock_guard<std::mutex> l (mutex_);
        idle_.push_back (c);
      }

      released_.notify_one ();
      return false;
    }

    std::size_t connection_pool_factory::
    open_connections () const
    {
      std::lock_guard<std::mutex> l (mutex_);
      return open_;
    }

    std::size_t connection_pool_factory::
    idle_connections () const
    {
      std::lock_guard<std::mutex> l (mutex_);
      std::size_t n (idle_.size ());
      for (std::size_t i (0); i != slot_count_; ++i)
        if (slots_[i].connection.load () != nullptr)
          ++n;
      return n;
    }

    sqlite::database::factory_maker connection_pool_factory::
    maker (std::size_t max_connections,
           std::size_t min_connections,
           connection_init init,
           std::chrono::milliseconds acquire_timeout)
    {
      return [max_connections, min_connections, init,
              acquire_timeout] (sqlite::database& db)
      {
        return std::unique_ptr<connection_factory> (
          new connection_pool_factory (db, max_connections, min_connections,
                                       init, acquire_timeout));
      };
    }
  }
}
