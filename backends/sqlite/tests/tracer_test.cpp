// What vesk-sqlite does when a tracer throws: the traced operation is left
// undone and the exception passes on, except that a rollback still
// happens, and a failed commit commits nothing.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vesk/tracer.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/statement.hpp>

#include "support/temp-dir.hpp"

namespace
{
  using vesk::details::shared_ptr;

  struct tracer_error: std::runtime_error
  {
    tracer_error (): std::runtime_error ("tracer") {}
  };

  // Throws from the operation named by fail ("prepare", "deallocate") or
  // from the execution of a text starting with fail.
  struct throwing_tracer: vesk::tracer
  {
    void
    prepare (vesk::connection&, const vesk::statement&) override
    {
      if (fail == "prepare")
        throw tracer_error ();
    }

    void
    execute (vesk::connection&, const char* text) override
    {
      if (!fail.empty () && std::string (text).compare (0, fail.size (),
                                                        fail) == 0)
        throw tracer_error ();
    }

    void
    deallocate (vesk::connection&, const vesk::statement&) override
    {
      ++deallocated;
      if (fail == "deallocate")
        throw tracer_error ();
    }

    std::string fail;
    int deallocated = 0;
  };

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

    bool
    in_transaction () const
    {
      return sqlite3_get_autocommit (c->handle ()) == 0;
    }

    vesk_test::temp_dir dir;
    vesk::sqlite::database db;
    shared_ptr<vesk::sqlite::connection> c;
    throwing_tracer tracer;
  };

  TEST_F (sqlite_tracer, a_throwing_trace_leaves_the_statement_undone)
  {
    // A prepare that throws leaves nothing prepared and nothing to free.
    tracer.fail = "prepare";
    EXPECT_THROW (vesk::sqlite::generic_statement (*c, "DELETE FROM t"),
                  tracer_error);
    EXPECT_EQ (sqlite3_next_stmt (c->handle (), nullptr), nullptr);
    EXPECT_EQ (tracer.deallocated, 0);

    // An execution that throws does not run the statement; in a text, the
    // statements before it have run.
    tracer.fail = "INSERT INTO t VALUES (2)";
    {
      vesk::sqlite::generic_statement st (*c, "INSERT INTO t VALUES (2)");
      EXPECT_THROW (st.execute (), tracer_error);
    }
    EXPECT_EQ (rows (), 0u);
    EXPECT_THROW (c->execute ("INSERT INTO t VALUES (1); "
                              "INSERT INTO t VALUES (2)"),
                  tracer_error);
    EXPECT_EQ (rows (), 1u);

    // A deallocation's exception is dropped.
    tracer.fail = "deallocate";
    tracer.deallocated = 0;
    EXPECT_NO_THROW (vesk::sqlite::generic_statement (*c, "DELETE FROM t"));
    EXPECT_EQ (tracer.deallocated, 1);
  }

  TEST_F (sqlite_tracer, a_throwing_trace_never_leaves_a_transaction_open)
  {
    struct row
    {
      const char* fail;
      bool commit;
    };

    // BEGIN does not run; a COMMIT that does not run is a commit that
    // failed (rolled back); ROLLBACK runs all the same.
    const std::vector<row> cases = {{"BEGIN", true},
                                    {"COMMIT", true},
                                    {"ROLLBACK", false}};

    for (const row& r: cases)
    {
      SCOPED_TRACE (r.fail);
      tracer.fail = r.fail;

      std::vector<unsigned short> events;
      try
      {
        vesk::transaction t (c->begin ());
        t.callback_register (
          [] (unsigned short e, void* k, std::size_t)
          {
            static_cast<std::vector<unsigned short>*> (k)->push_back (e);
          },
          &events);
        c->execute ("INSERT INTO t VALUES (1)");

        if (r.commit)
          t.commit ();
        else
          t.rollback ();
        ADD_FAILURE () << "no exception";
      }
      catch (const tracer_error&)
      {
      }

      EXPECT_FALSE (in_transaction ());
      EXPECT_FALSE (vesk::transaction::has_current ());
      EXPECT_EQ (rows (), 0u);
      EXPECT_EQ (events, std::string (r.fail) == "BEGIN"
                           ? std::vector<unsigned short> ()
                           : std::vector<unsigned short> {
                               vesk::transaction::event_rollback});
    }
  }
}
