#include <vesk/pgsql/error.hpp>

#include <cstring>
#include <new>
#include <string>

#include <vesk/exceptions.hpp>

#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/exceptions.hpp>

namespace vesk
{
  namespace pgsql
  {
    namespace
    {
      std::string
      field (const PGresult* r, int f)
      {
        const char* v (r != nullptr ? PQresultErrorField (r, f) : nullptr);
        return v != nullptr ? std::string (v) : std::string ();
      }

      // libpq's messages end with a line feed.
      std::string
      trimmed (const char* m)
      {
        std::string s (m != nullptr ? m : "");
        while (!s.empty () && (s.back () == '\n' || s.back () == ' '))
          s.pop_back ();
        return s;
      }

      bool
      ended (const std::string& s)
      {
        return s.compare (0, 2, "08") == 0 || s == "57P01" || s == "57P02" ||
               s == "57P03" || s == "57P05" || s == "25P03";
      }
    }

    bool
    session_ended (const PGresult* r)
    {
      return ended (field (r, PG_DIAG_SQLSTATE));
    }

    void
    translate_error (connection& c, const PGresult* r, const char* statement)
    {
      PGconn* h (c.handle ());
      std::string state (field (r, PG_DIAG_SQLSTATE));

      // An error of libpq's own (no SQLSTATE) after a failed write may
      // leave the status OK although the server is gone: reading tells.
      if (h != nullptr && state.empty () && PQstatus (h) == CONNECTION_OK &&
          PQtransactionStatus (h) != PQTRANS_ACTIVE)
        PQconsumeInput (h);

      if (h == nullptr || PQstatus (h) == CONNECTION_BAD || ended (state))
      {
        c.mark_broken ();
        throw vesk::connection_lost ();
      }

      if (state == "40P01" || state == "40001")
        throw vesk::deadlock ();

      if (state == "55P03")
        throw vesk::timeout ();

      if (state == "57014")
      {
        if (!c.take_cancel_sent ())
          throw vesk::timeout ();
      }

      // No result: libpq refused the call (another command in progress, a
      // send that failed), or it ran out of memory making one.
      if (r == nullptr)
      {
        std::string m (trimmed (PQerrorMessage (h)));
        if (m.empty () || m.find ("out of memory") != std::string::npos)
          throw std::bad_alloc ();
        throw database_exception ("", m, "", "", "", "", "",
                                  statement != nullptr ? statement : "");
      }

      // A write refused because the server is a standby (after a failover)
      // or read-only by default: a pool must not keep the connection. A
      // READ ONLY transaction on a writable server is the caller's choice.
      if (state == "25006")
      {
        const char* s (PQparameterStatus (h, "in_hot_standby"));
        const char* d (PQparameterStatus (h, "default_transaction_read_only"));
        if ((s != nullptr && std::strcmp (s, "on") == 0) ||
            (d != nullptr && std::strcmp (d, "on") == 0))
          c.mark_discard ();
      }

      std::string message (field (r, PG_DIAG_MESSAGE_PRIMARY));
      if (message.empty ())
      {
        const char* m (PQresultErrorMessage (r));
        message = trimmed (m != nullptr && *m != '\0' ? m
                                                       : PQerrorMessage (h));
      }

      throw database_exception (state, message,
                                field (r, PG_DIAG_MESSAGE_DETAIL),
                                field (r, PG_DIAG_MESSAGE_HINT),
                                field (r, PG_DIAG_CONSTRAINT_NAME),
                                field (r, PG_DIAG_SEVERITY_NONLOCALIZED),
                                field (r, PG_DIAG_SOURCE_FUNCTION),
                                statement != nullptr ? statement : "");
    }
  }
}
