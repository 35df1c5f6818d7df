// Statements and tracers: the two standard-error tracers byte for byte, the
// forwarding execute, and where the three tracer settings live.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <vesk/details/shared-ptr.hpp>
#include <vesk/statement.hpp>
#include <vesk/tracer.hpp>
#include <vesk/transaction.hpp>

#include "support/test-backend.hpp"

namespace
{
  using vesk_test::test_database;

  // The smallest concrete statement. It keeps the text pointer without copying the characters, so
  // the text has to outlive it; the tests pass string literals.
  struct test_statement: vesk::statement
  {
    test_statement (vesk::connection& c, const char* t, int* destroyed = nullptr)
        : conn_ (c), text_ (t), destroyed_ (destroyed) {}

    ~test_statement () override
    {
      if (destroyed_ != nullptr)
        ++*destroyed_;
    }

    const char*
    text () const override {return text_;}

    vesk::connection&
    connection () override {return conn_;}

    vesk::connection& conn_;
    const char* text_;
    int* destroyed_;
  };

  // Collects what std::cerr receives and counts its flushes. The stream's
  // flush after every output operation is switched off meanwhile, so that
  // only explicit flushes are counted.
  struct capture: std::stringbuf
  {
    // The stringbuf base is already constructed when std::cerr is pointed at it. rdbuf returns the
    // previous buffer, which the destructor puts back.
    capture ()
        : old_ (std::cerr.rdbuf (this)),
          flags_ (std::cerr.flags ())
    {
      std::cerr.unsetf (std::ios::unitbuf);
    }

    ~capture () override
    {
      // Restored before the base destructor runs, so std::cerr is not left with a destroyed
      // buffer.
      std::cerr.flags (flags_);
      std::cerr.rdbuf (old_);
    }

    // Flushing the stream ends up here, which is what makes the flushes countable.
    int
    sync () override
    {
      ++flushes;
      return std::stringbuf::sync ();
    }

    int flushes = 0;

  private:
    std::streambuf* old_;
    std::ios::fmtflags flags_;
  };

  // Overrides the text form only.
  struct text_tracer: vesk::tracer
  {
    using vesk::tracer::execute;

    // Overriding this overload alone would hide the one that takes a statement; the using
    // declaration above keeps it callable on a text_tracer.
    void
    execute (vesk::connection& c, const char* text) override
    {
      seen.push_back (text);
      conns.push_back (&c);
    }

    std::vector<std::string> seen;
    std::vector<vesk::connection*> conns;
  };
}

TEST (tracer, stderr_tracers_write_whole_flushed_lines)
{
  test_database db;
  vesk::connection& c (db.conn ());
  test_statement s (c, "SELECT a FROM t");

  enum operation {prepare, execute_text, execute_statement, deallocate};
  struct row
  {
    vesk::tracer& t;
    operation op;
    const char* output;
  };
  // Only the full tracer reports prepare and deallocate; both print the same for the two forms of
  // execute.
  const row rows[] = {
    {vesk::stderr_tracer, prepare, ""},
    {vesk::stderr_tracer, execute_text, "DELETE FROM t\n"},
    {vesk::stderr_tracer, execute_statement, "SELECT a FROM t\n"},
    {vesk::stderr_tracer, deallocate, ""},
    {vesk::stderr_full_tracer, prepare, "PREPARE SELECT a FROM t\n"},
    {vesk::stderr_full_tracer, execute_text, "DELETE FROM t\n"},
    {vesk::stderr_full_tracer, execute_statement, "SELECT a FROM t\n"},
    {vesk::stderr_full_tracer, deallocate, "DEALLOCATE SELECT a FROM t\n"},
  };

  for (const row& r: rows)
  {
    // Names the failing row by tracer and operation number: "full 2" is execute_statement on the
    // full tracer.
    SCOPED_TRACE (std::string (&r.t == &vesk::stderr_tracer ? "" : "full ") +
                  std::to_string (r.op));
    std::string out;
    int flushes;
    {
      // The capture lasts for this block only, so std::cerr is back to normal before the
      // expectations run. The results are copied out before cap goes away.
      capture cap;
      switch (r.op)
      {
      case prepare: r.t.prepare (c, s); break;
      case execute_text: r.t.execute (c, "DELETE FROM t"); break;
      case execute_statement: r.t.execute (c, s); break;
      case deallocate: r.t.deallocate (c, s); break;
      }
      out = cap.str ();
      flushes = cap.flushes;
    }
    EXPECT_EQ (out, r.output);
    // A line must be flushed exactly once, and an operation that prints nothing must not flush at
    // all.
    EXPECT_EQ (flushes, *r.output == '\0' ? 0 : 1);
  }

  EXPECT_NE (&vesk::stderr_tracer, &vesk::stderr_full_tracer);
}

