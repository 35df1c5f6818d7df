// What vesk-sqlite adds to the throwing-tracer contract that every backend
// meets (tests/conformance/tracer_test.cpp): a statement whose prepare is
// traced is finalized, and the statements of a text before the one whose
// trace throws have run.
#include <string>

#include <gtest/gtest.h>

#include <vesk/tracer.hpp>

#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/statement.hpp>

#include "conformance/throwing-tracer.hpp"
#include "support/temp-dir.hpp"

namespace
{
  using vesk::details::shared_ptr;

  using vesk_conformance::throwing_tracer;
  using vesk_conformance::tracer_error;

  class sqlite_tracer: public ::testing::Test
  {
  protected:
    sqlite_tracer (): db (dir.file ("test.db")), c (db.connection ())
    {
      c->execute ("CREATE TABLE t (a INTEGER)");
      c->tracer (tracer);
    }

    ~sqlite_tracer () override {c->tracer (nullptr);}

    // The rows of t, read with the tracer quiet.
    std::size_t
    rows ()
    {
      std::string f (tracer.fail);
      tracer.fail.clear ();
      std::size_t n (
        vesk::sqlite::generic_statement (*c, "SELECT a FROM t").execute ());
      tracer.fail = f;
      return n;
    }

    vesk_test::temp_dir dir;
    vesk::sqlite::database db;
    shared_ptr<vesk::sqlite::connection> c;
    throwing_tracer tracer;
  };

  TEST_F (sqlite_tracer, a_throwing_trace_stops_where_it_throws)
  {
    tracer.fail = "prepare";
    EXPECT_THROW (vesk::sqlite::generic_statement (*c, "DELETE FROM t"),
                  tracer_error);
    EXPECT_EQ (sqlite3_next_stmt (c->handle (), nullptr), nullptr);
    EXPECT_EQ (tracer.deallocated, 0);

    tracer.fail = "INSERT INTO t VALUES (2)";
    EXPECT_THROW (c->execute ("INSERT INTO t VALUES (1); "
                              "INSERT INTO t VALUES (2)"),
                  tracer_error);
    EXPECT_EQ (rows (), 1u);
  }
}
