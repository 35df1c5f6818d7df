// The backend tests' fixture: a schema of the test's own and a database
// whose connections work in it.
#ifndef VESK_PGSQL_TESTS_SUPPORT_FIXTURE_HPP
#define VESK_PGSQL_TESTS_SUPPORT_FIXTURE_HPP

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vesk/pgsql/pgsql.hpp>
#include <vesk/transaction.hpp>

#include "support/server.hpp"

namespace vesk_test
{
  // Records what a tracer is told.
  struct recording_tracer: vesk::pgsql::tracer
  {
    std::vector<std::string> executed;
    std::vector<std::string> prepared;
    std::vector<std::string> deallocated;
    std::vector<std::string> notices;

    void
    execute (vesk::connection&, const char* text) override
    {
      executed.push_back (text);
    }

    void
    prepare (vesk::connection&, const vesk::statement& s) override
    {
      prepared.push_back (s.text ());
    }

    void
    deallocate (vesk::connection&, const vesk::statement& s) override
    {
      deallocated.push_back (s.text ());
    }

    void
    notice (vesk::pgsql::connection&, const vesk::pgsql::notice& n) override
    {
      notices.push_back (std::string (n.severity) + ": " + n.message);
    }
  };

  class pgsql_test: public ::testing::Test
  {
  protected:
    void
    SetUp () override
    {
      VESK_PGSQL_REQUIRE_SERVER ();
      schema_.reset (new test_schema);
    }

    std::string
    conninfo () const {return schema_->conninfo ();}

    std::unique_ptr<vesk::pgsql::database>
    open (vesk::pgsql::database::factory_maker m =
            vesk::pgsql::database::factory_maker ())
    {
      return std::unique_ptr<vesk::pgsql::database> (
        new vesk::pgsql::database (conninfo (), std::move (m)));
    }

    // Runs text in a transaction of its own.
    static void
    exec (vesk::pgsql::database& db, const std::string& text)
    {
      vesk::transaction t (db.begin ());
      db.execute (text);
      t.commit ();
    }

    // The first column of the first row of text, from a connection of the
    // test's own.
    std::string
    scalar (const std::string& text) const
    {
      pgconn_ptr c (schema_->raw ());
      return raw_exec (c.get (), text);
    }

    std::unique_ptr<test_schema> schema_;
  };

  // The backend process id of c.
  inline std::string
  backend_pid (vesk::pgsql::connection& c)
  {
    return std::to_string (PQbackendPID (c.handle ()));
  }
}

#endif // VESK_PGSQL_TESTS_SUPPORT_FIXTURE_HPP
