// Prepared queries and results: the connection's live lists, the named cache
// with its type checks, lookups that fall back on the database's query
// factories, recycling and invalidation.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <vesk/connection.hpp>
#include <vesk/exceptions.hpp>
#include <vesk/prepared-query.hpp>
#include <vesk/result.hpp>
#include <vesk/statement.hpp>
#include <vesk/transaction.hpp>

#include "support/test-backend.hpp"

namespace
{
  using vesk::details::shared_ptr;
  using vesk_test::test_connection;
  using vesk_test::test_database;

  // Counts its destructions through a pointer, so a test can tell when the last reference to a
  // statement has gone. With a null pointer nothing is counted.
  struct test_statement: vesk::statement
  {
    test_statement (vesk::connection& c, int* destroyed = nullptr)
        : conn_ (c), destroyed_ (destroyed) {}

    ~test_statement () override
    {
      if (destroyed_ != nullptr)
        ++*destroyed_;
    }

    const char*
    text () const override {return "SELECT 1";}

    vesk::connection&
    connection () override {return conn_;}

    vesk::connection& conn_;
    int* destroyed_;
  };

  // Two query types; the list links are exposed.
  struct query: vesk::prepared_query_impl
  {
    // Keeps the pointer n and not a copy of the text, so the name has to outlive the query. Tests
    // rely on this when they compare names by address.
    explicit query (vesk::connection& c, const char* n = nullptr,
                    int* destroyed = nullptr)
        : vesk::prepared_query_impl (c), destroyed_ (destroyed)
    {
      name = n;
    }

    ~query () override
    {
      if (destroyed_ != nullptr)
        ++*destroyed_;
    }

    // An unlinked query points to itself through next_. Null can't mean unlinked, because the last
    // query in the list has a null next_ as well.
    bool
    listed () const {return next_ != this;}

    using vesk::prepared_query_impl::prev_;
    using vesk::prepared_query_impl::next_;

    int* destroyed_;
  };

  // Same content as query but another type_info, which is what the type checks compare.
  struct other_query: query
  {
    using query::query;
  };

  struct params
  {
    explicit params (int* destroyed = nullptr): destroyed_ (destroyed) {}
    ~params ()
    {
      if (destroyed_ != nullptr)
        ++*destroyed_;
    }

    int* destroyed_;
  };

  // Not stored anywhere; its type alone is asked for, to provoke a mismatch.
  struct other_params
  {
  };

  // Writes itself to a shared log on invalidation, so the log shows the order in which the
  // connection walks its results.
  struct test_result: vesk::result_impl
  {
    test_result (vesk::connection& c, std::vector<test_result*>& log)
        : vesk::result_impl (c), log_ (log) {}

    // Called while the result is still first in the list.
    void
    invalidate () override
    {
      log_.push_back (this);
      // True if this result is still linked and has nothing in front of it, so the connection must
      // call invalidate before it unlinks the result.
      first_when_invalidated = listed () && prev_ == nullptr;
    }

    bool
    listed () const {return next_ != this;}

    using vesk::result_impl::prev_;
    using vesk::result_impl::next_;

    // A reference to the test's vector, which therefore has to be declared before the results that
    // use it.
    std::vector<test_result*>& log_;
    bool first_when_invalidated = false;
  };

  struct prepared_query_test: ::testing::Test
  {
    test_connection&
    conn () {return db.conn ();}

    // The cast holds because the queries that these tests create are all of type query. Cached
    // queries are not reachable from here, as caching unlinks them.
    query*
    head () {return static_cast<query*> (conn ().prepared_queries_);}

    test_database db;
  };
}

