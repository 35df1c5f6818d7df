// The PostgreSQL traits: the layer's texts in their dialect (numbered
// markers, the insert's conflict and RETURNING clauses), checked at compile
// time, and their column values on the server: every C++ type they store,
// in a table made with the SQL types they name, at its limits, NULL and
// back, and in a query's parameters.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vesk/mapping.hpp>
#include <vesk/transaction.hpp>

#include "../model.hpp"
#include "mapping-backend.hpp"

namespace values
{
  namespace m = vesk::mapping;

  // Stored as its underlying type, short, hence a SMALLINT column. The negative value checks that
  // the sign is kept.
  enum class colour: short
  {
    red = 1,
    blue = -2
  };

  // The compiler chooses the underlying type, which 70000 pushes past 16 bits, so the SQL type is
  // asked from the traits and not spelled out in a check.
  enum plain_enum
  {
    small_value = 3,
    large_value = 70000
  };

  typedef std::vector<unsigned char> bytes;

  // Each member has a column of the same name in the fixture's table, and only the std::optional
  // ones may be NULL there. A change here has to be made in vesk_mapping and in SetUp as well.
  struct sample
  {
    int id = 0; // a 32-bit id assigned by the database
    bool flag = false;
    unsigned char byte = 0;
    short small = 0;
    unsigned short usmall = 0;
    unsigned int uint = 0;
    std::uint64_t huge = 0;
    float single = 0;
    double real = 0;
    long double extended = 0;
    colour hue = colour::red;
    plain_enum level = small_value;
    std::string text;
    bytes blob;
    std::optional<bool> maybe_flag;
    std::optional<double> maybe_real;
    std::optional<bytes> maybe_blob;
  };

  // Selected by the type of its pointer argument, which is never read. The names must agree with
  // the hand-written CREATE TABLE below.
  constexpr auto
  vesk_mapping (const sample*)
  {
    return m::table<sample> ("sample",
      m::id (&sample::id, "id"),
      m::column (&sample::flag, "flag"),
      m::column (&sample::byte, "byte"),
      m::column (&sample::small, "small"),
      m::column (&sample::usmall, "usmall"),
      m::column (&sample::uint, "uint"),
      m::column (&sample::huge, "huge"),
      m::column (&sample::single, "single"),
      m::column (&sample::real, "real"),
      m::column (&sample::extended, "extended"),
      m::column (&sample::hue, "hue"),
      m::column (&sample::level, "level"),
      m::column (&sample::text, "text"),
      m::column (&sample::blob, "blob"),
      m::column (&sample::maybe_flag, "maybe_flag"),
      m::column (&sample::maybe_real, "maybe_real"),
      m::column (&sample::maybe_blob, "maybe_blob"));
  }
}

namespace
{
  namespace m = vesk::mapping;
  using vesk::mapping::details::same_text;
  typedef vesk::pgsql::mapping_traits pgsql_traits;
  // Constant texts for one class in one dialect; comparing them in static_assert needs no server.
  typedef m::texts<shelf::author, pgsql_traits> author_texts;
  typedef m::texts<shelf::book, pgsql_traits> book_texts;
  typedef m::texts<shelf::shelf_label, pgsql_traits> label_texts;

  // DO NOTHING turns a taken id into an insert without a returned row. A unique violation would
  // instead abort the running PostgreSQL transaction.
  static_assert (same_text (author_texts::insert,
                            "INSERT INTO \"author\"\n"
                            "(\"id\",\n"
                            "\"name\",\n"
                            "\"born\")\n"
                            "VALUES\n"
                            "($1,\n"
                            "$2,\n"
                            "$3)\n"
                            "ON CONFLICT (\"id\") DO NOTHING "
                            "RETURNING \"id\""));

  // The application's own id: nothing to return.
  static_assert (same_text (label_texts::insert,
                            "INSERT INTO \"label\"\n"
                            "(\"code\",\n"
                            "\"note\",\n"
                            "\"shelf\",\n"
                            "\"stamp\")\n"
                            "VALUES\n"
                            "($1,\n"
                            "$2,\n"
                            "$3,\n"
                            "$4)\n"
                            "ON CONFLICT (\"code\") DO NOTHING"));

  // The id is not among the columns set and is bound last, after the five others, as $6.
  static_assert (same_text (book_texts::update,
                            "UPDATE \"book\"\n"
                            "SET\n"
                            "\"title\"=$1,\n"
                            "\"author\"=$2,\n"
                            "\"year\"=$3,\n"
                            "\"loans\"=$4,\n"
                            "\"description\"=$5\n"
                            "WHERE \"id\"=$6"));

