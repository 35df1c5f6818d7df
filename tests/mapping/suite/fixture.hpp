// The common part of the suite's fixtures: a test on one variant of the
// backend, its empty database and the statement log, for the sources of
// suite/ that declare their own classes and tables.
#ifndef VESK_TESTS_MAPPING_SUITE_FIXTURE_HPP
#define VESK_TESTS_MAPPING_SUITE_FIXTURE_HPP

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mapping/backend.hpp"

namespace vesk_mapping_test
{
  template <class DB>
  class suite_test: public ::testing::TestWithParam<options>
  {
  protected:
    // Opens db, empty, on the test's variant; leaves it null (the test
    // skipped, or failed where a skip is not acceptable) when the backend
    // cannot run here.
    void
    open ()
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
    }

    // The log on db, from the end of the set-up on.
    void
    trace () {db->tracer (log);}

    void
    TearDown () override
    {
      if (db != nullptr)
        db->tracer (nullptr);
    }

    temp_dir dir;
    std::unique_ptr<DB> db;
    statement_log log;
  };
}

// Runs the tests of fixture on every variant of the backend.
#define VESK_MAPPING_SUITE_VARIANTS(fixture)                                  \
  INSTANTIATE_TEST_SUITE_P (                                                  \
    variants, fixture,                                                        \
    ::testing::ValuesIn (current_backend ().variants ()),                     \
    [] (const ::testing::TestParamInfo<options>& i) {return i.param.name;})

#endif // VESK_TESTS_MAPPING_SUITE_FIXTURE_HPP
