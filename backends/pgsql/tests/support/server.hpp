// The test server: the connection string from VESK_PGSQL_CONNINFO, a fresh
// schema per test (so that tests are hermetic and may run in parallel).
#ifndef VESK_PGSQL_TESTS_SUPPORT_SERVER_HPP
#define VESK_PGSQL_TESTS_SUPPORT_SERVER_HPP

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include <libpq-fe.h>

#include <gtest/gtest.h>

namespace vesk_test
{
  inline std::string
  env (const char* name)
  {
    const char* v (std::getenv (name));
    return v != nullptr ? v : "";
  }

  inline bool
  in_ci ()
  {
    return env ("CI") == "true";
  }

  // conninfo with a libpq option added: keyword strings take "key=value",
  // URIs a query parameter.
  inline std::string
  with_option (const std::string& conninfo, const std::string& key,
               const std::string& value)
  {
    if (conninfo.compare (0, 11, "postgresql:") == 0 ||
        conninfo.compare (0, 9, "postgres:") == 0)
    {
      std::string v;
      for (char c: value)
      {
        if (c == '=' || c == ' ' || c == '&' || c == '%')
        {
          char b[4];
          std::snprintf (b, sizeof (b), "%%%02X",
                         static_cast<unsigned char> (c));
          v += b;
        }
        else
          v += c;
      }
      return conninfo + (conninfo.find ('?') == std::string::npos ? "?" : "&") +
             key + "=" + v;
    }

    std::string v ("'");
    for (char c: value)
    {
      if (c == '\'' || c == '\\')
        v += '\\';
      v += c;
    }
    v += '\'';
    return conninfo + " " + key + "=" + v;
  }

  struct pgconn_deleter
  {
    void
    operator() (PGconn* c) const {PQfinish (c);}
  };

  typedef std::unique_ptr<PGconn, pgconn_deleter> pgconn_ptr;

  // A plain libpq connection for the test's own set-up and checks; throws
  // when it cannot connect.
  inline pgconn_ptr
  raw_connect (const std::string& conninfo)
  {
    pgconn_ptr c (PQconnectdb (conninfo.c_str ()));
    if (PQstatus (c.get ()) != CONNECTION_OK)
      throw std::runtime_error (PQerrorMessage (c.get ()));
    return c;
  }

  // Runs text on c; throws with the server's message when it fails.
  inline std::string
  raw_exec (PGconn* c, const std::string& text)
  {
    PGresult* r (PQexec (c, text.c_str ()));
    ExecStatusType s (PQresultStatus (r));
    std::string v;
    if (s == PGRES_TUPLES_OK && PQntuples (r) != 0 && PQnfields (r) != 0)
      v = PQgetvalue (r, 0, 0);
    std::string m (PQresultErrorMessage (r));
    PQclear (r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK)
      throw std::runtime_error (text + ": " + m);
    return v;
  }

  // Whether the test server answers; the reason when it does not.
  inline bool
  server_available (std::string& why)
  {
    std::string ci (env ("VESK_PGSQL_CONNINFO"));
    if (ci.empty ())
    {
      why = "VESK_PGSQL_CONNINFO is not set";
      return false;
    }

    pgconn_ptr c (PQconnectdb (ci.c_str ()));
    if (PQstatus (c.get ()) != CONNECTION_OK)
    {
      why = "no PostgreSQL server at '" + ci + "': " +
            PQerrorMessage (c.get ());
      return false;
    }
    return true;
  }

  // Skips the test (fails it under CI) when there is no server.
#define VESK_PGSQL_REQUIRE_SERVER()                                           \
  do                                                                          \
  {                                                                           \
    std::string why_;                                                         \
    if (!vesk_test::server_available (why_))                                  \
    {                                                                         \
      if (vesk_test::in_ci ())                                                \
        FAIL () << why_;                                                      \
      GTEST_SKIP () << why_ << " (the pgsql tests need a server)";            \
    }                                                                         \
  } while (false)

  // A schema of its own, dropped with everything in it when the object
  // goes; conninfo () puts it first on every connection's search_path.
  class test_schema
  {
  public:
    explicit test_schema (const std::string& base = env ("VESK_PGSQL_CONNINFO"))
        : base_ (base)
    {
      static std::atomic<unsigned> n (0);
      std::random_device rd;
      char b[64];
      std::snprintf (b, sizeof (b), "t_%d_%u_%08x",
                     static_cast<int> (getpid ()), ++n, rd ());
      name_ = b;

      pgconn_ptr c (raw_connect (base_));
      raw_exec (c.get (), "SET client_min_messages = warning; "
                          "CREATE SCHEMA \"" + name_ + "\"");
    }

    ~test_schema ()
    {
      try
      {
        pgconn_ptr c (raw_connect (base_));
        raw_exec (c.get (), "SET client_min_messages = warning; "
                            "DROP SCHEMA \"" + name_ + "\" CASCADE");
      }
      catch (...)
      {
      }
    }

    test_schema (const test_schema&) = delete;
    test_schema& operator= (const test_schema&) = delete;

    const std::string&
    name () const {return name_;}

    std::string
    conninfo () const
    {
      return with_option (base_, "options", "-csearch_path=" + name_);
    }

    // A libpq connection of the test's own, in the schema.
    pgconn_ptr
    raw () const {return raw_connect (conninfo ());}

  private:
    std::string base_;
    std::string name_;
  };
}

#endif // VESK_PGSQL_TESTS_SUPPORT_SERVER_HPP