  // The author comes back as its id only; the columns stand in the order of the model's mapping.
  static_assert (same_text (book_texts::find,
                            "SELECT\n"
                            "\"book\".\"id\",\n"
                            "\"book\".\"title\",\n"
                            "\"book\".\"author\",\n"
                            "\"book\".\"year\",\n"
                            "\"book\".\"loans\",\n"
                            "\"book\".\"description\"\n"
                            "FROM \"book\"\n"
                            "WHERE \"book\".\"id\"=$1"));

  static_assert (same_text (book_texts::erase,
                            "DELETE FROM \"book\" WHERE \"id\"=$1"));

  // The heads that a query's condition follows have no marker of their
  // own: the condition's are numbered from $1.
  static_assert (same_text (book_texts::count,
                            "SELECT\n"
                            "count(*)\n"
                            "FROM \"book\"\n"
                            "LEFT JOIN \"author\" AS \"author\" ON "
                            "\"author\".\"id\"=\"book\".\"author\""));

  using values::bytes;
  using values::sample;

  // The std::string result is compared by content in the test below and joined with + in SetUp.
  template <class V>
  std::string
  type_of ()
  {
    return vesk::pgsql::mapping_value<V>::sql_type;
  }

  // The SQL types the traits give each C++ type.
  TEST (pgsql_mapping_values, sql_types)
  {
    EXPECT_EQ (type_of<bool> (), "BOOLEAN");
    EXPECT_EQ (type_of<signed char> (), "SMALLINT");
    EXPECT_EQ (type_of<unsigned char> (), "SMALLINT");
    EXPECT_EQ (type_of<short> (), "SMALLINT");
    // One size up from the signed type, as PostgreSQL has no unsigned integers: 65535 does not fit
    // in SMALLINT, nor 4294967295 in INTEGER.
    EXPECT_EQ (type_of<unsigned short> (), "INTEGER");
    EXPECT_EQ (type_of<int> (), "INTEGER");
    EXPECT_EQ (type_of<unsigned int> (), "BIGINT");
    EXPECT_EQ (type_of<std::int64_t> (), "BIGINT");
    // There is no larger integer type to go to, so values from 2^63 on are stored as negative
    // numbers.
    EXPECT_EQ (type_of<std::uint64_t> (), "BIGINT");
    EXPECT_EQ (type_of<values::colour> (), "SMALLINT");
    EXPECT_EQ (type_of<float> (), "REAL");
    EXPECT_EQ (type_of<double> (), "DOUBLE PRECISION");
    // Stored as a double; precision beyond that is lost.
    EXPECT_EQ (type_of<long double> (), "DOUBLE PRECISION");
    EXPECT_EQ (type_of<std::string> (), "TEXT");
    EXPECT_EQ (type_of<bytes> (), "BYTEA");
    EXPECT_EQ (type_of<std::optional<std::string>> (), "TEXT");
  }

  // Opens a database and makes the sample table anew for each test, so the ids in a test can be
  // written as plain numbers.
  class pgsql_mapping: public ::testing::Test
  {
  protected:
    void
    SetUp () override
    {
      std::string why (vesk_mapping_test::unavailable ());
      if (!why.empty ())
      {
        // getenv returns null when the variable is not set, so that is checked before the string
        // is built. Only the exact value "true" turns a missing server into a failure; otherwise
        // the test is skipped.
        const char* ci (std::getenv ("CI"));
        if (ci != nullptr && std::string (ci) == "true")
          FAIL () << why;
        GTEST_SKIP () << why;
      }

      db = vesk_mapping_test::open (std::string (), false);
      vesk::transaction t (db->begin ());
      // Takes the types from the traits, so that a type too narrow for its C++ values shows up in
      // the round trip.
      db->execute (
        "CREATE TABLE \"sample\" (\n"
        "  \"id\" INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,\n"
        "  \"flag\" " + type_of<bool> () + " NOT NULL,\n"
        "  \"byte\" " + type_of<unsigned char> () + " NOT NULL,\n"
        "  \"small\" " + type_of<short> () + " NOT NULL,\n"
        "  \"usmall\" " + type_of<unsigned short> () + " NOT NULL,\n"
        "  \"uint\" " + type_of<unsigned int> () + " NOT NULL,\n"
        "  \"huge\" " + type_of<std::uint64_t> () + " NOT NULL,\n"
        "  \"single\" " + type_of<float> () + " NOT NULL,\n"
        "  \"real\" " + type_of<double> () + " NOT NULL,\n"
        "  \"extended\" " + type_of<long double> () + " NOT NULL,\n"
        "  \"hue\" " + type_of<values::colour> () + " NOT NULL,\n"
        "  \"level\" " + type_of<values::plain_enum> () + " NOT NULL,\n"
        "  \"text\" " + type_of<std::string> () + " NOT NULL,\n"
        "  \"blob\" " + type_of<bytes> () + " NOT NULL,\n"
        "  \"maybe_flag\" " + type_of<bool> () + " NULL,\n"
        "  \"maybe_real\" " + type_of<double> () + " NULL,\n"
        "  \"maybe_blob\" " + type_of<bytes> () + " NULL)");
      // Without the commit the transactions of the tests would not find the table.
      t.commit ();
    }

