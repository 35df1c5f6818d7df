// Counters of a database's work, which a program reads while it runs.
//
//   const vesk::statistics& s (db.statistics ());
//   std::uint64_t before (s.statements_executed ());
//   ...                                          // one request
//   std::uint64_t statements (s.statements_executed () - before);
//
// Every database keeps one set. Each counter is a relaxed atomic: any
// thread may read or raise it at any time, and a reader sees each counter on
// its own (two counters read one after the other may come from different
// moments). A copy is a snapshot taken that way.
#ifndef VESK_STATISTICS_HPP
#define VESK_STATISTICS_HPP

#include <atomic>
#include <chrono>
#include <cstdint>

#include <vesk/details/export.hpp>

namespace vesk
{
  class VESK_EXPORT statistics
  {
  public:
    statistics () = default;

    statistics (const statistics& x) noexcept {*this = x;}

    statistics&
    operator= (const statistics& x) noexcept
    {
      for (int i (0); i != count_; ++i)
        store (i, x.load (i));
      return *this;
    }

    // Statements run on the database's connections, as the backend reports
    // them to a tracer (one for each text or prepared statement executed,
    // transaction control statements included), whether or not a tracer is
    // set and whether or not they succeed.
    std::uint64_t
    statements_executed () const {return load (executed_);}

    // Prepared queries put into a connection's cache (see
    // connection::cache_query), and those dropped from a cache while its
    // connection stays open (a backend drops them when a migration may
    // have made them stale).
    std::uint64_t
    queries_cached () const {return load (cached_);}

    std::uint64_t
    queries_evicted () const {return load (evicted_);}

    // Of the database's vesk::connection_pool (the backends' pool
    // factories keep one): the acquire () calls, those that had to queue
    // for a connection, the longest time one of them queued, and those
    // that ran out of time (queued until the acquire timeout, or failed at
    // once with a zero timeout).
    std::uint64_t
    pool_acquisitions () const {return load (acquisitions_);}

    std::uint64_t
    pool_waits () const {return load (waits_);}

    std::chrono::nanoseconds
    pool_longest_wait () const
    {
      return std::chrono::nanoseconds (
        static_cast<std::chrono::nanoseconds::rep> (load (longest_wait_)));
    }

    std::uint64_t
    pool_timeouts () const {return load (timeouts_);}

    // Runs of a transaction that vesk::transact started again after a
    // recoverable failure.
    std::uint64_t
    transaction_retries () const {return load (retries_);}

    // Raising the counters: the core, the backends and their pools call
    // these where the counted work happens.
    void
    count_execution () noexcept {add (executed_);}

    void
    count_cached () noexcept {add (cached_);}

    void
    count_evicted (std::uint64_t n) noexcept {add (evicted_, n);}

    void
    count_acquisition () noexcept {add (acquisitions_);}

    // A caller that queued for d, served or not.
    void
    count_wait (std::chrono::nanoseconds d) noexcept
    {
      add (waits_);
      raise_longest_wait (d);
    }

    void
    count_timeout () noexcept {add (timeouts_);}

    void
    count_retry () noexcept {add (retries_);}

  private:
    enum counter
    {
      executed_,
      cached_,
      evicted_,
      acquisitions_,
      waits_,
      longest_wait_, // in nanoseconds
      timeouts_,
      retries_,
      count_
    };

    std::uint64_t
    load (int i) const noexcept
    {
      return counters_[i].load (std::memory_order_relaxed);
    }

    void
    store (int i, std::uint64_t v) noexcept
    {
      counters_[i].store (v, std::memory_order_relaxed);
    }

    void
    add (counter i, std::uint64_t n = 1) noexcept
    {
      counters_[i].fetch_add (n, std::memory_order_relaxed);
    }

    void
    raise_longest_wait (std::chrono::nanoseconds d) noexcept
    {
      std::uint64_t v (d.count () > 0 ? static_cast<std::uint64_t> (d.count ())
                                      : 0);
      std::atomic<std::uint64_t>& m (counters_[longest_wait_]);
      std::uint64_t cur (m.load (std::memory_order_relaxed));
      while (cur < v &&
             !m.compare_exchange_weak (cur, v, std::memory_order_relaxed))
        ;
    }

    std::atomic<std::uint64_t> counters_[count_] {};
  };
}

#endif // VESK_STATISTICS_HPP
