// The one wait of vesk-pgsql for its server, and the libpq calls built on
// it. Internal to the library: every call that waits for the server goes
// through wait_socket, so that the time bound (database::timeout,
// transaction_impl::timeout) holds for all of them alike.
//
// A connection is in libpq's non-blocking mode for its whole life: no libpq
// call blocks, sends stay in libpq's buffer until flushed here, and a
// result is asked of libpq (PQgetResult) only once it is whole.
#ifndef VESK_PGSQL_DETAILS_WAIT_HPP
#define VESK_PGSQL_DETAILS_WAIT_HPP

#include <chrono>
#include <memory>

#include <libpq-fe.h>

#include <vesk/pgsql/connection.hpp>

namespace vesk
{
  namespace pgsql
  {
    // Each poll of a socket lasts at most this long. Between polls libpq
    // reads the socket again and the connection's status and libpq's
    // buffer are checked, so that a result already at hand, or a session
    // that libpq found ended, is never waited for longer than that. Without
    // a time bound a wait is a loop of such polls: a statement may wait for
    // a lock as long as the server lets it.
    const int poll_bound_ms = 1000;

    // Waits until the socket of c is readable (or writable too, with
    // write), then reads what arrived into libpq's buffer; true then. With
    // until_result, a wait also ends when libpq holds a whole result
    // (PQisBusy false) after a poll that saw nothing: the caller parses
    // what libpq holds before it waits again, since data read but not
    // parsed never wakes a poll. COPY, in which PQisBusy tells nothing,
    // waits without it.
    //
    // With a time bound t (connection::timeout), a wait in which nothing
    // arrives and nothing can be sent for t is ended: the statement is
    // cancelled (a cancel request, itself given at most t) and the server's
    // answer awaited for what is left of t after the request was sent; the
    // result that then comes is the server's 57014 error, which
    // translate_error raises as vesk::timeout. When the request cannot be
    // delivered in time, or the server does not answer it, the connection
    // is abandoned (connection::abandon): broken, its socket shut, so that
    // libpq reports it bad and no later call waits on it. A wait so ends
    // within about 2 t.
    //
    // False when the connection failed; it is then bad in libpq's eyes, so
    // that no libpq call on it blocks. Never throws.
    bool
    wait_socket (connection& c, bool write, bool until_result = true) noexcept;

    // Sends what libpq holds and waits until it has a whole result to give
    // (true), or the connection failed (false).
    bool
    await_result (connection& c) noexcept;

    // PQgetResult once the result is whole: the next result, or null at
    // the end of a query's results. On a failed connection, libpq's error
    // result and then null, at once.
    PGresult*
    next_result (connection& c) noexcept;

    // Sends everything libpq holds (the rows of a COPY); false when the
    // connection failed.
    bool
    flush_output (connection& c) noexcept;

    // PQexec's replacement: reads every result of the query that sent
    // queued (sent: the PQsend* call's return) and returns the first error,
    // else the last result, stopping at a COPY's start as PQexec does. Null
    // when nothing was sent or libpq ran out of memory: translate_error
    // then reports libpq's message.
    result_ptr
    exec_result (connection& c, int sent);

    // Runs text by the simple query protocol, as exec_result.
    result_ptr
    exec (connection& c, const char* text);

    // Sends the cancel request of k (a connection's PQgetCancel) and waits
    // for the server to take it for at most bound; false when it did not
    // in time, or the request could not be sent. libpq's PQcancel waits
    // for the server without a bound (a stopped server never answers), so
    // it runs on a thread of its own that shares k, and lets it go when
    // PQcancel returns, whenever that is. Callable from any thread.
    bool
    deliver_cancel (std::shared_ptr<PGcancel> k,
                    std::chrono::milliseconds bound) noexcept;
  }
}

#endif // VESK_PGSQL_DETAILS_WAIT_HPP
