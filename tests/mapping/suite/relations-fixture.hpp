// What the suites of the relations to many objects share: a fixture that
// opens the backend's database with a schema created in it (or skips, or
// fails under CI, without a server), the statement log on it, and the
// texts expected.
#ifndef VESK_TESTS_MAPPING_SUITE_RELATIONS_FIXTURE_HPP
#define VESK_TESTS_MAPPING_SUITE_RELATIONS_FIXTURE_HPP

#include <gtest/gtest.h>

#include <regex>
#include <memory>
#include <string>

#include <vesk/forward.hpp>
#include <vesk/schema-catalog.hpp>
#include <vesk/transaction.hpp>

#include VESK_MAPPING_SUITE_TRAITS

#include "mapping/backend.hpp"

namespace vesk_mapping_test
{
  typedef VESK_MAPPING_SUITE_DATABASE database_type;

  inline std::string
  expect (const std::string& sqlite_text)
  {
    return current_backend ().expect (sqlite_text);
  }

  class relations_fixture: public ::testing::TestWithParam<options>
  {
  protected:
    // The database with schema created in it, in a transaction of its own
    // that fill (run in it) completes; false (the test skipped or failed)
    // without the backend.
    template <class F>
    bool
    open (const char* schema, F&& fill)
    {
      backend& b (current_backend ());
      std::string why (b.unavailable ());
      if (!why.empty ())
      {
        if (b.unavailable_is_failure ())
          fail (why);
        else
          skip (why);
        return false;
      }

      db = open_as<database_type> (b, dir.path (), GetParam ());
      vesk::transaction t (db->begin ());
      vesk::schema_catalog::create_schema (*db, schema, false);
      fill ();
      t.commit ();
      db->tracer (log);
      return true;
    }

    // expect (sqlite_text) on this database's backend, where PostgreSQL
    // sends an IN list of parameters as one array: "x IN (?, ?)" is
    // "x = ANY (?)" there.
    std::string
    expect_list (const std::string& sqlite_text) const
    {
      if (db->id () != vesk::id_pgsql)
        return expect (sqlite_text);
      static const std::regex list (" IN \\(\\?(, \\?)*\\)");
      return expect (std::regex_replace (sqlite_text, list, " = ANY (?)"));
    }

    // Recorded for the test, whose body then does not run.
    static void
    fail (const std::string& why)
    {
      FAIL () << why;
    }

    static void
    skip (const std::string& why)
    {
      GTEST_SKIP () << why;
    }

    void
    TearDown () override
    {
      if (db != nullptr)
        db->tracer (nullptr);
    }

    temp_dir dir;
    std::unique_ptr<database_type> db;
    statement_log log;
  };
}

#endif // VESK_TESTS_MAPPING_SUITE_RELATIONS_FIXTURE_HPP
