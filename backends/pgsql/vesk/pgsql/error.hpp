// Turning a failed libpq call into the exception that reports it.
//
// Statements, connections and generated code call translate_error after a
// call on a connection failed:
//
//   PGresult* r (PQexec (c.handle (), "..."));
//   if (PQresultStatus (r) != PGRES_COMMAND_OK)
//     vesk::pgsql::translate_error (c, r, "...");  // r is not freed
//
// Every exception thrown carries a vesk::database_error with the SQLSTATE,
// the server's primary message (libpq's message when there is no server
// error), the statement's text, the category (category_of below) and
// whether the open transaction can only be rolled back now. The recoverable
// ones are vesk::reported<B> of the core class B. Classified in this order:
//   1. the connection is bad (whatever the SQLSTATE), or the server ended
//      the session: 57P01 admin_shutdown, 57P02 crash_shutdown, 57P03
//      cannot_connect_now, 57P05 idle_session_timeout, 25P03
//      idle_in_transaction_session_timeout, or class 08 at severity FATAL
//      or PANIC: vesk::connection_lost, the connection marked broken (a
//      connection abandoned after the time bound passed reports why:
//      "no answer from the server within the time bound of N ms, ...");
//   2. 40P01 deadlock_detected, 40001 serialization_failure: vesk::deadlock
//      (both mean "run the transaction again");
//   3. 55P03 lock_not_available and 57014 query_canceled unless the
//      connection's cancel () caused it (a statement timeout):
//      vesk::timeout; a 57014 of the client's time bound (see
//      database::timeout) has the message "no answer from the server
//      within the time bound of N ms: the statement was cancelled";
//   4. no result while the connection is fine: std::bad_alloc when libpq
//      ran out of memory, otherwise (a call that libpq refused, such as a
//      statement sent while a streamed result is still being read) a
//      vesk::pgsql::database_exception with libpq's message;
//   5. statements that provably did not run, where running the transaction
//      again on a working server succeeds: vesk::connection_lost, the
//      connection not marked broken:
//      - 25006 read_only_sql_transaction on a standby (in_hot_standby) or
//        a server read-only by default (default_transaction_read_only),
//        as after a switchover; the connection is marked for disposal so
//        that a pool does not keep it. In a READ ONLY transaction on a
//        writable server it is the caller's choice: step 6;
//      - 26000 invalid_sql_statement_name naming a statement of this
//        connection (its name prefix), which the session lost behind a
//        pooler; the connection's database goes over to unnamed
//        statements (database::named_statements), from the statement's
//        next execution on;
//   6. everything else, class 08 at severity ERROR included (08P01
//      protocol_violation about a message we sent, such as "bind message
//      supplies 0 parameters": the session goes on, the fault is ours and
//      running the transaction again would meet it again):
//      vesk::pgsql::database_exception with the server's fields and the
//      statement's text (never its values).
//
// A connection that cannot be made (translate_connect_error) is a
// vesk::connection_lost when the server is not there or not taking
// sessions now, and a vesk::pgsql::database_exception when asking again
// cannot help (a missing database, a refused login, a bad option).
#ifndef VESK_PGSQL_ERROR_HPP
#define VESK_PGSQL_ERROR_HPP

#include <string>

#include <libpq-fe.h>

#include <vesk/exceptions.hpp>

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

    // Throws vesk::connection_lost for a call on c, which is already broken
    // (connection::broken): no SQLSTATE, the message "connection is broken:
    // " and the cause that broke it (connection::broken_reason), category
    // connection; statement as above.
    [[noreturn]] VESK_PGSQL_EXPORT void
    translate_broken (const connection& c, const char* statement = nullptr);

    // Throws the exception for a connection attempt that failed with
    // libpq's message m (PQerrorMessage, trailing line feed allowed).
    // vesk::connection_lost for these causes, as libpq and the server word
    // them: the server refused or dropped the attempt, did not answer in
    // time, or is starting up, shutting down, in recovery, out of
    // connection slots, a standby or read-only where the connection string
    // asks for a primary (target_session_attrs). Otherwise
    // vesk::pgsql::database_exception. Both carry m; their category is
    // vesk::error_category::connection.
    [[noreturn]] VESK_PGSQL_EXPORT void
    translate_connect_error (const std::string& m);

    // Whether r's error means the server ended the session (step 1 above
    // without the connection's status).
    VESK_PGSQL_EXPORT bool
    session_ended (const PGresult* r);

    // The category of a SQLSTATE, by its class (the first two characters)
    // unless the code is named:
    //   constraint:    23
    //   syntax:        42 (but 42501), 26, 34, 3D, 3F
    //   data:          22
    //   permission:    42501, 28, 25006
    //   resource:      53, 54, 58, 57014 (a time bound or a cancel)
    //   serialization: 40, 55P03
    //   connection:    08 (but 08P01), 57P01, 57P02, 57P03, 57P05, 25P03
    //   other:         the rest, 08P01 and "" included.
    VESK_PGSQL_EXPORT vesk::error_category
    category_of (const std::string& sqlstate);

    // 23505 unique, 23503 foreign_key, 23502 not_null, 23514 check, the
    // rest of class 23 other, any other code none.
    VESK_PGSQL_EXPORT vesk::constraint_kind
    violation_of (const std::string& sqlstate);
  }
}

#endif // VESK_PGSQL_ERROR_HPP
