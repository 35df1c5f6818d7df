// The server of a PostgreSQL benchmark program, and libpq's results checked:
// the one VESK_PGSQL_CONNINFO names, or one of the run's own, started at
// the first call and stopped when the program ends.
#ifndef VESK_PGSQL_BENCH_SERVER_HPP
#define VESK_PGSQL_BENCH_SERVER_HPP

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <libpq-fe.h>

#include "tests/support/private-server.hpp"

namespace vesk_pgsql_bench_server
{
  inline const std::string&
  conninfo ()
  {
    static std::unique_ptr<vesk_test::private_server> own;
    static std::string c ([] {
      const char* v (std::getenv ("VESK_PGSQL_CONNINFO"));
      if (v != nullptr && *v != '\0')
        return std::string (v);
      own.reset (new vesk_test::private_server);
      return own->conninfo ();
    } ());
    return c;
  }

  // Clears r; std::runtime_error with its message unless its status is ok.
  inline void
  must (PGresult* r, ExecStatusType ok = PGRES_COMMAND_OK)
  {
    ExecStatusType s (PQresultStatus (r));
    std::string e (PQresultErrorMessage (r));
    PQclear (r);
    if (s != ok)
      throw std::runtime_error (e);
  }
}

#endif // VESK_PGSQL_BENCH_SERVER_HPP
