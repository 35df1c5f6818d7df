// The database: statement execution through the current transaction, its
// connections, move construction, and the named query factories with the
// function wrappers that hold them.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <vesk/database.hpp>
#include <vesk/details/function-wrapper.hpp>
#include <vesk/exceptions.hpp>
#include <vesk/tracer.hpp>
#include <vesk/transaction.hpp>

#include "support/test-backend.hpp"

namespace
{
  using vesk_test::test_database;

  // What the factories saw: (name pointer, connection) per call.
  struct factory_call
  {
    // Keeps the pointer and not the text, so a test can tell which of two equal strings reached
    // the factory.
    const char* name;
    vesk::connection* conn;
  };

  // At namespace scope because a plain function has nowhere else to record its calls. It outlives
  // each test, so the fixture clears it in SetUp ().
  std::vector<factory_call> plain_calls;

  void
  plain_factory (const char* name, vesk::connection& c)
  {
    plain_calls.push_back (factory_call {name, &c});
  }

  struct database_test: ::testing::Test
  {
    void
    SetUp () override {plain_calls.clear ();}

    // Runs even when an ASSERT ends the test body early, so a transaction left current does not
    // reach the next test, which may expect none.
    void
    TearDown () override {vesk::transaction::reset_current ();}

    test_database db;
  };
}

TEST_F (database_test, id_and_connection)
{
  EXPECT_EQ (db.id (), vesk::id_sqlite);
  EXPECT_EQ (test_database (vesk::id_pgsql).id (), vesk::id_pgsql);
  EXPECT_EQ (vesk::id_any, 5u);

  EXPECT_EQ (db.conn ()._ref_count (), 1u);
  {
    // The handle holds exactly the reference that the backend handed out.
    vesk::details::shared_ptr<vesk::connection> c (db.connection ());
    EXPECT_EQ (c.get (), &db.conn ());
    // One reference is the backend's own and connection () adds one for the handle: 1 + 1 = 2,
    // then back to 1 when the handle goes out of scope.
    EXPECT_EQ (db.conn ()._ref_count (), 2u);
  }
  EXPECT_EQ (db.conn ()._ref_count (), 1u);
}

TEST_F (database_test, execute_runs_on_the_current_transaction)
{
  // Without a current transaction both overloads throw before they reach the backend, which is why
  // the statement list and the log are still empty below.
  EXPECT_THROW (db.execute ("SELECT 1"), vesk::not_in_transaction);
  EXPECT_THROW (db.execute (std::string ("SELECT 1")),
                vesk::not_in_transaction);
  EXPECT_TRUE (db.conn ().executed.empty ());
  EXPECT_TRUE (db.log.calls.empty ());

  vesk::transaction t (db.begin ());
  // The test backend reports the statement's length as its result, so 13 shows that the whole text
  // arrived. The next call passes 6 of 9 characters, and just "SELECT" is recorded.
  EXPECT_EQ (db.execute ("DELETE FROM t"), 13u);
  EXPECT_EQ (db.execute ("SELECT 12", 6), 6u);
  // The explicit length is needed: built from the literal alone, the string would end at the zero
  // byte and hold one character.
  const std::string zero ("A\0B", 3);
  EXPECT_EQ (db.execute (zero), 3u);
  EXPECT_EQ (db.conn ().executed,
             (std::vector<std::string> {"DELETE FROM t", "SELECT", zero}));
  t.commit ();
}

namespace
{
  // A backend database that can be moved.
  struct movable_database: vesk::database
  {
    movable_database (): vesk::database (vesk::id_pgsql) {}
    // Only the base is moved. The members below start from their initializers, so the new object's
    // load counter is 0 whatever the source had counted.
    movable_database (movable_database&& x): vesk::database (std::move (x)) {}

    vesk::transaction_impl*
    begin () override {return nullptr;}

    const vesk::schema_version_migration&
    load_schema_version (const std::string&) const override
    {
      // Counts the times the base asks the backend for a version instead of using one it already
      // holds.
      ++loads;
      return none;
    }

