/*
 * Makes libpq's asynchronous calls block, but only within the connection's time bound. A command
 * sent by exec goes to exec_result, which draws its results through next_result; await_result
 * flushes the output and sleeps in wait_socket until a whole result is there. wait_socket is where
 * time is measured: when the bound passes it asks for a cancel, and when it passes once more it
 * abandons the connection. deliver_cancel sends such a request on a thread of its own, so that a
 * slow server cannot hold the caller.
 */
#include <vesk/pgsql/details/wait.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vesk
{
  namespace pgsql
  {
    namespace
    {
      typedef std::chrono::steady_clock clock;

      std::string
      bound_text (std::chrono::milliseconds t)
      {
        return "no answer from the server within the time bound of " +
               std::to_string (t.count ()) + " ms";
      }

      // What a cancel request's thread and the waiter share.
      struct cancel_state
      {
        // Guards done and ok. The thread and the waiter each hold a shared pointer to the state,
        // so it lives until the later of them is finished.
        std::mutex m;
        std::condition_variable done_condition;
        bool done = false;
        bool ok = false;
      };
    }

    bool
    deliver_cancel (std::shared_ptr<PGcancel> k,
                    std::chrono::milliseconds bound) noexcept
    {
      if (k == nullptr)
        return false;

      std::shared_ptr<cancel_state> s;
      try
      {
        s = std::make_shared<cancel_state> ();
        // PQcancel blocks and takes no time limit, hence the detached thread. It captures copies
        // of s and k, which stay valid if the waiter gives up first.
        std::thread ([s, k]
        {
          char e[256];
          bool ok (PQcancel (k.get (), e, sizeof (e)) != 0);

          std::lock_guard<std::mutex> l (s->m);
          s->ok = ok;
          s->done = true;
          s->done_condition.notify_one ();
        }).detach ();
      }
      catch (...)
      {
        // No thread: the request is not sent.
        return false;
      }

      std::unique_lock<std::mutex> l (s->m);
      // The predicate covers a request that finished before the wait began, as well as a spurious
      // wake-up.
      s->done_condition.wait_for (l, bound, [&s] {return s->done;});
      return s->done && s->ok;
    }

    bool
    wait_socket (connection& c, bool write, bool until_result) noexcept
    {
      PGconn* h (c.handle ());
      const std::chrono::milliseconds bound (c.timeout ());
      const bool limited (bound.count () > 0);
      clock::time_point deadline (clock::now () + bound);
      bool cancelled (false);

      for (;;)
      {
        int step (poll_bound_ms);
        if (limited)
        {
          clock::duration left (deadline - clock::now ());
          // With a bound of 5000 ms, the first pass here comes after about 5 s and requests a
          // cancel; the second, about 5 s later, abandons the connection.
          if (left <= clock::duration::zero ())
          {
            if (cancelled)
            {
              c.abandon (bound_text (bound) +
                         ", nor to the cancel request: the connection is "
                         "closed");
              return false;
            }

            // The answer to the cancel must come within what is left of
            // the bound once the request was sent.
            deadline = clock::now () + bound;
            if (!c.request_cancel (bound))
            {
              c.passed_bound (false);
              c.abandon (bound_text (bound) +
                         ", and the cancel request could not be delivered: "
                         "the connection is closed");
              return false;
            }
            c.passed_bound (true);
            cancelled = true;
            continue;
          }

          // Rounded up: 0.4 ms left gives 1, where rounding down would give a poll of 0 ms and a
          // busy loop until the deadline.
          long long ms (
            std::chrono::ceil<std::chrono::milliseconds> (left).count ());
          if (ms < step)
            step = static_cast<int> (ms);
        }

        pollfd p;
        p.fd = PQsocket (h);
        p.events = POLLIN | (write ? POLLOUT : 0);
        p.revents = 0;

        if (p.fd < 0)
          return false;

        int r (poll (&p, 1, step));
        if (r < 0)
        {
          if (errno == EINTR)
            continue;
          c.abandon ("the socket cannot be polled");
          return false;
        }

        // Readable, or a step passed: read what there is, which also
        // finds a session that the server ended.
        if ((r == 0 || (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0) &&
            !PQconsumeInput (h))
          return false;

        if (PQstatus (h) == CONNECTION_BAD)
          return false;

        // Any socket event returns, even with the result still incomplete, so callers check their
        // own condition again and loop.
        if (r != 0 || (until_result && !PQisBusy (h)))
          return true;
      }
    }

    bool
    await_result (connection& c) noexcept
    {
      PGconn* h (c.handle ());
      for (;;)
      {
        int f (PQflush (h));
        if (f < 0)
          return false;
        // Done only when nothing is left to send and PQgetResult would not block.
        if (f == 0 && !PQisBusy (h))
          return true;
        if (!wait_socket (c, f == 1))
          return false;
      }
    }

    PGresult*
    next_result (connection& c) noexcept
    {
      await_result (c);
      return PQgetResult (c.handle ());
    }

    bool
    flush_output (connection& c) noexcept
    {
      PGconn* h (c.handle ());
      for (;;)
      {
        int f (PQflush (h));
        if (f <= 0)
          return f == 0;
        if (!wait_socket (c, true, false))
          return false;
      }
    }

    result_ptr
    exec_result (connection& c, int sent)
    {
      result_ptr first_error, last;
      // 0 is libpq's failure to send: no result will come, and the caller gets a null pointer.
      if (sent == 0)
        return last;

      // Results are read up to the null one, which libpq requires before the next command. The
      // first error wins over later results; without one, the last result is returned.
      while (PGresult* r = next_result (c))
      {
        ExecStatusType s (PQresultStatus (r));
        if (s == PGRES_FATAL_ERROR && !first_error)
          first_error.reset (r);
        else
          last.reset (r);

        // During a copy PQgetResult would keep returning the same status, so the loop has to stop
        // here.
        if (s == PGRES_COPY_IN || s == PGRES_COPY_OUT ||
            s == PGRES_COPY_BOTH || PQstatus (c.handle ()) == CONNECTION_BAD)
          break;
      }

      return first_error ? std::move (first_error) : std::move (last);
    }

    result_ptr
    exec (connection& c, const char* text)
    {
      return exec_result (c, PQsendQuery (c.handle (), text));
    }
  }
}
