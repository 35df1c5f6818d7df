// A bound on a test's run time that a hang cannot escape: when the scope
// is not left within the given time, the process aborts with a message
// naming what hung (a hung client would otherwise wait for CTest's own
// timeout, or for ever when run alone).
#ifndef VESK_PGSQL_TESTS_SUPPORT_WATCHDOG_HPP
#define VESK_PGSQL_TESTS_SUPPORT_WATCHDOG_HPP

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace vesk_test
{
  class watchdog
  {
  public:
    watchdog (std::chrono::seconds limit, std::string what)
        : what_ (std::move (what)), done_ (false),
          thread_ ([this, limit] {watch (limit);})
    {
    }

    ~watchdog ()
    {
      {
        std::lock_guard<std::mutex> l (m_);
        done_ = true;
      }
      cv_.notify_one ();
      thread_.join ();
    }

    watchdog (const watchdog&) = delete;
    watchdog& operator= (const watchdog&) = delete;

  private:
    void
    watch (std::chrono::seconds limit)
    {
      std::unique_lock<std::mutex> l (m_);
      if (!cv_.wait_for (l, limit, [this] {return done_;}))
      {
        std::fprintf (stderr, "watchdog: %s did not finish within %lld s\n",
                      what_.c_str (),
                      static_cast<long long> (limit.count ()));
        std::fflush (stderr);
        std::abort ();
      }
    }

    std::string what_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_;
    std::thread thread_;
  };
}

#endif // VESK_PGSQL_TESTS_SUPPORT_WATCHDOG_HPP