    vesk::connection*
    acquire_connection () override {return nullptr;}

    using vesk::database::query_factory_map_;
    using vesk::database::schema_version_map_;

    // A member, because load_schema_version () returns a reference that must outlive the call.
    vesk::schema_version_migration none;
    mutable int loads = 0;
  };
}

TEST_F (database_test, move_construction_takes_everything_over)
{
  movable_database x;
  x.tracer (vesk::stderr_tracer);
  x.query_factory ("q", &plain_factory);
  x.schema_version_table ("versions");
  x.schema_version_migration (3, true, "s");
  // Read before the move, while the source still holds its state.
  unsigned int sequence (x.schema_version_sequence ());

  movable_database y (std::move (x));
  EXPECT_EQ (y.id (), vesk::id_pgsql);
  EXPECT_EQ (y.tracer (), &vesk::stderr_tracer);
  EXPECT_EQ (y.schema_version_table (), "versions");
  EXPECT_EQ (y.schema_version_sequence (), sequence);
  EXPECT_EQ (y.schema_version_migration ("s"),
             vesk::schema_version_migration (3, true));
  // No load took place, so the version compared above came from the map that was moved, not from
  // the backend.
  EXPECT_EQ (y.loads, 0);
  EXPECT_TRUE (y.call_query_factory ("q", db.conn ()));

  // The id is a plain value that stays readable in the source, while its factories, version table
  // name and versions are gone.
  EXPECT_EQ (x.id (), vesk::id_pgsql);
  EXPECT_FALSE (x.call_query_factory ("q", db.conn ()));
  EXPECT_TRUE (x.schema_version_table ().empty ());
  EXPECT_TRUE (x.query_factory_map_.empty ());
  EXPECT_TRUE (x.schema_version_map_.empty ());
  // The single call is the one made through y; the call through x returned false without running
  // the factory.
  EXPECT_EQ (plain_calls.size (), 1u);
}

TEST_F (database_test, plain_factories_and_the_default)
{
  vesk::connection& c (db.conn ());
  EXPECT_FALSE (db.call_query_factory ("find", c));

  db.query_factory ("find", &plain_factory);
  const std::string same ("find"); // another pointer, the same name
  EXPECT_TRUE (db.call_query_factory (same.c_str (), c));
  ASSERT_EQ (plain_calls.size (), 1u);
  // Lookup goes by text, but the factory is handed the caller's pointer and not the key stored at
  // registration.
  EXPECT_EQ (plain_calls[0].name, same.c_str ());
  EXPECT_EQ (plain_calls[0].conn, &c);
  EXPECT_FALSE (db.call_query_factory ("other", c));

  // The default factory receives the requested name.
  db.query_factory ("", plain_factory);
  // A named pointer, because two equal literals need not share one address and the check below
  // compares addresses.
  const char* other ("other");
  EXPECT_TRUE (db.call_query_factory (other, c));
  ASSERT_EQ (plain_calls.size (), 2u);
  EXPECT_EQ (plain_calls[1].name, other);

  // A null function, or nullptr, removes.
  db.query_factory ("", static_cast<vesk::database::query_factory_type*> (
                          nullptr));
  EXPECT_FALSE (db.call_query_factory (other, c));
  db.query_factory ("find", nullptr);
  EXPECT_FALSE (db.call_query_factory ("find", c));
  db.query_factory ("missing", nullptr); // nothing to remove
  EXPECT_EQ (plain_calls.size (), 2u);
}