TEST_F (prepared_query_test, live_list_links_new_queries_in_front)
{
  int destroyed (0);
  // A new query starts with one reference that belongs to the creator. The test holds it as a raw
  // pointer and later hands it to a temporary shared_ptr, whose reset drops it and deletes the
  // query.
  query* a (new query (conn (), "a", &destroyed));
  EXPECT_EQ (a->_ref_count (), 1u);
  EXPECT_FALSE (a->cached);
  EXPECT_EQ (&a->conn, &conn ());
  EXPECT_FALSE (a->stmt);
  EXPECT_EQ (head (), a);
  // Null on both sides marks a list of one; it is not the unlinked state, where next_ points to
  // the query itself.
  EXPECT_EQ (a->prev_, nullptr);
  EXPECT_EQ (a->next_, nullptr);

  query* b (new query (conn ()));
  query* c (new query (conn ()));
  EXPECT_EQ (head (), c);
  EXPECT_EQ (c->next_, b);
  EXPECT_EQ (b->prev_, c);
  EXPECT_EQ (b->next_, a);
  EXPECT_EQ (a->prev_, b);

  // From the middle, then from the front.
  shared_ptr<query> (b).reset ();
  EXPECT_EQ (c->next_, a);
  EXPECT_EQ (a->prev_, c);
  shared_ptr<query> (c).reset ();
  EXPECT_EQ (head (), a);
  EXPECT_EQ (a->prev_, nullptr);

  // The counter was given to a alone, so the 1 below is a's own destruction and b and c don't add
  // to it.
  shared_ptr<query> (a).reset ();
  EXPECT_EQ (head (), nullptr);
  EXPECT_EQ (destroyed, 1);
}

TEST_F (prepared_query_test, caching_takes_over_the_last_reference)
{
  int destroyed (0);
  // older and newer enclose q in the list, so that caching q has to join its two neighbours.
  query* older (new query (conn ()));
  query* q (new query (conn (), "find", &destroyed));
  query* newer (new query (conn ()));
  q->_inc_ref ();
  q->_inc_ref (); // count 3

  // Whatever the count was, the cache ends up with the one reference: 3 goes down to 1, and the
  // caller's references are gone.
  conn ().cache_query_ (q, typeid (query), nullptr, nullptr, nullptr);
  EXPECT_EQ (q->_ref_count (), 1u);
  EXPECT_TRUE (q->cached);
  EXPECT_FALSE (q->listed ());
  EXPECT_EQ (q->prev_, nullptr);
  EXPECT_EQ (newer->next_, older);
  EXPECT_EQ (older->prev_, newer);
  EXPECT_EQ (conn ().lookup_query_ ("find", typeid (query), nullptr, nullptr),
             q);

  // An equal name through another pointer is the same key.
  const std::string same ("find");
  // The string's buffer has another address than the literal "find", so finding the duplicate
  // depends on comparing characters.
  query* dup (new query (conn (), same.c_str ()));
  try
  {
    conn ().cache_query_ (dup, typeid (query), nullptr, nullptr, nullptr);
    ADD_FAILURE () << "prepared_already_cached expected";
  }
  catch (const vesk::prepared_already_cached& e)
  {
    // The pointers are compared: the exception carries the name of the rejected query, not that of
    // the cached one.
    EXPECT_EQ (e.name (), same.c_str ());
  }
  // A rejected query stays as it was: uncached, first in the live list and still owned by the
  // test, which releases it below.
  EXPECT_FALSE (dup->cached);
  EXPECT_EQ (head (), dup);
  EXPECT_EQ (conn ().lookup_query_ ("find", typeid (query), nullptr, nullptr),
             q);

  // q is left out, because its single reference now belongs to the cache and goes with
  // clear_prepared_map.
  for (query* p: {older, newer, dup})
    shared_ptr<query> (p).reset ();

  conn ().clear_prepared_map ();
  EXPECT_EQ (destroyed, 1);
}

