/*
 * Exercises a process-wide catalog of schema functions and the version records that a database
 * object keeps for its schemas. Static objects register small functions before main runs; when the
 * catalog calls one, it appends a note to a shared list. A catalog test sets up a database, runs
 * an operation, then compares the notes, the resulting record and the sequence number that counts
 * record changes. The fixture resets the shared list and switches between tests, while the
 * registrations stay for the whole run. Later tests drive the records, their locking and the
 * registry's lifetime directly, without the fixture.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <vesk/database.hpp>
// Also declares the exceptions that its operations throw.
#include <vesk/schema-catalog.hpp>

#include "support/test-backend.hpp"

#ifdef VESK_TEST_SHARED_LIBRARIES
#  include <dlfcn.h>

#  include "support/schema-catalog-library.hpp"
#endif

// The registry is process-wide: every test uses schema names of its own.

namespace vesk
{
  // Lives in the record's own namespace so that the test framework finds it by argument-dependent
  // lookup. A failed comparison then shows {5, true} rather than raw bytes.
  void
  PrintTo (const schema_version_migration& r, std::ostream* os)
  {
    *os << '{' << r.version << ", " << (r.migration ? "true" : "false") << '}';
  }
}

namespace
{
  using vesk::schema_catalog;
  using vesk::schema_version_migration;
  using vesk_test::test_database;

  typedef std::vector<std::string> strings;

  // What the registered functions did, in call order. A schema function
  // notes <key><pass><t|f> (the flag it got), a data migration function its
  // own text.
  strings calls;

  // Notes (without the record suffix) on which a schema function returns
  // true, and notes on which any function throws failure.
  std::set<std::string> again_at;
  // Matched as a whole string, so "e1t" stops the first pass of fn<'e'> with the flag set and
  // leaves "e1f" alone.
  std::set<std::string> fail_at;

  // When set, every note gets the record of this schema appended: "@v", or
  // "@v*" while a migration to v is in progress.
  const char* watched = nullptr;

  struct failure: std::runtime_error
  {
    using std::runtime_error::runtime_error;
  };

  // Common end of the registered functions. With "mig" watched at {3, false}, the text "e1t" is
  // stored as "e1t@3"; at {5, true}, "e1f" becomes "e1f@5*". A thrown failure carries this longer
  // text.
  void
  note (vesk::database& db, std::string text)
  {
    // Looked up before the suffix is added, because fail_at holds the bare notes; afterwards
    // "e1t@3" would not match "e1t".
    bool fail (fail_at.count (text) != 0);

    if (watched != nullptr)
    {
      // Reads the record at the moment of the call, which is how the tests see whether a function
      // ran before or after the record changed.
      schema_version_migration r (db.schema_version_migration (watched));
      text += '@' + std::to_string (r.version) + (r.migration ? "*" : "");
    }

    // Stored before the throw, so the function that failed is still the last entry of the list.
    calls.push_back (text);

    if (fail)
      throw failure (text);
  }

  // Each letter K gives a separate function to register, with its key built in. The result is the
  // request for another pass: with "a1f" in again_at, fn<'a'> returns true in pass 1 and false in
  // pass 2, whose note is "a2f".
  template <char K>
  bool
  fn (vesk::database& db, unsigned short pass, bool flag)
  {
    std::string t (1, K);
    t += std::to_string (pass);
    t += flag ? 't' : 'f';

    bool again (again_at.count (t) != 0);
    note (db, t);
    return again;
  }

  // Registered by address, where the other data migrations are lambdas, so both kinds of callable
  // are covered.
  void
  plain_data (vesk::database& db)
  {
    note (db, "plain");
  }

  // Registers from its constructor, so that a static array of these objects registers its elements
  // in order during start-up. The lambda must capture the text by value: it runs long after the
  // constructor's argument is gone.
  struct data_entry
  {
    data_entry (vesk::database_id id, std::size_t v, const char* name,
                const std::string& text)
    {
      schema_catalog::data_migration_function (
        id, v, [text] (vesk::database& db) {note (db, text);}, name);
    }
  };

  // An id that none of the data migrations names, so that for such a database only those
  // registered under id_any may run.
  const vesk::database_id id_other (static_cast<vesk::database_id> (3));

  // Registered as generated code does: a holder first, then the entries.
  vesk::schema_catalog_init init_;

  // Versions out of order: the registry keeps them ascending.
  const vesk::schema_catalog_migrate_entry next_137[] = {
    {vesk::id_sqlite, "next-137", 7, &fn<'x'>},
    {vesk::id_sqlite, "next-137", 1, &fn<'x'>},
    {vesk::id_sqlite, "next-137", 3, &fn<'x'>}};

  // The base version here is 3, so 2 lies below it and is an error. In "next-137" the same 2 lies
  // between 1 and 3 and leads to 3.
  const vesk::schema_catalog_migrate_entry next_37[] = {
    {vesk::id_sqlite, "next-37", 3, &fn<'x'>},
    {vesk::id_sqlite, "next-37", 7, &fn<'x'>}};

  // The two ids get different versions, so the number returned tells which of the two schemas was
  // read: 2 for one, 5 for the other.
  const vesk::schema_catalog_migrate_entry two_ids[] = {
    {vesk::id_sqlite, "two-ids", 1, &fn<'x'>},
    {vesk::id_sqlite, "two-ids", 2, &fn<'x'>},
    {vesk::id_pgsql, "two-ids", 5, &fn<'x'>}};

  // Has a create function but no version, so the schema exists while its version queries have
  // nothing to answer with.
  const vesk::schema_catalog_create_entry create_only (vesk::id_sqlite,
                                                       "create-only",
                                                       &fn<'a'>);

  // Three functions in one schema show the call order and that a request from one of them repeats
  // the pass for all three.
  const vesk::schema_catalog_create_entry passes[] = {
    {vesk::id_sqlite, "passes", &fn<'a'>},
    {vesk::id_sqlite, "passes", &fn<'b'>},
    {vesk::id_sqlite, "passes", &fn<'c'>}};

  // Both functions belong to version 2, so they form a single step and share its passes.
  const vesk::schema_catalog_migrate_entry halves[] = {
    {vesk::id_sqlite, "halves", 2, &fn<'p'>},
    {vesk::id_sqlite, "halves", 2, &fn<'q'>}};

  // "mig": versions 3, 5 and 7, data migrations for 5 and 7.
  const vesk::schema_catalog_create_entry mig_create (vesk::id_sqlite, "mig",
                                                      &fn<'k'>);
  // The letters follow the versions: c, e and g are the third, fifth and seventh letters. A note
  // such as "g1t" therefore belongs to the step to version 7.
  const vesk::schema_catalog_migrate_entry mig[] = {
    {vesk::id_sqlite, "mig", 3, &fn<'c'>},
    {vesk::id_sqlite, "mig", 5, &fn<'e'>},
    {vesk::id_sqlite, "mig", 7, &fn<'g'>}};
  // On an id_sqlite database, step 5 must run the first and third entries and skip the one for
  // id_pgsql. Version 3 has no data migration at all.
  const data_entry mig_data[] = {
    {vesk::id_any, 5, "mig", "D5any"},
    {vesk::id_pgsql, 5, "mig", "D5pgsql"},
    {vesk::id_sqlite, 5, "mig", "D5sqlite"},
    {vesk::id_sqlite, 7, "mig", "D7"}};

  // The default schema.
  const vesk::schema_catalog_create_entry default_create (vesk::id_sqlite, "",
                                                          &fn<'z'>);
  // Both versions use the same function, so a note alone does not tell the step; the record suffix
  // does.
  const vesk::schema_catalog_migrate_entry default_migrate[] = {
    {vesk::id_sqlite, "", 1, &fn<'y'>},
    {vesk::id_sqlite, "", 2, &fn<'y'>}};

  struct plain_data_entry
  {
    plain_data_entry ()
    {
      schema_catalog::data_migration_function (vesk::id_any, 1, &plain_data,
                                               "plain-data");
    }
  } plain_data_entry_;

  // For tests that use the shared list and switches, which outlive a single test.
  class schema_catalog_test: public testing::Test
  {
  protected:
    // A leftover fail_at entry would make functions throw in the next test, and leftover notes
    // would spoil its comparison.
    void
    SetUp () override
    {
      calls.clear ();
      again_at.clear ();
      fail_at.clear ();
      watched = nullptr;
    }

    // Tests outside the fixture do not run SetUp, so the pointer is also cleared on the way out.
    void
    TearDown () override
    {
      watched = nullptr;
    }
  };

  // Version queries.

  TEST_F (schema_catalog_test, next_version_walks_the_registered_versions)
  {
    struct row
    {
      std::size_t v;
      std::size_t next;
    };

    // A registered version or a gap leads to the next higher one: 1 and 2 both give 3. At or above
    // the current version the answer is one past it, so 7 and 9 both give 8. Version 0 means no
    // schema yet and gives the current version, 7, because creation skips the steps between.
    const row rows[] = {{1, 3}, {2, 3}, {3, 7}, {7, 8}, {9, 8}, {0, 7}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.v);
      EXPECT_EQ (schema_catalog::next_version (vesk::id_sqlite, r.v,
                                               "next-137"),
                 r.next);
    }

    // The lowest version is the base although it was registered second.
    EXPECT_EQ (schema_catalog::base_version (vesk::id_sqlite, "next-137"), 1u);
    EXPECT_EQ (schema_catalog::current_version (vesk::id_sqlite, "next-137"),
               7u);
    EXPECT_EQ (schema_catalog::next_version (vesk::id_sqlite, 3, "next-37"),
               7u);

    // Written out rather than with EXPECT_THROW because the version inside the exception is
    // checked too. ADD_FAILURE covers the case where nothing is thrown.
    try
    {
      schema_catalog::next_version (vesk::id_sqlite, 2, "next-37");
      ADD_FAILURE () << "no exception";
    }
    catch (const vesk::unknown_schema_version& e)
    {
      EXPECT_EQ (e.version (), 2u);
    }
  }

  TEST_F (schema_catalog_test, next_version_of_a_database_uses_its_record)
  {
    test_database db;
    // A decoy: if the default schema's version 1 were used for "next-137", the first answer below
    // would be 3 instead of 7.
    db.versions[""] = schema_version_migration (1, false);

    // No record for the schema: the current version.
    EXPECT_EQ (schema_catalog::next_version (db, 0, "next-137"), 7u);

    // The named schema's record (3), not the default schema's (1).
    db.versions["next-137"] = schema_version_migration (3, false);
    EXPECT_EQ (schema_catalog::next_version (db, 0, "next-137"), 7u);
    // A version other than 0 is taken as given: 1 leads to 3, although the record says 3 and would
    // lead to 7.
    EXPECT_EQ (schema_catalog::next_version (db, 1, "next-137"), 3u);

    // The default schema with the default arguments.
    EXPECT_EQ (schema_catalog::next_version (db), 2u);
    EXPECT_EQ (schema_catalog::base_version (db), 1u);
    EXPECT_EQ (schema_catalog::current_version (db), 2u);
  }

  TEST_F (schema_catalog_test, unknown_schema_carries_the_name)
  {
    test_database db;
    const std::string name ("no-such-schema");

    // Runs one operation and requires unknown_schema with the expected name. Taking any callable
    // lets operations with different arguments share the check.
    auto expect_unknown = [] (const std::string& expected, auto&& f) {
      try
      {
        f ();
        ADD_FAILURE () << "no exception";
      }
      catch (const vesk::unknown_schema& e)
      {
        EXPECT_EQ (e.name (), expected);
      }
    };

    expect_unknown (name, [&] {
      schema_catalog::base_version (vesk::id_sqlite, name);
    });
    expect_unknown (name, [&] {schema_catalog::current_version (db, name);});
    expect_unknown (name, [&] {schema_catalog::next_version (db, 1, name);});
    expect_unknown (name, [&] {schema_catalog::create_schema (db, name);});
    expect_unknown (name, [&] {schema_catalog::drop_schema (db, name);});
    // Version 1 is unknown as well, but the name is looked up first, so the exception is about the
    // schema.
    expect_unknown (name, [&] {schema_catalog::migrate_schema (db, 1, name);});
    expect_unknown (name, [&] {schema_catalog::migrate (db, 0, name);});

    // Known under one database system only.
    expect_unknown ("next-137", [] {
      schema_catalog::current_version (vesk::id_pgsql, "next-137");
    });
    // The existence query reports the same name as false instead of throwing.
    EXPECT_FALSE (schema_catalog::exists (db, name));
  }

  TEST_F (schema_catalog_test, one_name_under_two_ids_is_two_schemas)
  {
    EXPECT_TRUE (schema_catalog::exists (vesk::id_sqlite, "two-ids"));
    EXPECT_TRUE (schema_catalog::exists (vesk::id_pgsql, "two-ids"));
    // When looking up a schema, id_any is not a wildcard: nothing was registered under it, so
    // nothing is found. For data migration functions it does match other ids.
    EXPECT_FALSE (schema_catalog::exists (vesk::id_any, "two-ids"));

    EXPECT_EQ (schema_catalog::current_version (vesk::id_sqlite, "two-ids"),
               2u);
    EXPECT_EQ (schema_catalog::base_version (vesk::id_pgsql, "two-ids"), 5u);

    // A database is looked up by its own id, hence 5 and not the 2 of the other schema.
    test_database pg (vesk::id_pgsql);
    EXPECT_EQ (schema_catalog::current_version (pg, "two-ids"), 5u);
  }

  TEST_F (schema_catalog_test, a_schema_without_versions_stops_the_program)
  {
    test_database db;
    // Establishes that the name is found, so the stops below come from the empty version list and
    // not from an unknown schema.
    EXPECT_TRUE (schema_catalog::exists (db, "create-only"));

    // A regular expression matched against the error output of the dying process, so the dot and
    // the parentheses are escaped. EXPECT_DEATH runs its statement in a child process, and the
    // test program itself goes on.
    const char* expected ("assertion failed: !vm\\.empty \\(\\)");
    EXPECT_DEATH (schema_catalog::current_version (db, "create-only"),
                  expected);
    EXPECT_DEATH (schema_catalog::base_version (db, "create-only"), expected);
    EXPECT_DEATH (schema_catalog::next_version (db, 1, "create-only"),
                  expected);
    EXPECT_DEATH (schema_catalog::migrate (db, 0, "create-only"), expected);
  }

  // Creation and dropping.

  TEST_F (schema_catalog_test, create_functions_follow_the_pass_protocol)
  {
    // The again set holds the notes answered with true, and drop is the flag handed to
    // create_schema.
    struct row
    {
      const char* what;
      std::set<std::string> again;
      bool drop;
      strings calls;
    };

    // A pass calls all three functions even after one has asked for another. "a1f" therefore
    // repeats b and c too, and "b2f" returning true is ignored because two passes are the limit. A
    // "c2f" request has no effect when nothing in pass 1 asked. Dropping and creating count their
    // passes separately: after "c2t" creation starts again at "a1f".
    const row rows[] = {
      {"one pass", {}, false, {"a1f", "b1f", "c1f"}},
      {"a second pass for everyone",
       {"a1f"},
       false,
       {"a1f", "b1f", "c1f", "a2f", "b2f", "c2f"}},
      {"never a third pass",
       {"b1f", "b2f"},
       false,
       {"a1f", "b1f", "c1f", "a2f", "b2f", "c2f"}},
      {"a request in pass 2 alone", {"c2f"}, false, {"a1f", "b1f", "c1f"}},
      {"dropping first",
       {},
       true,
       {"a1t", "b1t", "c1t", "a1f", "b1f", "c1f"}},
      {"dropping in two passes",
       {"c1t"},
       true,
       {"a1t", "b1t", "c1t", "a2t", "b2t", "c2t", "a1f", "b1f", "c1f"}}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.what);
      test_database db;
      calls.clear ();
      again_at = r.again;

      schema_catalog::create_schema (db, "passes", r.drop);
      EXPECT_EQ (calls, r.calls);
      // Creating the schema runs functions but does not change a version record, so the sequence
      // keeps its initial value of 1.
      EXPECT_EQ (db.schema_version_sequence (), 1u);
    }
  }

  TEST_F (schema_catalog_test, drop_and_default_arguments)
  {
    test_database db;

    schema_catalog::drop_schema (db, "passes");
    EXPECT_EQ (calls, (strings {"a1t", "b1t", "c1t"}));

    // The default schema, dropped before it is created.
    calls.clear ();
    schema_catalog::create_schema (db);
    EXPECT_EQ (calls, (strings {"z1t", "z1f"}));

    // A schema without create functions runs no pass.
    calls.clear ();
    schema_catalog::create_schema (db, "next-137");
    schema_catalog::drop_schema (db, "next-137");
    EXPECT_TRUE (calls.empty ());
  }

  // Migration.

  TEST_F (schema_catalog_test, migrate_schema_halves_record_the_step)
  {
    test_database db;
    // Adds the record to each note, so the comparisons below show when it changes as well as who
    // was called.
    watched = "halves";

    // The functions run with the flag set while the record is still at 0. Only afterwards does it
    // become {2, true}, the one change that takes the sequence from 1 to 2.
    schema_catalog::migrate_schema_pre (db, 2, "halves");
    EXPECT_EQ (calls, (strings {"p1t@0", "q1t@0"}));
    EXPECT_EQ (db.schema_version_migration ("halves"),
               schema_version_migration (2, true));
    EXPECT_EQ (db.schema_version_sequence (), 2u);

    calls.clear ();
    // Now the functions get a false flag and see "@2*", since the step counts as in progress until
    // they have all returned. Clearing the mark is the next counted change.
    schema_catalog::migrate_schema_post (db, 2, "halves");
    EXPECT_EQ (calls, (strings {"p1f@2*", "q1f@2*"}));
    EXPECT_EQ (db.schema_version_migration ("halves"),
               schema_version_migration (2, false));
    EXPECT_EQ (db.schema_version_sequence (), 3u);

    // Both halves, each in its own passes, recorded once at the end.
    test_database fresh;
    calls.clear ();
    // The repeat request belongs to the first half alone: the second half begins at pass 1 and has
    // no second pass. Its notes say "@0", not "@2*", because no record is written between the
    // halves.
    again_at = {"q1t"};
    schema_catalog::migrate_schema (fresh, 2, "halves");
    EXPECT_EQ (calls, (strings {"p1t@0", "q1t@0", "p2t@0", "q2t@0", "p1f@0",
                                "q1f@0"}));
    EXPECT_EQ (fresh.schema_version_migration ("halves"),
               schema_version_migration (2, false));
    EXPECT_EQ (fresh.schema_version_sequence (), 2u);

    // Only registered versions migrate.
    calls.clear ();
    try
    {
      schema_catalog::migrate_schema_post (fresh, 3, "halves");
      ADD_FAILURE () << "no exception";
    }
    catch (const vesk::unknown_schema_version& e)
    {
      EXPECT_EQ (e.version (), 3u);
    }
    // The version is checked before any function runs or the record changes, so a refused call
    // leaves the sequence at 2.
    EXPECT_TRUE (calls.empty ());
    EXPECT_EQ (fresh.schema_version_sequence (), 2u);
  }

  TEST_F (schema_catalog_test, migrate_data_selects_by_database_id)
  {
    struct row
    {
      vesk::database_id id;
      strings calls;
    };

    // Functions for id_any and for the database's own id are chosen, in registration order. The
    // returned count equals the number of functions called, for example 2 for id_sqlite.
    const row rows[] = {{vesk::id_sqlite, {"D5any", "D5sqlite"}},
                        {vesk::id_pgsql, {"D5any", "D5pgsql"}},
                        {id_other, {"D5any"}}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.id);
      test_database db (r.id);
      calls.clear ();
      EXPECT_EQ (schema_catalog::migrate_data (db, 5, "mig"), r.calls.size ());
      EXPECT_EQ (calls, r.calls);
    }

    test_database db;
    calls.clear ();
    // Version 3 has schema functions but no data migration, which is no error. An unknown schema
    // name also yields 0 here, unlike in the other operations.
    EXPECT_EQ (schema_catalog::migrate_data (db, 3, "mig"), 0u);
    EXPECT_EQ (schema_catalog::migrate_data (db, 5, "no-such-schema"), 0u);
    EXPECT_TRUE (calls.empty ());

    // A plain function.
    EXPECT_EQ (schema_catalog::migrate_data (db, 1, "plain-data"), 1u);
    EXPECT_EQ (calls, (strings {"plain"}));
  }

  TEST_F (schema_catalog_test, migrate_data_of_version_0_uses_the_schema_record)
  {
    struct row
    {
      const char* what;
      schema_version_migration mig;
      schema_version_migration default_schema;
      strings calls;
    };

    // With version 0 the step comes from the record of "mig", and functions run only while that
    // step is in progress. The default schema's record is a decoy: in the second row it would run
    // "D7", and in the last row the functions of version 5.
    const row rows[] = {
      {"step 5 in progress", {5, true}, {7, true}, {"D5any", "D5sqlite"}},
      {"step 5 complete", {5, false}, {7, true}, {}},
      {"step 7 in progress", {7, true}, {0, false}, {"D7"}},
      {"no version", {0, false}, {5, true}, {}}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.what);
      test_database db;
      db.versions["mig"] = r.mig;
      db.versions[""] = r.default_schema;
      calls.clear ();

      EXPECT_EQ (schema_catalog::migrate_data (db, 0, "mig"), r.calls.size ());
      EXPECT_EQ (calls, r.calls);
    }
  }

  TEST_F (schema_catalog_test, migrate_runs_each_step_in_three_parts)
  {
    // The start is what the database holds before the call, and v is the target, where 0 means the
    // current version. The changes are counted record updates, not calls.
    struct row
    {
      const char* what;
      schema_version_migration start;
      std::size_t v;
      strings calls;
      schema_version_migration end;
      unsigned int changes;
    };

    // The first part sees the old record, "@3". It is then set to {5, true}, which the data
    // migrations and the last part see as "@5*". After that it becomes {5, false}, so the
    // following step starts with "@5".
    const strings step_5 {"e1t@3", "D5any@5*", "D5sqlite@5*", "e1f@5*"};
    const strings step_7 {"g1t@5", "D7@7*", "g1f@7*"};
    // A record of {5, true} says that the first part is already done, so a resumed step starts
    // with its data migrations.
    const strings rest_of_5 {"D5any@5*", "D5sqlite@5*", "e1f@5*"};

    strings five_then_seven (step_5);
    five_then_seven.insert (five_then_seven.end (), step_7.begin (),
                            step_7.end ());
    strings rest_of_5_then_7 (rest_of_5);
    rest_of_5_then_7.insert (rest_of_5_then_7.end (), step_7.begin (),
                             step_7.end ());

    // A full step changes the record twice, so 3 to 7 through 5 makes 4 changes. Resuming an
    // interrupted 5 makes one, and going on to 7 adds two, giving 3. Version 4 is not registered
    // but lies above the base, so it goes on to 5. Creation calls "k1f" without dropping first and
    // leaves the record at {0, false}.
    const row rows[] = {
      {"3 to current", {3, false}, 0, five_then_seven, {7, false}, 4},
      {"3 to 7", {3, false}, 7, five_then_seven, {7, false}, 4},
      {"3 to 5", {3, false}, 5, step_5, {5, false}, 2},
      {"at the target", {3, false}, 3, {}, {3, false}, 0},
      {"at current", {7, false}, 0, {}, {7, false}, 0},
      {"from an unregistered version",
       {4, false},
       0,
       {"e1t@4", "D5any@5*", "D5sqlite@5*", "e1f@5*", "g1t@5", "D7@7*",
        "g1f@7*"},
       {7, false},
       4},
      {"creation", {0, false}, 0, {"k1f@0"}, {0, false}, 0},
      {"5 interrupted, to current",
       {5, true},
       0,
       rest_of_5_then_7,
       {7, false},
       3},
      {"5 interrupted, to 5", {5, true}, 5, rest_of_5, {5, false}, 1},
      {"7 interrupted", {7, true}, 0, {"D7@7*", "g1f@7*"}, {7, false}, 1}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.what);
      test_database db;
      // Put straight into the backend's store, which is not a counted change: the sequence is
      // still 1 when migration starts.
      db.versions["mig"] = r.start;
      calls.clear ();
      watched = "mig";

      schema_catalog::migrate (db, r.v, "mig");
      EXPECT_EQ (calls, r.calls);
      EXPECT_EQ (db.schema_version_migration ("mig"), r.end);
      EXPECT_EQ (db.schema_version_sequence (), 1u + r.changes);
    }
  }

  TEST_F (schema_catalog_test, migrate_refuses_unusable_versions)
  {
    struct row
    {
      const char* what;
      schema_version_migration start;
      std::size_t v;
      std::size_t reported;
    };

    // The reported version is the one at fault. A target of 9, or of 5 for a new schema that can
    // only be created at 7, is reported itself. A database at 7 with target 5, at 2 below the base
    // 3, or stuck in the unregistered step 6 has its own version reported.
    const row rows[] = {{"above current", {3, false}, 9, 9},
                        {"database ahead of the target", {7, false}, 5, 7},
                        {"creation below current", {0, false}, 5, 5},
                        {"database below the base", {2, false}, 0, 2},
                        {"interrupted unregistered step", {6, true}, 0, 6}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.what);
      test_database db;
      db.versions["mig"] = r.start;
      calls.clear ();

      try
      {
        schema_catalog::migrate (db, r.v, "mig");
        ADD_FAILURE () << "no exception";
      }
      catch (const vesk::unknown_schema_version& e)
      {
        EXPECT_EQ (e.version (), r.reported);
      }

      // Refusal comes before any work: no function has run and no record has changed.
      EXPECT_TRUE (calls.empty ());
      EXPECT_EQ (db.schema_version_sequence (), 1u);
    }
  }

  TEST_F (schema_catalog_test, a_failed_step_is_completed_by_the_next_migrate)
  {
    struct row
    {
      const char* fail;
      schema_version_migration left;
      strings resumed;
    };

    const strings full {"e1t@3", "D5any@5*", "D5sqlite@5*", "e1f@5*",
                        "g1t@5", "D7@7*", "g1f@7*"};
    const strings from_data_of_5 {"D5any@5*", "D5sqlite@5*", "e1f@5*",
                                  "g1t@5", "D7@7*", "g1f@7*"};

    // What is resumed depends only on the record left behind. A failure in "e1t" leaves {3,
    // false}, so the whole step runs again. After "D5sqlite" or "e1f" the record is {5, true}, and
    // the step restarts at its first data migration. "D5any" therefore runs a second time although
    // it had succeeded, so data migrations must tolerate being repeated.
    const row rows[] = {{"e1t", {3, false}, full},
                        {"D5sqlite", {5, true}, from_data_of_5},
                        {"e1f", {5, true}, from_data_of_5},
                        {"g1t", {5, false}, {"g1t@5", "D7@7*", "g1f@7*"}},
                        {"D7", {7, true}, {"D7@7*", "g1f@7*"}},
                        {"g1f", {7, true}, {"D7@7*", "g1f@7*"}}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.fail);
      test_database db;
      db.versions["mig"] = schema_version_migration (3, false);
      calls.clear ();
      watched = "mig";
      fail_at = {r.fail};

      try
      {
        schema_catalog::migrate (db, 0, "mig");
        ADD_FAILURE () << "no exception";
      }
      catch (const failure& e)
      {
        // The exception arrives unchanged, and no function was called after the one that threw it.
        EXPECT_EQ (calls.back (), e.what ());
        // A test for a common beginning: the stored note has a record suffix, as in "e1t@3", which
        // the row leaves out.
        EXPECT_EQ (calls.back ().compare (0, std::string (r.fail).size (),
                                          r.fail),
                   0);
      }

      EXPECT_EQ (db.schema_version_migration ("mig"), r.left);

      calls.clear ();
      // Lets the same function succeed in the second run, which uses the same database and so
      // starts from the record the failure left.
      fail_at.clear ();
      schema_catalog::migrate (db, 0, "mig");
      EXPECT_EQ (calls, r.resumed);
      EXPECT_EQ (db.schema_version_migration ("mig"),
                 schema_version_migration (7, false));
    }
  }

  TEST_F (schema_catalog_test, migrate_with_default_arguments)
  {
    test_database db;
    db.versions[""] = schema_version_migration (1, false);
    watched = "";

    // The target is the current version, 2, so there is one step from 1. No data migration is
    // registered for it, which leaves only the two schema parts.
    schema_catalog::migrate (db);
    EXPECT_EQ (calls, (strings {"y1t@1", "y1f@2*"}));
    EXPECT_EQ (db.schema_version_migration (),
               schema_version_migration (2, false));
  }

  // Schema-version records of a database.

  TEST (schema_version_records, setters_count_changes_only)
  {
    test_database db;
    EXPECT_EQ (db.schema_version_sequence (), 1u);

    // The two overloads set the same value, so only the first call counts and the sequence goes
    // from 1 to 2.
    db.schema_version_migration (5, true, "s");
    db.schema_version_migration (schema_version_migration (5, true), "s");
    EXPECT_EQ (db.schema_version_sequence (), 2u);

    // A change of the flag alone counts, and so does a change of the version alone: two more,
    // making 4.
    db.schema_version_migration (5, false, "s");
    db.schema_version_migration (6, false, "s");
    EXPECT_EQ (db.schema_version_sequence (), 4u);

    // A new record equal to the initial one: created, not counted.
    db.schema_version_migration (0, false, "t");
    EXPECT_EQ (db.schema_version_sequence (), 4u);

    // The default schema is the empty name.
    db.schema_version_migration (9, false);
    EXPECT_EQ (db.schema_version (""), 9u);
    EXPECT_EQ (db.schema_version (), 9u);
    EXPECT_EQ (db.schema_version_sequence (), 5u);
  }

  TEST (schema_version_records, version_0_records_are_reloaded)
  {
    test_database db;
    db.versions["s"] = schema_version_migration (3, true);

    struct row
    {
      const char* what;
      void (*prepare) (test_database&);
    };

    // The rows share one database and run in order, so each starts from the state left by the one
    // before. A stored version of 0 means not loaded, whatever its flag says.
    const row rows[] = {
      {"no record", [] (test_database&) {}},
      {"set to {0, false}",
       [] (test_database& d) {d.schema_version_migration (0, false, "s");}},
      {"set to {0, true}",
       [] (test_database& d) {d.schema_version_migration (0, true, "s");}},
      {"version table set",
       [] (test_database& d) {d.schema_version_table ("versions_s", "s");}}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.what);
      r.prepare (db);
      // Taken after the preparation, so only loads made by the getters below are counted.
      std::size_t loads (db.load_count);

      EXPECT_EQ (db.schema_version_migration ("s"),
                 schema_version_migration (3, true));
      EXPECT_EQ (db.schema_version ("s"), 3u);
      EXPECT_TRUE (db.schema_migration ("s"));
      // Three getters, three loads: this backend hands back what it loaded without storing it, so
      // the record stays at version 0 and the next getter asks again.
      EXPECT_EQ (db.load_count, loads + 3);
    }

    // A cached version is served without asking the backend.
    db.schema_version_migration (4, false, "s");
    std::size_t loads (db.load_count);
    // The backend's store still holds {3, true}, so {4, false} can only be the value that was set.
    EXPECT_EQ (db.schema_version_migration ("s"),
               schema_version_migration (4, false));
    EXPECT_EQ (db.load_count, loads);

    db.schema_version_table ("schema_version");
    EXPECT_EQ (db.schema_version_table (), "schema_version");
  }

  TEST (schema_version_records, a_schema_table_falls_back_to_the_database_one)
  {
    test_database db;
    // The lookup by schema name is made through a const reference, because on the non-const object
    // a call with one string sets the table, as it does below.
    const test_database& cdb (db);
    EXPECT_EQ (cdb.schema_version_table ("s"), "");

    db.schema_version_table ("versions");
    EXPECT_EQ (cdb.schema_version_table ("s"), "versions");

    // A record without a table of its own falls back too.
    db.schema_version_migration (2, false, "s");
    EXPECT_EQ (cdb.schema_version_table ("s"), "versions");

    // From here on the schema's own table wins, while the default schema keeps the database-wide
    // name.
    db.schema_version_table ("versions_s", "s");
    EXPECT_EQ (cdb.schema_version_table ("s"), "versions_s");
    EXPECT_EQ (cdb.schema_version_table (""), "versions");
    EXPECT_EQ (cdb.schema_version_table (), "versions");
  }

  // A backend that caches what it loads, as the setters allow from inside
  // load_schema_version.
  class caching_database: public test_database
  {
  public:
    // The getter calls this while it holds its lock, so storing the record from here works only as
    // long as the setter does not wait for that lock.
    const vesk::schema_version_migration&
    load_schema_version (const std::string& name) const override
    {
      if (name == "boom")
        throw vesk_test::backend_error ("no version table");

      const vesk::schema_version_migration& r (
        test_database::load_schema_version (name));
      // The override has to be const and the setter is not, hence the cast. It is valid because
      // the object itself is not declared const.
      const_cast<caching_database*> (this)->schema_version_migration (r, name);
      return r;
    }
  };

  TEST (schema_version_records, load_may_cache_and_may_throw)
  {
    caching_database db;
    db.versions["s"] = schema_version_migration (2, false);

    // The first read loads and stores {2, false}, which counts as a change and takes the sequence
    // to 2. The second is served from the stored record, so the load count stays at 1.
    EXPECT_EQ (db.schema_version ("s"), 2u);
    EXPECT_EQ (db.schema_version ("s"), 2u);
    EXPECT_EQ (db.load_count, 1u);
    EXPECT_EQ (db.schema_version_sequence (), 2u);

    // The lock is released on the way out, or the next read would hang.
    EXPECT_THROW (db.schema_version ("boom"), vesk_test::backend_error);
    EXPECT_EQ (db.schema_version ("s"), 2u);
  }

  // A backend whose version reads take a while.
  class slow_database: public test_database
  {
  public:
    // Records how many threads are in a load at once: "inside" is the present number and "most"
    // the highest seen.
    const vesk::schema_version_migration&
    load_schema_version (const std::string& name) const override
    {
      int n (++inside);
      int m (most.load ());
      // Raises the maximum without a lock. A failed exchange refreshes m with the present value,
      // and the loop ends once n is stored or is no longer larger.
      while (n > m && !most.compare_exchange_weak (m, n))
        ;

      // Holds the load open, so that a second thread would have time to enter if the getter let
      // it.
      std::this_thread::sleep_for (std::chrono::milliseconds (1));
      const vesk::schema_version_migration& r (
        test_database::load_schema_version (name));
      --inside;
      return r;
    }

    // Changed from a const function, hence mutable. They are atomic so that overlapping loads
    // would be counted correctly instead of racing on the counters.
    mutable std::atomic<int> inside {0};
    mutable std::atomic<int> most {0};
  };

  TEST (schema_version_records, concurrent_getters_are_serialised)
  {
    slow_database db;
    db.versions["a"] = schema_version_migration (1, false);
    db.versions["b"] = schema_version_migration (2, true);
    // Set through the database and absent from the backend's store, so reads of "c" need no load.
    db.schema_version_migration (3, false, "c");

    const int threads (6);
    const int reads (12);
    std::atomic<int> wrong (0);
    std::vector<std::thread> ts;

    // The thread number is captured by value because the loop changes t while the threads run.
    for (int t (0); t != threads; ++t)
      ts.emplace_back ([&db, &wrong, t] {
        for (int i (0); i != reads; ++i)
        {
          const char* names[] = {"a", "b", "c"};
          // Shifted by the thread number so that neighbouring threads start on different names.
          // Over 12 reads each thread asks for each name 4 times.
          std::string name (names[(t + i) % 3]);
          schema_version_migration r (db.schema_version_migration (name));

          // The letter gives the expected version: a is 1, b is 2 and c is 3. Only b is marked as
          // migrating, so a record mixed up between threads is noticed.
          if (r.version != static_cast<std::size_t> (name[0] - 'a' + 1) ||
              r.migration != (name == "b"))
            ++wrong;
        }
      });

    for (std::thread& t: ts)
      t.join ();

    EXPECT_EQ (wrong.load (), 0);
    // A maximum of 1 shows that no two loads overlapped.
    EXPECT_EQ (db.most.load (), 1);
    // Every read of "a" and "b" asked the backend; "c" was cached.
    EXPECT_EQ (db.load_count,
               static_cast<std::size_t> (threads * reads * 2 / 3));
  }

  // The threads only read, and registration was finished before they start. A wrong answer is
  // counted and checked after the join.
  TEST (schema_catalog_registry, queries_may_run_concurrently)
  {
    std::atomic<int> wrong (0);
    std::vector<std::thread> ts;

    for (int t (0); t != 4; ++t)
      ts.emplace_back ([&wrong] {
        for (int i (0); i != 200; ++i)
        {
          if (!schema_catalog::exists (vesk::id_sqlite, "next-137") ||
              schema_catalog::base_version (vesk::id_sqlite, "next-137") != 1 ||
              schema_catalog::next_version (vesk::id_sqlite, 2, "next-137") !=
                3)
            ++wrong;
        }
      });

    for (std::thread& t: ts)
      t.join ();

    EXPECT_EQ (wrong.load (), 0);
  }

  // The registry's lifetime.

  TEST (schema_catalog_registry, holders_keep_the_registry_alive)
  {
    // Remembered so that the end of the test can show the same registry is still in use, not a new
    // one at another address.
    vesk::schema_catalog_impl* registry (vesk::schema_catalog_init::catalog);
    std::size_t holders (vesk::schema_catalog_init::count);
    ASSERT_NE (registry, nullptr);
    EXPECT_GE (holders, 2u); // the library's and this program's

    {
      vesk::schema_catalog_init outer;
      {
        vesk::schema_catalog_init inner;
        vesk::schema_catalog_init copy (inner);
        EXPECT_EQ (vesk::schema_catalog_init::count, holders + 3);
        // Both objects already count as holders, so assignment changes nothing, while construction
        // and copying each add one.
        copy = outer;
        EXPECT_EQ (vesk::schema_catalog_init::count, holders + 3);
      }
      // Leaving the inner scope releases two holders, and only "outer" remains on top of the
      // initial number.
      EXPECT_EQ (vesk::schema_catalog_init::count, holders + 1);
    }

    EXPECT_EQ (vesk::schema_catalog_init::count, holders);
    // The count never fell to zero in between, so the registry and its entries were kept.
    EXPECT_EQ (vesk::schema_catalog_init::catalog, registry);
    EXPECT_TRUE (schema_catalog::exists (vesk::id_sqlite, "mig"));
  }

#ifdef VESK_TEST_SHARED_LIBRARIES
  TEST (schema_catalog_registry, another_library_registers_statically)
  {
    test_database db;
    // The library's functions note their calls in a list of its own; it is a reference, so
    // clearing it here clears the library's list.
    strings& lib (vesk_test::library_calls ());
    lib.clear ();

    EXPECT_TRUE (schema_catalog::exists (db, "library-schema"));
    EXPECT_EQ (schema_catalog::base_version (db, "library-schema"), 1u);
    EXPECT_EQ (schema_catalog::current_version (db, "library-schema"), 2u);

    // One step lies between version 1 and the current 2, giving the first part, the data migration
    // and the last part, in that order.
    db.versions["library-schema"] = schema_version_migration (1, false);
    schema_catalog::migrate (db, 0, "library-schema");
    EXPECT_EQ (lib, (strings {"migrate 1 pre", "data 2", "migrate 1"}));

    lib.clear ();
    // Dropping first is the default, so a drop call comes before the creating one.
    schema_catalog::create_schema (db, "library-schema");
    EXPECT_EQ (lib, (strings {"create 1 drop", "create 1"}));
  }

  TEST (schema_catalog_registry, a_loaded_module_is_one_more_holder)
  {
    vesk::schema_catalog_impl* registry (vesk::schema_catalog_init::catalog);
    std::size_t holders (vesk::schema_catalog_init::count);

    // Loading runs the module's static constructors, so its holder and its entries are in place
    // when dlopen returns. RTLD_LOCAL keeps its symbols from libraries loaded later, yet it must
    // still use the one shared registry.
    void* h (dlopen (VESK_TEST_SCHEMA_PLUGIN, RTLD_NOW | RTLD_LOCAL));
    ASSERT_NE (h, nullptr) << dlerror ();

    EXPECT_EQ (vesk::schema_catalog_init::count, holders + 1);
    EXPECT_EQ (vesk::schema_catalog_init::catalog, registry);
    EXPECT_TRUE (schema_catalog::exists (vesk::id_sqlite, "plugin-schema"));
    EXPECT_EQ (schema_catalog::current_version (vesk::id_sqlite,
                                                "plugin-schema"),
               4u);

    ASSERT_EQ (dlclose (h), 0);
    // RTLD_NOLOAD only asks whether the module is still in memory. A null result shows that it was
    // really unloaded, which is what runs its destructors and gives up its holder.
    EXPECT_EQ (dlopen (VESK_TEST_SCHEMA_PLUGIN, RTLD_NOW | RTLD_NOLOAD),
               nullptr);

    EXPECT_EQ (vesk::schema_catalog_init::count, holders);
    EXPECT_EQ (vesk::schema_catalog_init::catalog, registry);
    EXPECT_TRUE (schema_catalog::exists (vesk::id_sqlite, "mig"));
  }
#endif
}
