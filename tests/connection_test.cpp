// The connection base: its initial state, statement execution, and the
// assertions that check that a backend cleaned up before the base's
// destructor runs.
#include <gtest/gtest.h>

#include <string>

#include <vesk/connection.hpp>
#include <vesk/prepared-query.hpp>
#include <vesk/tracer.hpp>

#include "support/test-backend.hpp"

namespace
{
  using vesk_test::test_database;

  // A backend connection whose destructor does not clean up.
  struct careless_connection: vesk::connection
  {
    explicit careless_connection (vesk::connection_factory& f)
        : vesk::connection (f) {}

    vesk::transaction_impl*
    begin () override {return nullptr;}

    std::size_t
    execute (const char*, std::size_t n) override {return n;}

    using vesk::connection::cache_query_;
    using vesk::connection::prepared_map_;
    using vesk::connection::prepared_queries_;
    using vesk::connection::results_;
    using vesk::connection::tracer_;
    using vesk::connection::transaction_tracer_;
  };

  struct query: vesk::prepared_query_impl
  {
    explicit query (vesk::connection& c): vesk::prepared_query_impl (c) {}
  };
}

TEST (connection, starts_unshared_and_empty)
{
  test_database db;
  vesk_test::test_connection_factory f (db);
  EXPECT_EQ (&f.database (), &db);

  careless_connection* c (new careless_connection (f));
  EXPECT_EQ (c->_ref_count (), 1u);
  EXPECT_EQ (&c->database (), &db);
  EXPECT_TRUE (c->prepared_map_.empty ());
  EXPECT_EQ (c->prepared_queries_, nullptr);
  EXPECT_EQ (c->results_, nullptr);
  EXPECT_EQ (c->tracer_, nullptr);
  EXPECT_EQ (c->transaction_tracer_, nullptr);
  EXPECT_EQ (c->tracer (), nullptr);
  EXPECT_EQ (c->transaction_tracer (), nullptr);

  c->tracer (vesk::stderr_tracer);
  EXPECT_EQ (c->tracer (), &vesk::stderr_tracer);
  c->tracer (&vesk::stderr_full_tracer);
  EXPECT_EQ (c->tracer (), &vesk::stderr_full_tracer);
  c->tracer (nullptr);
  EXPECT_EQ (c->tracer (), nullptr);

  // The last release deletes it through the virtual destructor.
  vesk::details::shared_ptr<vesk::connection> p (c);
}

// The transaction's tracer wins over the connection's, which wins over the
// database's; each falls back to the next when unset.
TEST (connection, tracer_in_effect_falls_back_in_order)
{
  test_database db;
  vesk_test::test_connection_factory f (db);
  vesk::details::shared_ptr<careless_connection> c (
    new careless_connection (f));

  EXPECT_EQ (c->tracer_in_effect (), nullptr);
  db.tracer (vesk::stderr_tracer);
  EXPECT_EQ (c->tracer_in_effect (), &vesk::stderr_tracer);
  c->tracer (vesk::stderr_full_tracer);
  EXPECT_EQ (c->tracer_in_effect (), &vesk::stderr_full_tracer);
  c->transaction_tracer_ = &vesk::stderr_tracer;
  EXPECT_EQ (c->tracer_in_effect (), &vesk::stderr_tracer);
  c->tracer (nullptr);
  db.tracer (nullptr);
  EXPECT_EQ (c->tracer_in_effect (), &vesk::stderr_tracer);
  c->transaction_tracer_ = nullptr;
  EXPECT_EQ (c->tracer_in_effect (), nullptr);
}

TEST (connection, execute_passes_the_full_length)
{
  test_database db;
  vesk::connection& c (db.conn ()); // the backend hides the overloads
  const std::string zero ("X\0Y", 3);

  EXPECT_EQ (c.execute ("UPDATE t"), 8u);
  EXPECT_EQ (c.execute (zero), 3u);
  EXPECT_EQ (c.execute (std::string ()), 0u);
  EXPECT_EQ (db.conn ().executed, (std::vector<std::string> {"UPDATE t", zero, ""}));
}

TEST (connection, destructor_checks_that_the_backend_cleaned_up)
{
  test_database db;
  vesk_test::test_connection_factory f (db);

  EXPECT_DEATH (
    {
      careless_connection* c (new careless_connection (f));
      new query (*c); // a live query, never released
      delete c;
    },
    "assertion failed: prepared_queries_ == 0");

  EXPECT_DEATH (
    {
      careless_connection* c (new careless_connection (f));
      vesk::details::shared_ptr<query> q (new query (*c));
      q->name = "q";
      c->cache_query (q); // cached, clear_prepared_map () never called
      delete c;
    },
    "assertion failed: prepared_map_\\.empty \\(\\)");

  // Both broken: the live list is checked first.
  EXPECT_DEATH (
    {
      careless_connection* c (new careless_connection (f));
      vesk::details::shared_ptr<query> q (new query (*c));
      q->name = "q";
      c->cache_query (q);
      new query (*c);
      delete c;
    },
    "assertion failed: prepared_queries_ == 0");
}
