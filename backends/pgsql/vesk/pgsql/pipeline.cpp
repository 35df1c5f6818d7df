#include <vesk/pgsql/details/pipeline.hpp>

#include <vesk/pgsql/error.hpp>

namespace vesk
{
  namespace pgsql
  {
    result_ptr
    next_query_result (pgsql::connection& c)
    {
      result_ptr r (next_result (c));
      while (PGresult* x = next_result (c))
        PQclear (x);
      return r;
    }

    pipeline_mode::
    pipeline_mode (pgsql::connection& c, const char* text)
        : c_ (c), active_ (false)
    {
      if (!PQenterPipelineMode (c.handle ()))
        translate_error (c, nullptr, text);
      active_ = true;
    }

    pipeline_mode::
    ~pipeline_mode ()
    {
      if (!active_)
        return;
      active_ = false;

      if (!drain ())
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

        if (!wait_socket (c_, f == 1))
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

      if (!ok)
        c_.mark_broken ();
      return ok;
    }
  }
}
