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
      is_class (const std::string& s, const char* c)
      {
        return s.size () == 5 && s.compare (0, 2, c) == 0;
      }

      // The server goes on after an error of severity ERROR, whatever its
      // class: class 08 at ERROR is about one message (08P01) or another
      // server's connection, not this one.
      bool
      ended (const std::string& s, const std::string& severity)
      {
        if (severity == "ERROR")
          return false;
        return is_class (s, "08") || s == "57P01" || s == "57P02" ||
               s == "57P03" || s == "57P05" || s == "25P03";
      }

      // The open transaction is aborted: the server says so once the
      // results are read, and a pipeline that failed is aborted to its
      // sync.
      bool
      aborted (PGconn* h)
      {
        PGTransactionStatusType s (PQtransactionStatus (h));
        return s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
      }

      template <typename B>
      [[noreturn]] void
      raise (diagnostics& d, bool rollback_only)
      {
        d.rollback_only = rollback_only;
        throw vesk::reported<B> (d.report ());
      }

      bool
      mentions (const std::string& m, const char* const* words)
      {
        for (; *words != nullptr; ++words)
          if (m.find (*words) != std::string::npos)
            return true;
        return false;
      }
    }

    bool
    session_ended (const PGresult* r)
    {
      return ended (field (r, PG_DIAG_SQLSTATE),
                    field (r, PG_DIAG_SEVERITY_NONLOCALIZED));
    }

    vesk::error_category
    category_of (const std::string& s)
    {
      using vesk::error_category;

      if (s.size () != 5)
        return error_category::other;

      if (s == "08P01")
        return error_category::other;
      if (is_class (s, "08") || s == "57P01" || s == "57P02" ||
          s == "57P03" || s == "57P05" || s == "25P03")
        return error_category::connection;
      if (is_class (s, "23"))
        return error_category::constraint;
      if (s == "42501" || is_class (s, "28") || s == "25006")
        return error_category::permission;
      if (is_class (s, "42") || is_class (s, "26") || is_class (s, "34") ||
          is_class (s, "3D") || is_class (s, "3F"))
        return error_category::syntax;
      if (is_class (s, "22"))
        return error_category::data;
      if (is_class (s, "53") || is_class (s, "54") || is_class (s, "58") ||
          s == "57014")
        return error_category::resource;
      if (is_class (s, "40") || s == "55P03")
        return error_category::serialization;
      return error_category::other;
    }

    vesk::constraint_kind
    violation_of (const std::string& s)
    {
      using vesk::constraint_kind;

      if (!is_class (s, "23"))
        return constraint_kind::none;
      if (s == "23505")
        return constraint_kind::unique;
      if (s == "23503")
        return constraint_kind::foreign_key;
      if (s == "23502")
        return constraint_kind::not_null;
      if (s == "23514")
        return constraint_kind::check;
      return constraint_kind::other;
    }

    void
    translate_connect_error (const std::string& m)
    {
      diagnostics d;
      d.message = trimmed (m.c_str ());
      d.category = vesk::error_category::connection;

      // No SQLSTATE reaches the caller of a failed connection attempt:
      // libpq's and the server's words are all there is.
      static const char* const transient[] = {
        "Connection refused",
        "timeout expired",
        "server closed the connection unexpectedly",
        "could not receive data from server",
        "could not send data to server",
        "the database system is starting up",
        "the database system is shutting down",
        "the database system is in recovery mode",
        "the database system is not yet accepting connections",
        "the database system is not accepting connections",
        "too many clients already",
        "remaining connection slots are reserved",
        "session is read-only",
        "server is in hot standby mode",
        "is not in hot standby mode",
        "session is not read-only",
        nullptr};

      if (mentions (d.message, transient))
        raise<vesk::connection_lost> (d, false);

      throw database_exception (d);
    }

    void
    translate_broken (const connection& c, const char* statement)
    {
      diagnostics d;
      d.message = "connection is broken: " +
                  (c.broken_reason ().empty () ? std::string ("lost earlier")
                                               : c.broken_reason ());
      d.statement = statement != nullptr ? statement : "";
      d.category = vesk::error_category::connection;
      raise<vesk::connection_lost> (d, true);
    }

    void
    translate_error (connection& c, const PGresult* r, const char* statement)
    {
      PGconn* h (c.handle ());

      diagnostics d;
      d.sqlstate = field (r, PG_DIAG_SQLSTATE);

      // An error of libpq's own (no SQLSTATE) after a failed write may
      // leave the status OK although the server is gone: reading tells.
      if (h != nullptr && d.sqlstate.empty () &&
          PQstatus (h) == CONNECTION_OK &&
          PQtransactionStatus (h) != PQTRANS_ACTIVE)
        PQconsumeInput (h);

      d.message = field (r, PG_DIAG_MESSAGE_PRIMARY);
      if (d.message.empty ())
      {
        const char* m (r != nullptr ? PQresultErrorMessage (r) : nullptr);
        d.message = trimmed (m != nullptr && *m != '\0'
                               ? m
                               : h != nullptr ? PQerrorMessage (h) : nullptr);
      }
      d.severity = field (r, PG_DIAG_SEVERITY_NONLOCALIZED);
      d.statement = statement != nullptr ? statement : "";

      if (h == nullptr || PQstatus (h) == CONNECTION_BAD ||
          ended (d.sqlstate, d.severity))
      {
        // An abandoned connection's cause is the time bound, not what
        // libpq found when its socket was shut.
        if (c.broken () && !c.broken_reason ().empty ())
          d.message = c.broken_reason ();
        c.mark_broken (d.message);
        d.category = vesk::error_category::connection;
        raise<vesk::connection_lost> (d, true);
      }

      if (d.sqlstate == "40P01" || d.sqlstate == "40001")
        raise<vesk::deadlock> (d, aborted (h));

      if (d.sqlstate == "55P03")
        raise<vesk::timeout> (d, aborted (h));

      if (d.sqlstate == "57014")
      {
        bool bound (c.take_bound_cancel ());
        bool asked (c.take_cancel_sent ());
        if (bound)
          d.message = "no answer from the server within the time bound of " +
                      std::to_string (c.timeout ().count ()) +
                      " ms: the statement was cancelled";
        if (bound || !asked)
          raise<vesk::timeout> (d, aborted (h));
      }

      // No result: libpq refused the call (another command in progress, a
      // send that failed), or it ran out of memory making one.
      if (r == nullptr)
      {
        if (d.message.empty () ||
            d.message.find ("out of memory") != std::string::npos)
          throw std::bad_alloc ();
        throw database_exception (d);
      }

      d.rollback_only = aborted (h);

      // A write refused because the server is a standby (after a failover)
      // or read-only by default: a pool must not keep the connection, and
      // the transaction runs again elsewhere. A READ ONLY transaction on a
      // writable server is the caller's choice.
      if (d.sqlstate == "25006")
      {
        const char* s (PQparameterStatus (h, "in_hot_standby"));
        const char* o (PQparameterStatus (h, "default_transaction_read_only"));
        if ((s != nullptr && std::strcmp (s, "on") == 0) ||
            (o != nullptr && std::strcmp (o, "on") == 0))
        {
          c.mark_discard ();
          raise<vesk::connection_lost> (d, d.rollback_only);
        }
      }

      // One of our statements that the session no longer has: behind a
      // pooler, another server session took over. Nothing of it ran. The
      // next transaction may land on yet another session, so the database
      // goes over to unnamed statements, which need nothing of a session.
      if (d.sqlstate == "26000" && !c.name_prefix ().empty () &&
          d.message.find (c.name_prefix ()) != std::string::npos)
      {
        c.database ().named_statements (false);
        raise<vesk::connection_lost> (d, d.rollback_only);
      }

      d.detail = field (r, PG_DIAG_MESSAGE_DETAIL);
      d.hint = field (r, PG_DIAG_MESSAGE_HINT);
      d.constraint = field (r, PG_DIAG_CONSTRAINT_NAME);
      d.routine = field (r, PG_DIAG_SOURCE_FUNCTION);
      throw database_exception (d);
    }
  }
}