TEST_F (prepared_query_test, typed_front_shares_the_cached_query)
{
  shared_ptr<query> q (new query (conn (), "q"));
  // Needed because cache_query empties q; raw owns nothing and stays valid as long as the cache
  // holds the query.
  query* raw (q.get ());
  conn ().cache_query (q);
  EXPECT_FALSE (q); // handed over to the cache
  EXPECT_EQ (raw->_ref_count (), 1u);

  {
    // The typed lookup adds a reference, so the count goes from 1 to 2 and back to 1 at the end of
    // this block.
    shared_ptr<query> found (conn ().lookup_query<query> ("q"));
    EXPECT_EQ (found.get (), raw);
    EXPECT_EQ (raw->_ref_count (), 2u); // a reference for the caller
  }
  EXPECT_EQ (raw->_ref_count (), 1u);
  EXPECT_FALSE (conn ().lookup_query<query> ("missing"));

  int destroyed (0);
  shared_ptr<query> p (new query (conn (), "p"));
  // The cache takes over the parameters too, and deletes them when the map is cleared.
  conn ().cache_query (p, std::unique_ptr<params> (new params (&destroyed)));

  params* found_params (nullptr);
  shared_ptr<query> found (conn ().lookup_query<query> ("p", found_params));
  ASSERT_TRUE (found);
  ASSERT_NE (found_params, nullptr);
  EXPECT_EQ (found_params->destroyed_, &destroyed);

  // The types must be the same; that other_query derives from query does not help.
  EXPECT_THROW (conn ().lookup_query<other_query> ("p"),
                vesk::prepared_type_mismatch);
  other_params* wrong (nullptr);
  EXPECT_THROW (conn ().lookup_query<query> ("p", wrong),
                vesk::prepared_type_mismatch);

  // Gives back the caller's reference first, so that the cache holds the last one when the map is
  // cleared.
  found.reset ();
  conn ().clear_prepared_map ();
  EXPECT_EQ (destroyed, 1);
}

TEST_F (prepared_query_test, lookup_type_checks)
{
  int params_destroyed (0);
  params* stored (new params (&params_destroyed));
  // Parameters are stored as void*, so the deleter has to restore the type. Without captures the
  // lambda converts to a plain function pointer.
  auto delete_params = [] (void* p) {delete static_cast<params*> (p);};

  conn ().cache_query_ (new query (conn (), "with"), typeid (query), stored,
                        &typeid (params), delete_params);
  conn ().cache_query_ (new query (conn (), "without"), typeid (query),
                        nullptr, nullptr, nullptr);

  // Each entry holds what its query was cached with.
  const test_connection::prepared_entry& with (
    conn ().prepared_map_.at ("with"));
  EXPECT_EQ (*with.type, typeid (query));
  EXPECT_EQ (with.params, stored);
  EXPECT_EQ (with.params_type, &typeid (params));
  EXPECT_NE (with.params_deleter, nullptr);
  const test_connection::prepared_entry& without (
    conn ().prepared_map_.at ("without"));
  EXPECT_EQ (without.params, nullptr);
  EXPECT_EQ (without.params_type, nullptr);
  EXPECT_EQ (without.params_deleter, nullptr);

  // One lookup and its outcome. If ask_params is false, a null output pointer is passed and the
  // parameter type is not checked.
  struct row
  {
    const char* name;
    const std::type_info& type;
    bool ask_params;
    const std::type_info* params_type;
    bool mismatch;
  };
  const row rows[] = {
    {"with", typeid (query), false, nullptr, false},
    {"with", typeid (query), true, &typeid (params), false},
    {"with", typeid (other_query), false, nullptr, true},
    {"with", typeid (query), true, &typeid (other_params), true},
    {"without", typeid (query), false, nullptr, false},
    // Asking for parameters that were never cached is a mismatch too.
    {"without", typeid (query), true, &typeid (params), true},
  };

  for (const row& r: rows)
  {
    // params_type is dereferenced for rows with ask_params set, so such a row must not leave it
    // null.
    SCOPED_TRACE (std::string (r.name) + ' ' + r.type.name () + ' ' +
                  (r.ask_params ? r.params_type->name () : "-"));
    // Starts as null so that the handler below can tell that a failed lookup wrote nothing to it.
    void* found_params (nullptr);
    try
    {
      vesk::prepared_query_impl* q (
        conn ().lookup_query_ (r.name, r.type,
                               r.ask_params ? &found_params : nullptr,
                               r.params_type));
      // Reached when the lookup didn't throw, so a row that expects a mismatch fails here.
      EXPECT_FALSE (r.mismatch);
      ASSERT_NE (q, nullptr);
      EXPECT_STREQ (q->name, r.name);
      if (r.ask_params)
      {
        EXPECT_EQ (found_params, stored);
      }
    }
    catch (const vesk::prepared_type_mismatch& e)
    {
      EXPECT_TRUE (r.mismatch);
      EXPECT_EQ (e.name (), r.name);
      EXPECT_EQ (found_params, nullptr);
    }
  }

  conn ().clear_prepared_map ();
  EXPECT_TRUE (conn ().prepared_map_.empty ());
  // One deletion for two entries: "without" was cached with neither parameters nor a deleter.
  EXPECT_EQ (params_destroyed, 1);
}