TEST_F (database_test, callable_factories_are_owned_by_the_database)
{
  std::shared_ptr<int> first (new int (0)), second (new int (0));
  // Declared outside the inner scope, so the reference captured by the callables stays valid for
  // as long as the database holds them.
  std::vector<std::string> seen;

  {
    test_database d;
    d.query_factory ("q", [first, &seen] (const char* n, vesk::connection&) {
      ++*first;
      seen.push_back (std::string ("first ") + n);
    });
    EXPECT_EQ (first.use_count (), 2); // one copy, held by the database
    EXPECT_TRUE (d.call_query_factory ("q", d.conn ()));
    EXPECT_EQ (*first, 1);

    // Replacing destroys the old callable.
    d.query_factory ("q", [second, &seen] (const char* n, vesk::connection&) {
      seen.push_back (std::string ("second ") + n);
    });
    EXPECT_EQ (first.use_count (), 1);
    EXPECT_EQ (second.use_count (), 2);
    EXPECT_TRUE (d.call_query_factory ("q", d.conn ()));

    d.query_factory ("q", nullptr);
    EXPECT_EQ (second.use_count (), 1);

    // Left registered on purpose, so that the destructor has a callable to destroy.
    d.query_factory ("", [second] (const char*, vesk::connection&) {});
    EXPECT_EQ (second.use_count (), 2);
  }
  // The database's destruction destroys what it still holds.
  EXPECT_EQ (second.use_count (), 1);
  EXPECT_EQ (seen, (std::vector<std::string> {"first q", "second q"}));
}

TEST_F (database_test, factory_exception_passes_through)
{
  db.query_factory ("boom", [] (const char*, vesk::connection&) {
    throw std::runtime_error ("factory failed");
  });
  EXPECT_THROW (db.call_query_factory ("boom", db.conn ()),
                std::runtime_error);
}

namespace
{
  typedef vesk::details::function_wrapper<int (int)> int_wrapper;

  int
  twice (int x) {return 2 * x;}
}

TEST (function_wrapper, holds_a_function_or_a_callable)
{
  int_wrapper empty;
  EXPECT_TRUE (empty.empty ());
  EXPECT_FALSE (empty);

  // A plain function needs no heap object, so there is nothing to own and both the callable and
  // the deleter stay null.
  int_wrapper f (&twice);
  EXPECT_FALSE (f.empty ());
  EXPECT_EQ (f.callable, nullptr);
  EXPECT_EQ (f.deleter, nullptr);
  EXPECT_EQ (f (21), 42);

  std::shared_ptr<int> token (new int (0));
  // The counter inside the lambda shows which object runs: 10 + 1 = 11, then 10 + 2 = 12. The
  // token's count of 2 is the local pointer plus one stored copy.
  int_wrapper g ([token, n = 0] (int x) mutable {return x + ++n;});
  EXPECT_NE (g.callable, nullptr);
  EXPECT_NE (g.deleter, nullptr);
  EXPECT_EQ (g (10), 11);
  EXPECT_EQ (g (10), 12); // the same object each call
  EXPECT_EQ (token.use_count (), 2);

  // Moving leaves the source with all three fields null.
  int_wrapper h (std::move (g));
  EXPECT_TRUE (g.empty ());
  EXPECT_EQ (g.callable, nullptr);
  EXPECT_EQ (g.deleter, nullptr);
  // The counter goes on at 3, so the move handed over the same object instead of making a new one.
  EXPECT_EQ (h (10), 13);

  // After the swap h doubles its argument, 2 * 5 = 10, and f runs the lambda with its counter at
  // 4, 10 + 4 = 14.
  h.swap (f);
  EXPECT_EQ (h (5), 10);
  EXPECT_EQ (f (10), 14);
  EXPECT_EQ (token.use_count (), 2);

  // The fields are an untyped pointer and a deleter taking it: an owner can
  // take the callable over and destroy it later.
  void* callable (f.callable);
  void (*deleter) (void*) (f.deleter);
  // With the deleter cleared, the wrapper no longer destroys the callable when it is overwritten.
  // Both fields must be saved first, since afterwards they are the only way to free the object.
  f.deleter = nullptr;
  f = int_wrapper ();
  EXPECT_EQ (token.use_count (), 2);
  deleter (callable);
  EXPECT_EQ (token.use_count (), 1);
}
