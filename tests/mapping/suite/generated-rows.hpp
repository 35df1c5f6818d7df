// What the batch and stream suites share: a fixture that opens the variant's
// database with one schema of the suite's created in it, the count of the
// logged statements that name a table, and rows that the database makes.
#ifndef VESK_TESTS_MAPPING_SUITE_GENERATED_ROWS_HPP
#define VESK_TESTS_MAPPING_SUITE_GENERATED_ROWS_HPP

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

#include <vesk/schema-catalog.hpp>
#include <vesk/transaction.hpp>

#include "mapping/backend.hpp"

namespace vesk_mapping_test
{
  // The variant's name in GoogleTest's messages (behaviour_test.cpp).
  void
  PrintTo (const options& o, std::ostream* os);

  // The head of a statement that reads "n" ("i") as 1 to n, on every
  // backend: "WITH RECURSIVE ... " before the statement's SELECT.
  inline std::string
  numbers (std::size_t n)
  {
    return "WITH RECURSIVE \"n\" (\"i\") AS (SELECT 1 UNION ALL SELECT "
           "\"i\" + 1 FROM \"n\" WHERE \"i\" < " +
           std::to_string (n) + ") ";
  }

  // The database of the test's variant with schema () created in it
  // (skipped, or failed, without what the backend needs), and a statement
  // log to put on it.
  template <class DB>
  class generated_rows: public ::testing::TestWithParam<options>
  {
  protected:
    virtual const char*
    schema () const = 0;

    void
    SetUp () override
    {
      backend& b (current_backend ());
      std::string why (b.unavailable ());
      if (!why.empty ())
      {
        if (b.unavailable_is_failure ())
          FAIL () << why;
        GTEST_SKIP () << why;
      }
      db = open_as<DB> (b, dir.path (), GetParam ());
      vesk::transaction t (db->begin ());
      vesk::schema_catalog::create_schema (*db, schema (), false);
      t.commit ();
    }

    void
    TearDown () override
    {
      if (db != nullptr)
        db->tracer (nullptr);
    }

    // The statements logged that name table.
    std::size_t
    on (const std::string& table) const
    {
      std::size_t r (0);
      for (const std::string& s: log.texts ())
        if (s.find ("\"" + table + "\"") != std::string::npos)
          ++r;
      return r;
    }

    temp_dir dir;
    std::unique_ptr<DB> db;
    statement_log log;
  };
}

#endif // VESK_TESTS_MAPPING_SUITE_GENERATED_ROWS_HPP