    std::unique_ptr<vesk::pgsql::database> db;
  };

  TEST_F (pgsql_mapping, every_value_type_round_trips)
  {
    // The lowest values, with the optionals left empty to insert NULL.
    sample lo;
    lo.flag = false;
    lo.byte = 0;
    lo.small = std::numeric_limits<short>::min ();
    lo.usmall = 0;
    lo.uint = 0;
    lo.huge = 0;
    lo.single = -0.5f;
    // Too large for REAL: it needs a column of double precision.
    lo.real = -1e300;
    lo.extended = 0.25L;
    lo.hue = values::colour::blue;
    lo.level = values::small_value;
    // Must not turn into NULL, which the NOT NULL column would refuse; nor must the empty blob on
    // the next line.
    lo.text = "";
    lo.blob = bytes ();

    sample hi;
    hi.flag = true;
    hi.byte = 255;
    hi.small = std::numeric_limits<short>::max ();
    hi.usmall = 65535;
    hi.uint = 4294967295u;
    hi.huge = std::numeric_limits<std::uint64_t>::max (); // wraps to -1
    hi.single = 3.5e38f;
    hi.real = 1e-300;
    hi.extended = 1e100L;
    hi.hue = values::colour::red;
    hi.level = values::large_value;
    // Quotes and parameter markers inside the value must reach the column unchanged, as must the
    // two-byte UTF-8 letter.
    hi.text = std::string (300, 'x') + "\xc3\xa0 it's \"quoted\" $1 ?";
    // Runs through all 256 byte values and on from 0 to 43, as the cast wraps at 256.
    for (int i (0); i != 300; ++i)
      hi.blob.push_back (static_cast<unsigned char> (i));
    hi.maybe_flag = false;
    hi.maybe_real = 2.5;
    // The zero bytes at the front would be lost if the value were treated as a terminated string.
    hi.maybe_blob = bytes {0, 0, 255};

    vesk::transaction t (db->begin ());
    m::persist (*db, lo);
    m::persist (*db, hi);
    // The ids come from a new identity column and are written into the objects, so they follow the
    // order of the persist calls.
    EXPECT_EQ (lo.id, 1);
    EXPECT_EQ (hi.id, 2);

    for (const sample* s: {&lo, &hi})
    {
      std::shared_ptr<sample> x (m::load<sample> (*db, s->id));
      EXPECT_EQ (x->flag, s->flag);
      EXPECT_EQ (x->byte, s->byte);
      EXPECT_EQ (x->small, s->small);
      EXPECT_EQ (x->usmall, s->usmall);
      EXPECT_EQ (x->uint, s->uint);
      EXPECT_EQ (x->huge, s->huge);
      EXPECT_EQ (x->single, s->single);
      EXPECT_EQ (x->real, s->real);
      // Compared as doubles, the precision of the column.
      EXPECT_EQ (static_cast<double> (x->extended),
                 static_cast<double> (s->extended));
      EXPECT_TRUE (x->hue == s->hue);
      EXPECT_EQ (x->level, s->level);
      EXPECT_EQ (x->text, s->text);
      EXPECT_EQ (x->blob, s->blob);
      // An empty optional equals only another empty one, so a NULL read back as false would fail
      // here.
      EXPECT_EQ (x->maybe_flag, s->maybe_flag);
      EXPECT_EQ (x->maybe_real, s->maybe_real);
      EXPECT_EQ (x->maybe_blob, s->maybe_blob);
    }

    // Back to NULL, and queries on the typed columns.
    hi.maybe_flag.reset ();
    hi.maybe_blob.reset ();
    m::update (*db, hi);
    // Row 2 is hi, whose blob held three bytes until the update.
    EXPECT_FALSE (m::load<sample> (*db, 2)->maybe_blob);

    EXPECT_EQ (m::count<sample> (*db, m::q<&sample::flag> == true), 1u);
    // Counts lo, which never had the flag, and hi, whose flag was reset above.
    EXPECT_EQ (m::count<sample> (*db, m::q<&sample::maybe_flag>.is_null ()),
               2u);
    // hi's 4294967295 has to compare as a large number, not as -1.
    EXPECT_EQ (m::count<sample> (*db, m::q<&sample::uint> > 1u), 1u);
    EXPECT_EQ (m::count<sample> (*db, m::q<&sample::hue> ==
                                        values::colour::blue),
               1u);
    std::string text (hi.text);
    std::vector<std::shared_ptr<sample>> r (
      m::query<sample> (*db, m::q<&sample::text> == vesk::ref (text)));
    // Guards the access to r[0] below.
    ASSERT_EQ (r.size (), 1u);
    EXPECT_EQ (r[0]->blob, hi.blob);
    t.commit ();
  }
}
