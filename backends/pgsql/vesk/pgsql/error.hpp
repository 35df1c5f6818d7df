// Turning a failed libpq call into the exception that reports it.
//
// Statements, connections and generated code call translate_error after a
// call on a connection failed:
//
//   PGresult* r (PQexec (c.handle (), "..."));
//   if (PQresultStatus (r) != PGRES_COMMAND_OK)
//     vesk::pgsql::translate_error (c, r, "...");  // r is not freed
//
// Classified in this order:
//   1. the connection is bad (whatever the SQLSTATE), or the server ended
//      the session (class 08, 57P01, 57P02, 57P03, 57P05, 25P03):
//      vesk::connection_lost, and the connection is marked broken;
//   2. 40P01 deadlock_detected, 40001 serialization_failure: vesk::deadlock
//      (both mean "run the transaction again");
//   3. 55P03 lock_not_available and 57014 query_canceled unless the
//      connection's cancel () caused it (a statement timeout):
//      vesk::timeout;
//   4. no result while the connection is fine: std::bad_alloc when libpq
//      ran out of memory, otherwise (a call that libpq refused, such as a
//      statement sent while a streamed result is still being read) a
//      vesk::pgsql::database_exception with libpq's message;
//   5. everything else: vesk::pgsql::database_exception with the server's
//      fields and the statement's text (never its values); 25006
//      read_only_sql_transaction on a standby (or a server read-only by
//      default) also marks the connection for disposal.
#ifndef VESK_PGSQL_ERROR_HPP
#define VESK_PGSQL_ERROR_HPP

#include <libpq-fe.h>

#include <vesk/pgsql/details/export.hpp>
#include <vesk/pgsql/forward.hpp>

namespace vesk
{
  namespace pgsql
  {
    // Throws the exception for r (may be null) on c; statement, when not
    // null, is the failing statement's text.
    [[noreturn]] VESK_PGSQL_EXPORT void
    translate_error (connection& c,
                     const PGresult* r,
                     const char* statement = nullptr);

    // Whether r's SQLSTATE means the server ended the session (the
    // classes of step 1 above).
    VESK_PGSQL_EXPORT bool
    session_ended (const PGresult* r);
  }
}

#endif // VESK_PGSQL_ERROR_HPP
