// The bookshelf's schema migrated from the files that releases 1 and 2 left
// has the structure of a schema created at the current version.
#include <cstddef>
#include <string>
#include <vector>

#include <vesk/mapping-schema.hpp>
#include <vesk/transaction.hpp>

#include <vesk/pgsql/database.hpp>
#include <vesk/pgsql/mapping.hpp>
#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/mapping.hpp>

#include <gtest/gtest.h>

#include "support/server.hpp"

#include "../model-schema.hpp"

namespace m = vesk::mapping;

// Each pass builds the tables of release v in one database and leaves the other empty.
// check_migrations then takes both to the current version, one by migrating and one by creating,
// and returns how they differ.
TEST (bookshelf_schema, migrations_from_releases_1_and_2_match_a_creation)
{
  for (std::size_t v: {1, 2})
  {
    // In SQLite every ":memory:" connection opens a private database, so the two share no tables
    // and each pass starts from nothing.
    vesk::sqlite::database migrated (":memory:"), created (":memory:");
    {
      vesk::transaction t (migrated.begin ());
      bookshelf::create_release_schema (migrated, v);
      t.commit ();
    }
    // Fatal, since a comparison that did not start at release v would prove nothing about its
    // migrations.
    ASSERT_EQ (migrated.schema_version (), v);

    std::vector<m::difference> d (
      m::check_migrations<bookshelf::schema_description,
                          vesk::sqlite::mapping_traits> (migrated, created));

    std::string all;
    for (const m::difference& x: d)
      all += x.text () + '\n';
    // Not fatal, so the version checks and the next release still run after a mismatch.
    EXPECT_TRUE (d.empty ()) << "from release " << v << ":\n" << all;
    // The current version is written out as a number, so a new schema version means changing it
    // here and in the PostgreSQL test.
    EXPECT_EQ (migrated.schema_version (), 4u);
    EXPECT_EQ (created.schema_version (), 4u);
  }
}

// The same history on the pgsql tests' server, in schemas of their own.
TEST (bookshelf_schema, on_postgresql_migrations_match_a_creation)
{
  VESK_PGSQL_REQUIRE_SERVER ();

  for (std::size_t v: {1, 2})
  {
    // Declared before the databases, so that they are destroyed after them.
    vesk_test::test_schema ms, cs;
    vesk::pgsql::database migrated (ms.conninfo ()), created (cs.conninfo ());
    {
      vesk::transaction t (migrated.begin ());
      bookshelf::create_release_schema (migrated, v);
      t.commit ();
    }

    std::vector<m::difference> d (
      m::check_migrations<bookshelf::schema_description,
                          vesk::pgsql::mapping_traits> (migrated, created));

    std::string all;
    for (const m::difference& x: d)
      all += x.text () + '\n';
    EXPECT_TRUE (d.empty ()) << "from release " << v << ":\n" << all;

    vesk::transaction t (migrated.begin ());
    EXPECT_EQ (migrated.schema_version (), 4u);
    t.commit ();
  }
}