namespace
{
  // Prepares and caches the requested query on the connection, as a
  // backend's generated factory would.
  std::vector<std::string> factory_calls;

  // Logs the name, then caches a new query under it. cache_query empties q, so the cache is the
  // owner when the factory returns.
  void
  caching_factory (const char* name, vesk::connection& c)
  {
    factory_calls.push_back (name);
    shared_ptr<query> q (new query (c, name));
    c.cache_query (q);
  }

  // Logs the call but caches nothing, so the lookup finds no entry after asking it.
  void
  forgetful_factory (const char* name, vesk::connection&)
  {
    factory_calls.push_back (name);
  }
}

TEST_F (prepared_query_test, lookup_falls_back_on_the_query_factories)
{
  // The log is a namespace variable and outlives a single test run, so it is emptied before use.
  factory_calls.clear ();
  EXPECT_EQ (conn ().lookup_query_ ("a", typeid (query), nullptr, nullptr),
             nullptr);

  db.query_factory ("a", &caching_factory);
  vesk::prepared_query_impl* a (
    conn ().lookup_query_ ("a", typeid (query), nullptr, nullptr));
  ASSERT_NE (a, nullptr);
  EXPECT_STREQ (a->name, "a");
  EXPECT_EQ (conn ().lookup_query_ ("a", typeid (query), nullptr, nullptr),
             a); // cached now: the factory is not asked again

  // The default factory is asked with the requested name.
  db.query_factory ("", &caching_factory);
  // A variable, so that the check below can compare addresses: the factory must get the very
  // pointer that the lookup was given.
  const char* b ("b");
  vesk::prepared_query_impl* q (
    conn ().lookup_query_ (b, typeid (query), nullptr, nullptr));
  ASSERT_NE (q, nullptr);
  EXPECT_EQ (q->name, b);

  // A factory that does not cache leaves the lookup empty-handed.
  db.query_factory ("c", &forgetful_factory);
  // A factory registered for the name goes before the default one, which is still set and would
  // have cached a query.
  EXPECT_EQ (conn ().lookup_query_ ("c", typeid (query), nullptr, nullptr),
             nullptr);

  db.query_factory ("d", [] (const char*, vesk::connection&) {
    throw std::runtime_error ("factory failed");
  });
  EXPECT_THROW (conn ().lookup_query_ ("d", typeid (query), nullptr, nullptr),
                std::runtime_error);

  // "a" appears once although it was looked up three times: the first lookup had no factory to ask
  // and the last found the cached query. The lambda for "d" logs nothing.
  EXPECT_EQ (factory_calls, (std::vector<std::string> {"a", "b", "c"}));
}

