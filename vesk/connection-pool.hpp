// The bookkeeping of a backend's pool of connections: which are idle, how
// many are open, and who waits for one, first come first served.
//
//   vesk::connection_pool pool (8, 2, std::chrono::milliseconds (5000));
//   vesk::connection* c (pool.acquire ());   // null: open one yourself
//   ...
//   pool.release_or_close (c, reusable);      // kept, or deleted
//
// A backend's pooled connection factory owns one and makes and checks the
// connections; the pool only deletes the ones it is asked to close.
// A connection counts as open from the acquire () that let the caller open
// it until closed () says that it is gone, so that at no time are more than
// max_connections open, closing ones included. Every member may be called
// from any thread.
//
// Fairness: callers that find every connection in use wait in a queue, and
// a released connection goes straight to the oldest of them (as does the
// right to open one when a connection is closed); a caller that arrives
// while others wait queues behind them. While nobody waits, a connection
// released by a thread is parked for that thread's next acquire (), which
// then touches no lock; any other caller takes parked connections too
// before it opens or waits.
#ifndef VESK_CONNECTION_POOL_HPP
#define VESK_CONNECTION_POOL_HPP

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <vesk/details/export.hpp>
#include <vesk/forward.hpp>
#include <vesk/statistics.hpp>

namespace vesk
{
  class VESK_EXPORT connection_pool
  {
  public:
    // The acquire timeout that waits as long as it takes.
    static constexpr std::chrono::milliseconds wait_forever =
      std::chrono::milliseconds::max ();

    // The backends' default acquire timeout: long enough for a server's
    // restart or a cluster's failover, short enough that a pool whose
    // connections are all held for ever (a leak, a hung server) reports
    // vesk::timeout rather than stopping its callers without a word.
    static constexpr std::chrono::milliseconds default_acquire_timeout =
      std::chrono::milliseconds (30000);

    // At most max_connections open (0: no limit); of the released
    // connections min_connections are kept idle (every one when
    // min_connections is 0) and the others are to be closed; a caller waits
    // at most acquire_timeout for a connection. With statistics (normally
    // the owner's database's, which must outlive the pool), every acquire
    // is counted there, with its wait and its timeout.
    connection_pool (std::size_t max_connections,
                     std::size_t min_connections,
                     std::chrono::milliseconds acquire_timeout,
                     vesk::statistics* statistics = nullptr);

    // Asserts that no connection is open: the owner has taken every idle
    // one (take_idle ()) and closed it.
    ~connection_pool ();

    connection_pool (const connection_pool&) = delete;
    connection_pool& operator= (const connection_pool&) = delete;

    // An idle connection, now the caller's; or null, which gives the caller
    // the right to open a new connection, already counted as open: it then
    // calls open_failed () if the open fails. When every connection is in
    // use, waits in turn for a release (or a close that makes room), for
    // at most the acquire timeout (a timeout of zero fails at once), and
    // then throws vesk::timeout, with nothing changed. The timeout carries
    // a vesk::database_error with no code, category resource and the
    // message "no connection of the pool became free within its acquire
    // timeout of N ms" ("no connection of the pool is free, and its
    // acquire timeout is zero" for zero).
    vesk::connection*
    acquire ();

    // Gives back the right to open that acquire () granted, when the open
    // failed; the oldest waiter may then open in its place.
    void
    open_failed () noexcept;

    // Takes back c, handed out by acquire () or opened on its null, whose
    // last user let it go; reusable says whether it may be handed out
    // again. True when the caller is to close c: c still counts as open,
    // until the caller's closed (). False when the pool kept c (for a
    // waiter, parked or idle).
    bool
    release (vesk::connection* c, bool reusable);

    // A connection counted as open is gone: one that release () said to
    // close, or one that acquire () handed out and that the caller found
    // dead and deleted. The oldest waiter may then open one.
    void
    closed () noexcept;

    // Counts c, opened by the owner outside acquire () (the connections
    // opened at construction), as open and idle.
    void
    add_idle (vesk::connection* c);

    // An idle connection taken out of the pool, still counted as open (the
    // caller closes it and calls closed ()); null when none is idle.
    vesk::connection*
    take_idle () noexcept;

    // release (c, reusable), then, when c is to be closed, deletes it
    // (through its virtual destructor) and calls closed ().
    void
    release_or_close (vesk::connection* c, bool reusable);

    // Deletes every idle connection and counts each one closed: for the
    // owner's destructor, or a constructor that failed halfway.
    void
    close_idle () noexcept;

    // Connections open now (in use, idle, or being opened or closed), and
    // idle ones.
    std::size_t
    open_connections () const;

    std::size_t
    idle_connections () const;

    // Callers waiting for a connection now.
    std::size_t
    waiters () const {return waiting_.load ();}

    std::size_t
    max_connections () const {return max_;}

    std::size_t
    min_connections () const {return min_;}

    std::chrono::milliseconds
    acquire_timeout () const {return acquire_timeout_;}

  private:
    // A caller's place in the queue, with a lock of its own: the one who
    // takes it off the queue fills it under the pool's lock, then marks it
    // served under the place's lock and wakes the caller, which returns
    // without the pool's lock (taking that contended lock again cost the
    // woken caller milliseconds while its connection sat unused: the tail
    // of the waits). The places live as long as the pool, so that a late
    // wake-up reaches a live condition (at worst waking, for nothing, the
    // place's next caller).
    struct waiter;

    // An idle connection parked by the thread that released it: the
    // hand-off of a thread that takes and gives back connections in turn
    // touches no lock and no line that the other threads write.
    struct alignas (64) slot
    {
      std::atomic<vesk::connection*> parked {nullptr};
    };

    slot&
    thread_slot () const;

    // Takes a parked connection from any slot; null when none is.
    vesk::connection*
    take_parked () noexcept;

    // With the lock held: gives c (null: the right to open) to the oldest
    // waiter, taking it off the queue; returns it, to be woken (which marks
    // it served).
    waiter*
    serve_oldest (vesk::connection* c) noexcept;

    // With the lock held: lets the oldest waiter open a connection when
    // the maximum leaves room; returns it, to be woken, or null.
    waiter*
    make_room () noexcept;

    static void
    wake (waiter* w) noexcept;

    const std::size_t max_;
    const std::size_t min_;
    const std::chrono::milliseconds acquire_timeout_;
    vesk::statistics* const statistics_;

    const std::size_t slot_count_;
    std::unique_ptr<slot[]> slots_;

    // Callers in the queue: while there are any, releases go through the
    // lock and serve the oldest.
    std::atomic<std::size_t> waiting_;

    // Idle connections, in the list and parked, counted only when
    // min_connections bounds them: a release reserves its place before it
    // keeps one.
    std::atomic<std::size_t> idle_count_;

    mutable std::mutex mutex_;
    std::size_t open_;           // in use, idle, being opened or closed
    std::vector<vesk::connection*> idle_;
    waiter* first_;              // the queue, oldest first
    waiter* last_;
    std::vector<std::unique_ptr<waiter>> places_;

    // Places not in use: taken under the lock, given back without it by
    // a caller that was served.
    std::atomic<waiter*> free_places_;
  };
}

#endif // VESK_CONNECTION_POOL_HPP
