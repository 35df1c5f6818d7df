// libpq's pipeline mode, entered and left by a guard, and the bounded
// socket wait that the pipelined paths use. Internal to the library.
#ifndef VESK_PGSQL_DETAILS_PIPELINE_HPP
#define VESK_PGSQL_DETAILS_PIPELINE_HPP

#include <libpq-fe.h>

#include <vesk/pgsql/connection.hpp>

namespace vesk
{
  namespace pgsql
  {
    // Waits until the socket is readable (or writable too, with write),
    // then reads what arrived into libpq's buffer. Returns false when the
    // connection failed. The caller parses what libpq holds (PQisBusy,
    // PQgetResult) before it waits again: data that was read but not
    // parsed never wakes a poll.
    //
    // A pipelined statement has no deadline of its own (an insert may
    // wait for a lock as long as the server lets it), so the wait is a
    // loop of polls of at most poll_bound_ms each. Between them libpq
    // reads the socket again and the connection's status and libpq's
    // buffer are checked, so that a result already at hand, or a session
    // that libpq found ended, is never waited for longer than that bound.
    // A second costs nothing while the server works and is short beside
    // any wait an application would call a hang.
    bool
    wait_socket (PGconn* h, bool write);

    const int poll_bound_ms = 1000;

    // The first result of the pipeline's next query (null when none came);
    // the query's further results are read and dropped.
    result_ptr
    next_result (PGconn* h);

    // Puts the connection into pipeline mode (and non-blocking mode with
    // nonblocking) and leaves both on every exit path. leave () is the
    // normal end, once every result was read; the destructor of a guard
    // that was not left sends a synchronisation, reads and drops the
    // results still due, and leaves the modes, or marks the connection
    // broken when it cannot.
    class pipeline_mode
    {
    public:
      // Throws the translated error, text naming the statement, when
      // libpq refuses pipeline mode.
      pipeline_mode (pgsql::connection& c, bool nonblocking,
                     const char* text);

      ~pipeline_mode ();

      pipeline_mode (const pipeline_mode&) = delete;
      pipeline_mode& operator= (const pipeline_mode&) = delete;

      // Leaves the modes; false (the connection marked broken) when
      // libpq still holds results or the connection failed.
      bool
      leave () noexcept;

    private:
      bool
      drain () noexcept;

      pgsql::connection& c_;
      bool nonblocking_;
      bool active_;
    };
  }
}

#endif // VESK_PGSQL_DETAILS_PIPELINE_HPP