TEST_F (prepared_query_test, recycle_detaches_the_live_queries)
{
  int statements (0);
  shared_ptr<query> a (new query (conn ()));
  shared_ptr<query> b (new query (conn ()));
  a->stmt.reset (new test_statement (conn (), &statements));
  b->stmt.reset (new test_statement (conn (), &statements));
  // A second reference to b's statement, so that recycling drops the query's hold on it without
  // destroying it.
  shared_ptr<vesk::statement> kept (b->stmt);

  shared_ptr<query> c (new query (conn (), "cached"));
  c->stmt.reset (new test_statement (conn (), &statements));
  // Caching takes c out of the live list, and recycle goes through that list alone, so c keeps its
  // statement.
  conn ().cache_query (c);

  conn ().recycle ();
  EXPECT_EQ (head (), nullptr);
  for (query* q: {a.get (), b.get ()})
  {
    EXPECT_FALSE (q->stmt);
    EXPECT_FALSE (q->listed ());
    EXPECT_EQ (q->prev_, nullptr);
  }
  // Of three statements one is destroyed, namely a's; b's is held by kept and c's by the cached
  // query.
  EXPECT_EQ (statements, 1); // b's statement lives on in kept
  EXPECT_EQ (conn ().prepared_map_.size (), 1u);

  vesk::prepared_query_impl* cached (
    conn ().lookup_query_ ("cached", typeid (query), nullptr, nullptr));
  ASSERT_NE (cached, nullptr);
  EXPECT_TRUE (cached->stmt);

  // Destroying a detached query leaves the list alone.
  shared_ptr<query> d (new query (conn ()));
  a.reset ();
  EXPECT_EQ (head (), d.get ());
  EXPECT_EQ (d->next_, nullptr);
}

TEST_F (prepared_query_test, queries_release_their_statement)
{
  int statements (0);
  {
    shared_ptr<query> q (new query (conn ()));
    q->stmt.reset (new test_statement (conn (), &statements));
    EXPECT_EQ (q->stmt->_ref_count (), 1u);
  }
  EXPECT_EQ (statements, 1);
}

TEST_F (prepared_query_test, verify_connection)
{
  // A second database with a connection of its own, so a transaction on it is not on the query's
  // connection.
  test_database other;
  shared_ptr<query> q (new query (conn ()));
  q->stmt.reset (new test_statement (conn ()));

  vesk::transaction here (db.begin ());
  EXPECT_TRUE (q->verify_connection (here));

  vesk::transaction there (other.begin (), false);
  EXPECT_FALSE (q->verify_connection (there));
  there.commit ();
  here.commit ();
}

TEST_F (prepared_query_test, results_are_invalidated_most_recent_first)
{
  // Declared before the results, which hold a reference to it, and so destroyed after them.
  std::vector<test_result*> log;
  shared_ptr<test_result> a (new test_result (conn (), log));
  shared_ptr<test_result> b (new test_result (conn (), log));
  shared_ptr<test_result> c (new test_result (conn (), log));
  EXPECT_EQ (&a->db, &db);
  EXPECT_EQ (&a->conn, &conn ());
  EXPECT_EQ (conn ().results_, c.get ());
  EXPECT_EQ (c->next_, b.get ());
  EXPECT_EQ (b->prev_, c.get ());

  b.reset (); // unlinks itself
  EXPECT_EQ (c->next_, a.get ());
  EXPECT_EQ (a->prev_, c.get ());

  shared_ptr<test_result> d (new test_result (conn (), log));
  conn ().invalidate_results ();
  // b is missing because destroying a result unlinks it without calling invalidate. d was added
  // last and therefore comes first.
  EXPECT_EQ (log, (std::vector<test_result*> {d.get (), c.get (), a.get ()}));
  EXPECT_EQ (conn ().results_, nullptr);
  for (test_result* r: {a.get (), c.get (), d.get ()})
  {
    EXPECT_TRUE (r->first_when_invalidated);
    EXPECT_FALSE (r->listed ());
    EXPECT_EQ (r->prev_, nullptr);
  }

  // Destroying an unlinked result leaves a newer list alone.
  shared_ptr<test_result> e (new test_result (conn (), log));
  // a is unlinked and has a null prev_; its destructor must not take that for the front of the
  // list and replace e.
  a.reset ();
  EXPECT_EQ (conn ().results_, e.get ());
  EXPECT_EQ (e->next_, nullptr);
}
