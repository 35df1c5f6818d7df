// Statement spans for a tracing system: one JSON line per executed
// statement, in the shape of a database client span (the attributes
// db.system, db.statement and db.operation, start and end times, duration,
// rows and status), written by a vesk::tracer with no library beside vesk.
// A collector or a log shipper reads the lines from standard output.
//
//   spans                 on an in-memory SQLite database
//   spans --pgsql CONN    on the PostgreSQL server that CONN names
//
// Runs a few statements, one of them failing, and prints on standard error
// how many the database's statistics counted.
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include <vesk/exceptions.hpp>
#include <vesk/statistics.hpp>
#include <vesk/tracer.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/sqlite.hpp>
#ifdef VESK_SPANS_PGSQL
#  include <vesk/pgsql/pgsql.hpp>
#endif

namespace spans
{
  // The text as a JSON string, quotes included.
  std::string
  json (const std::string& s)
  {
    std::string r ("\"");
    for (unsigned char c: s)
    {
      switch (c)
      {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      case '\t': r += "\\t"; break;
      default:
        if (c < 0x20)
        {
          char u[8];
          std::snprintf (u, sizeof (u), "\\u%04x", c);
          r += u;
        }
        else
          r += static_cast<char> (c);
      }
    }
    return r += '"';
  }

  // The statement's first keyword, upper case: SELECT, INSERT, BEGIN...
  std::string
  operation (const char* text)
  {
    while (std::isspace (static_cast<unsigned char> (*text)))
      ++text;
    std::string r;
    for (; std::isalpha (static_cast<unsigned char> (*text)); ++text)
      r += static_cast<char> (std::toupper (static_cast<unsigned char> (*text)));
    return r;
  }

  std::int64_t
  unix_nanoseconds (std::chrono::system_clock::time_point t)
  {
    return std::chrono::duration_cast<std::chrono::nanoseconds> (
             t.time_since_epoch ()).count ();
  }

  // One JSON line per execution on os, as a database client span.
  class span_tracer: public vesk::tracer
  {
  public:
    span_tracer (std::ostream& os, const char* system)
        : os_ (os), system_ (system) {}

    void
    execute (vesk::connection&, const char*) override {}

    using vesk::tracer::execute;

    void
    executed (vesk::connection&, const vesk::execution& e) override
    {
      auto end (std::chrono::system_clock::now ());
      auto start (end - std::chrono::duration_cast<
                          std::chrono::system_clock::duration> (e.duration));
      std::string op (operation (e.text));

      std::string l ("{\"name\":" + json (op.empty () ? "SQL" : op));
      l += ",\"kind\":\"client\"";
      l += ",\"start_time_unix_nano\":" +
           std::to_string (unix_nanoseconds (start));
      l += ",\"end_time_unix_nano\":" + std::to_string (unix_nanoseconds (end));
      l += ",\"duration_ns\":" + std::to_string (e.duration.count ());
      l += ",\"attributes\":{\"db.system\":" + json (system_);
      l += ",\"db.statement\":" + json (e.text);
      l += ",\"db.operation\":" + json (op);
      l += e.query ? ",\"db.rows_returned\":" : ",\"db.rows_affected\":";
      l += std::to_string (e.rows) + "}";
      l += ",\"status\":{\"code\":";
      if (e.error)
        l += "\"ERROR\",\"message\":" + json (message (e.error)) + "}}";
      else
        l += "\"OK\"}}";

      os_ << l << std::endl;
    }

  private:
    static std::string
    message (const std::exception_ptr& p)
    {
      try
      {
        std::rethrow_exception (p);
      }
      catch (const std::exception& x)
      {
        return x.what ();
      }
      catch (...)
      {
        return "unknown exception";
      }
    }

    std::ostream& os_;
    std::string system_;
  };

  // Runs the demonstration's statements, the last of them failing. Returns
  // the number of statements executed.
  std::uint64_t
  run (vesk::database& db)
  {
    std::uint64_t before (db.statistics ().statements_executed ());
    {
      vesk::transaction t (db.begin ());
      db.execute ("CREATE TEMPORARY TABLE span_demo (id INTEGER PRIMARY KEY, "
                  "title TEXT NOT NULL)");
      db.execute ("INSERT INTO span_demo (id, title) VALUES (1, 'Invisible "
                  "Cities'), (2, 'The Baron in the Trees')");
      db.execute ("UPDATE span_demo SET title = upper (title) WHERE id = 2");
      db.execute ("SELECT id, title FROM span_demo");
      db.execute ("DELETE FROM span_demo WHERE id = 1");
      t.commit ();
    }
    {
      vesk::transaction t (db.begin ());
      try
      {
        db.execute ("INSERT INTO span_demo (id, title) VALUES (2, 'again')");
      }
      catch (const vesk::database_exception&)
      {
        // Reported as the span's status; the example goes on.
      }
      t.rollback ();
    }
    return db.statistics ().statements_executed () - before;
  }
}

int
main (int argc, char* argv[])
{
  try
  {
    std::unique_ptr<vesk::database> db;
    const char* system ("sqlite");

    if (argc == 3 && std::strcmp (argv[1], "--pgsql") == 0)
    {
#ifdef VESK_SPANS_PGSQL
      db.reset (new vesk::pgsql::database (argv[2]));
      system = "postgresql";
#else
      std::cerr << "spans: built without vesk-pgsql" << std::endl;
      return 1;
#endif
    }
    else if (argc == 1)
      db.reset (new vesk::sqlite::database (":memory:"));
    else
    {
      std::cerr << "usage: spans [--pgsql CONNINFO]" << std::endl;
      return 1;
    }

    spans::span_tracer tracer (std::cout, system);
    db->tracer (tracer);

    std::uint64_t n (spans::run (*db));
    db->tracer (nullptr);

    std::cerr << "spans: " << n << " statements" << std::endl;
    return n != 0 ? 0 : 1;
  }
  catch (const std::exception& e)
  {
    std::cerr << "spans: " << e.what () << std::endl;
    return 1;
  }
}
