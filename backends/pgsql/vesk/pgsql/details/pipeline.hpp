// libpq's pipeline mode, entered and left by a guard. Internal to the
// library; the pipelined paths wait for the server through wait_socket.
#ifndef VESK_PGSQL_DETAILS_PIPELINE_HPP
#define VESK_PGSQL_DETAILS_PIPELINE_HPP

#include <libpq-fe.h>

#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/details/wait.hpp>

namespace vesk
{
  namespace pgsql
  {
    // The first result of the pipeline's next query (null when none came);
    // the query's further results are read and dropped. Each wait is
    // bounded as wait_socket says.
    result_ptr
    next_query_result (pgsql::connection& c);

    // Puts the connection into pipeline mode and leaves it on every exit
    // path (the connection is in non-blocking mode already, for good).
    // leave () is the normal end, once every result was read; the
    // destructor of a guard that was not left sends a synchronisation,
    // reads and drops the results still due (each wait bounded as
    // wait_socket says), and leaves the mode, or marks the connection
    // broken when it cannot.
    class pipeline_mode
    {
    public:
      // Throws the translated error, text naming the statement, when
      // libpq refuses pipeline mode.
      pipeline_mode (pgsql::connection& c, const char* text);

      ~pipeline_mode ();

      pipeline_mode (const pipeline_mode&) = delete;
      pipeline_mode& operator= (const pipeline_mode&) = delete;

      // Leaves the mode; false (the connection marked broken) when
      // libpq still holds results or the connection failed.
      bool
      leave () noexcept;

    private:
      bool
      drain () noexcept;

      pgsql::connection& c_;
      bool active_;
    };
  }
}

#endif // VESK_PGSQL_DETAILS_PIPELINE_HPP
