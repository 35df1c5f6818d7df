#include <vesk/pgsql/details/pipeline.hpp>

#include <poll.h>

#include <vesk/pgsql/error.hpp>

namespace vesk
{
  namespace pgsql
  {
    bool
    wait_socket (PGconn* h, bool write)
    {
      for (;;)
      {
        pollfd p;
        p.fd = PQsocket (h);
        p.events = POLLIN | (write ? POLLOUT : 0);
        p.revents = 0;

        if (p.fd < 0)
          return false;

        int r (poll (&p, 1, poll_bound_ms));
        if (r < 0)
          return false;

        // Readable, or the bound passed: read what there is, which also
        // finds a session that the server ended.
        if ((r == 0 || (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0) &&
            !PQconsumeInput (h))
          return false;

        if (PQstatus (h) == CONNECTION_BAD)
          return false;

        if (r != 0 || !PQisBusy (h))
          return true;
      }
    }

    result_ptr
    next_result (PGconn* h)
    {
      result_ptr r (PQgetResult (h));
      while (PGresult* x = PQgetResult (h))
        PQclear (x);
      return r;
    }

    pipeline_mode::
    pipeline_mode (pgsql::connection& c, bool nonblocking, const char* text)
        : c_ (c), nonblocking_ (nonblocking), active_ (false)
    {
      PGconn* h (c.handle ());
      if (!PQenterPipelineMode (h))
        translate_error (c, nullptr, text);
      active_ = true;

      if (nonblocking_ && PQsetnonblocking (h, 1) != 0)
      {
        PQexitPipelineMode (h);
        active_ = false;
        translate_error (c, nullptr, text);
      }
    }

    pipeline_mode::
    ~pipeline_mode ()
    {
      if (!active_)
        return;
      active_ = false;

      if (!drain () ||
          (nonblocking_ && PQsetnonblocking (c_.handle (), 0) != 0))
        c_.mark_broken ();
    }

    bool pipeline_mode::
    drain () noexcept
    {
      // What was sent runs to its end; its results are dropped. A
      // synchronisation closes the last batch, so that the server sends
      // everything it holds; pipeline mode ends after the results of the
      // last synchronisation.
      PGconn* h (c_.handle ());
      if (PQstatus (h) == CONNECTION_BAD || !PQpipelineSync (h))
        return false;

      for (;;)
      {
        int f (PQflush (h));
        if (f < 0)
          return false;

        bool ended (false);
        while (!PQisBusy (h))
        {
          PGresult* r (PQgetResult (h));
          if (r == nullptr)
          {
            // The end of one query's results; twice in a row, of all.
            if (ended)
              return PQexitPipelineMode (h) != 0;
            ended = true;
            continue;
          }
          ended = false;

          bool sync (PQresultStatus (r) == PGRES_PIPELINE_SYNC);
          PQclear (r);
          if (sync && PQexitPipelineMode (h))
            return true;
        }

        if (!wait_socket (h, f == 1))
          return false;
      }
    }

    bool pipeline_mode::
    leave () noexcept
    {
      PGconn* h (c_.handle ());
      active_ = false;

      bool ok (PQstatus (h) != CONNECTION_BAD &&
               PQexitPipelineMode (h) != 0);
      if (ok && nonblocking_)
        ok = PQsetnonblocking (h, 0) == 0;

      if (!ok)
        c_.mark_broken ();
      return ok;
    }
  }
}