TEST (tracer, statement_execution_reaches_the_text_form)
{
  test_database db;
  test_statement s (db.conn (), "UPDATE t SET a = 1");
  text_tracer t;

  // text_tracer has no statement form of its own, so this call enters the base class, which passes
  // the statement's text to the overridden text form.
  t.execute (db.conn (), s);
  t.prepare (db.conn (), s);    // the defaults do nothing
  t.deallocate (db.conn (), s);
  EXPECT_EQ (t.seen, (std::vector<std::string> {"UPDATE t SET a = 1"}));
  EXPECT_EQ (t.conns, (std::vector<vesk::connection*> {&db.conn ()}));

  // A tracer is a value: copies are independent objects.
  text_tracer copy (t);
  // Recorded in the copy alone, so t still holds its single entry.
  copy.execute (db.conn (), "x");
  EXPECT_EQ (t.seen.size (), 1u);
}

TEST (tracer, settings_of_database_connection_and_transaction)
{
  test_database db;
  text_tracer a, b, c;

  EXPECT_EQ (db.tracer (), nullptr);
  db.tracer (a);
  db.conn ().tracer (&b);
  {
    vesk::transaction t (db.begin ());
    // The tracers set on the database and the connection do not show through: each setting is
    // reported separately.
    EXPECT_EQ (t.tracer (), nullptr);
    t.tracer (c);
    EXPECT_EQ (t.tracer (), &c);
    // The transaction's tracer is also visible on its connection, beside the connection's own, and
    // is gone from there after the commit.
    EXPECT_EQ (db.conn ().transaction_tracer (), &c);
    EXPECT_EQ (db.conn ().tracer (), &b);
    EXPECT_EQ (db.tracer (), &a);
    t.commit ();
    EXPECT_EQ (db.conn ().transaction_tracer (), nullptr);
  }
  EXPECT_EQ (db.conn ().tracer (), &b);
  EXPECT_EQ (db.tracer (), &a);

  db.tracer (nullptr);
  db.conn ().tracer (nullptr);
  EXPECT_EQ (db.tracer (), nullptr);
  EXPECT_EQ (db.conn ().tracer (), nullptr);

  // The library itself traces nothing.
  EXPECT_TRUE (a.seen.empty () && b.seen.empty () && c.seen.empty ());
}

TEST (statement, shared_and_deleted_through_the_base)
{
  test_database db;
  int destroyed (0);
  test_statement* raw (new test_statement (db.conn (), "SELECT 1", &destroyed));
  // A new statement starts with one reference. The first shared_ptr takes that one over without
  // adding to it, so only the copy raises the count to 2.
  EXPECT_EQ (raw->_ref_count (), 1u);

  vesk::details::shared_ptr<vesk::statement> s (raw);
  vesk::details::shared_ptr<vesk::statement> t (s);
  EXPECT_EQ (raw->_ref_count (), 2u);
  EXPECT_STREQ (t->text (), "SELECT 1");
  EXPECT_EQ (&t->connection (), &db.conn ());

  // The last reset deletes the object through a pointer to vesk::statement. A count of 1 shows
  // that the derived destructor ran, and only once; raw must not be used from here on.
  s.reset ();
  t.reset ();
  EXPECT_EQ (destroyed, 1);
}
