// The PostgreSQL traits: the layer's texts in their dialect (numbered
// markers, the insert's conflict and RETURNING clauses), checked at compile
// time, and their column values on the server: every C++ type they store,
// in a table made with the SQL types they name, at its limits, NULL and
// back, and in a query's parameters; and the schema from the declarations
// on the server: creation with the foreign keys added last, a migration
// step that adds and drops columns, and the migration check.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vesk/mapping-schema.hpp>
#include <vesk/mapping.hpp>
#include <vesk/schema-catalog.hpp>
#include <vesk/transaction.hpp>

#include <vesk/pgsql/schema-version.hpp>

#include <vesk/pgsql/database.hpp>
#include <vesk/pgsql/mapping.hpp>
#include <vesk/pgsql/statement.hpp>
#include <vesk/pgsql/value-codec.hpp>

#include "mapping/backend.hpp"
#include "mapping/model.hpp"

namespace values
{
  namespace m = vesk::mapping;

  // The fixed underlying type, short, is what makes the column a SMALLINT. The value -2 checks
  // that the sign survives the trip to the server and back.
  enum class colour: short
  {
    red = 1,
    blue = -2
  };

  // No underlying type is given, so the compiler picks one, and 70000 forces it to be wider than
  // 16 bits. The type test below does not pin its SQL type; the fixture's table asks the traits
  // for it.
  enum plain_enum
  {
    small_value = 3,
    large_value = 70000
  };

  typedef std::vector<unsigned char> bytes;

  // Plain members go to NOT NULL columns of the fixture's table and std::optional members to NULL
  // ones, so an empty optional is stored as NULL. A new member needs a column in vesk_mapping and
  // one in the CREATE TABLE of SetUp, and a comparison in the round-trip test.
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

  // The pointer parameter is unnamed and never read: its type alone selects this overload. The
  // table and column names must match the CREATE TABLE in SetUp, which is written by hand and not
  // made from this mapping.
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

  // A new database in a schema of its own on the test server.
  std::unique_ptr<vesk::pgsql::database>
  open_database ()
  {
    // Each call gives the caller a database that it owns. The migration test holds two at a time
    // and compares them, so they must not share tables.
    return vesk_mapping_test::open_as<vesk::pgsql::database> (
      vesk_mapping_test::current_backend (), std::string (),
      vesk_mapping_test::options ());
  }
  // The texts depend on both the mapped class and the traits: the same class with another traits
  // type may give other SQL. They are constants, so a wrong text stops the build before a server
  // is needed.
  typedef m::texts<shelf::author, pgsql_traits> author_texts;
  typedef m::texts<shelf::book, pgsql_traits> book_texts;
  typedef m::texts<shelf::shelf_label, pgsql_traits> label_texts;

  // The id is sent as $1 although the database can assign it, and RETURNING hands back the one
  // used. With DO NOTHING a taken id gives no row instead of an error; in PostgreSQL an error
  // would abort the whole transaction, and the schema test below goes on loading after a refused
  // persist.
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

  // The parameters follow the declaration order without the id, which comes last: five columns
  // take $1 to $5 and the id $6. The author column holds the id of the author, not the object.
  static_assert (same_text (book_texts::update,
                            "UPDATE \"book\"\n"
                            "SET\n"
                            "\"title\"=$1,\n"
                            "\"author\"=$2,\n"
                            "\"year\"=$3,\n"
                            "\"loans\"=$4,\n"
                            "\"description\"=$5\n"
                            "WHERE \"id\"=$6"));

  // Every column is qualified with its table, and the author is read as a bare id with no join.
  // The order of the list is the order of the m::column calls in the model.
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

  // Returning std::string makes EXPECT_EQ compare characters and lets SetUp join the type to its
  // string literals with +.
  template <class V>
  std::string
  type_of ()
  {
    return vesk::pgsql::mapping_value<V>::sql_type;
  }

  // The SQL types the traits give each C++ type.
  TEST (pgsql_mapping_values, sql_types)
  {
    // PostgreSQL has no unsigned integers and none of one byte, so the unsigned types take the
    // next size that holds them: 65535 is over SMALLINT's 32767 and needs INTEGER, 4294967295
    // needs BIGINT.
    EXPECT_EQ (type_of<bool> (), "BOOLEAN");
    EXPECT_EQ (type_of<signed char> (), "SMALLINT");
    EXPECT_EQ (type_of<unsigned char> (), "SMALLINT");
    EXPECT_EQ (type_of<short> (), "SMALLINT");
    EXPECT_EQ (type_of<unsigned short> (), "INTEGER");
    EXPECT_EQ (type_of<int> (), "INTEGER");
    EXPECT_EQ (type_of<unsigned int> (), "BIGINT");
    EXPECT_EQ (type_of<std::int64_t> (), "BIGINT");
    // No wider integer type is left here, so the upper half of the unsigned range is stored as
    // negative numbers.
    EXPECT_EQ (type_of<std::uint64_t> (), "BIGINT");
    EXPECT_EQ (type_of<values::colour> (), "SMALLINT");
    EXPECT_EQ (type_of<float> (), "REAL");
    EXPECT_EQ (type_of<double> (), "DOUBLE PRECISION");
    // The column is no wider than a double, so the extra precision of a long double is not kept.
    EXPECT_EQ (type_of<long double> (), "DOUBLE PRECISION");
    EXPECT_EQ (type_of<std::string> (), "TEXT");
    EXPECT_EQ (type_of<bytes> (), "BYTEA");
    // An optional has the SQL type of its value; whether the column takes NULL is stated apart
    // from the type.
    EXPECT_EQ (type_of<std::optional<std::string>> (), "TEXT");
  }

  // Every test gets its own database with an empty sample table, so ids start at 1 and no test
  // sees the rows of another.
  class pgsql_mapping: public ::testing::Test
  {
  protected:
    void
    SetUp () override
    {
      vesk_mapping_test::backend& b (vesk_mapping_test::current_backend ());
      // An empty string means that the backend can be used; otherwise it is the reason shown in
      // the test's output.
      std::string why (b.unavailable ());
      if (!why.empty ())
      {
        // FAIL and GTEST_SKIP both return from SetUp, and GoogleTest then does not run the test's
        // body, so db is never used while it is still null.
        if (b.unavailable_is_failure ())
          FAIL () << why;
        GTEST_SKIP () << why;
      }

      db = open_database ();
      vesk::transaction t (db->begin ());
      // The column types come from type_of, so the round trip also proves that the types named by
      // the traits can hold the values. BY DEFAULT lets an insert give its own id, while a missing
      // one is counted up from 1.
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
      // The tests begin transactions of their own, so the table has to be committed here for them
      // to find it.
      t.commit ();
    }

    // Stays null when SetUp skips or fails.
    std::unique_ptr<vesk::pgsql::database> db;
  };

  TEST_F (pgsql_mapping, every_value_type_round_trips)
  {
    // The row of lowest values. Its three optionals are left empty, so it also covers inserting
    // NULL.
    sample lo;
    lo.flag = false;
    lo.byte = 0;
    lo.small = std::numeric_limits<short>::min ();
    lo.usmall = 0;
    lo.uint = 0;
    lo.huge = 0;
    // A power of two is exact in binary, so the loaded value can be compared with ==.
    lo.single = -0.5f;
    // Far outside the range of REAL, so a column of single precision could not take it.
    lo.real = -1e300;
    lo.extended = 0.25L;
    lo.hue = values::colour::blue;
    lo.level = values::small_value;
    // An empty text must arrive as an empty string and not as NULL: the column is NOT NULL and
    // would refuse it. The same holds for the empty blob below.
    lo.text = "";
    lo.blob = bytes ();

    // The row of highest values, with every optional set.
    sample hi;
    hi.flag = true;
    hi.byte = 255;
    hi.small = std::numeric_limits<short>::max ();
    hi.usmall = 65535;
    hi.uint = 4294967295u;
    hi.huge = std::numeric_limits<std::uint64_t>::max (); // wraps to -1
    // Close to the top of a float's range, about 3.4e38.
    hi.single = 3.0e38f;
    hi.real = 1e-300;
    hi.extended = 1e100L;
    hi.hue = values::colour::red;
    hi.level = values::large_value;
    // Two bytes of UTF-8, both kinds of quotes and both styles of parameter marker: the text must
    // travel as data and never be read as part of the statement.
    hi.text = std::string (300, 'x') + "\xc3\xa0 it's \"quoted\" $1 ?";
    // The cast wraps at 256, so the 300 bytes run from 0 to 255 and then from 0 to 43. Every byte
    // value occurs, zero included.
    for (int i (0); i != 300; ++i)
      hi.blob.push_back (static_cast<unsigned char> (i));
    // A false that is present has to stay apart from an absent value.
    hi.maybe_flag = false;
    hi.maybe_real = 2.5;
    // Leading zero bytes show that the length is carried with the data and not found by a
    // terminator.
    hi.maybe_blob = bytes {0, 0, 255};

    vesk::transaction t (db->begin ());
    m::persist (*db, lo);
    m::persist (*db, hi);
    // persist writes the id assigned by the server back into the object. The table is new, so the
    // order of the two calls decides the ids, and the checks below rely on hi being 2.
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
      // Both sides are narrowed to double because the column is one: where long double is wider,
      // 1e100L would differ from the value read back in its last digits.
      EXPECT_EQ (static_cast<double> (x->extended),
                 static_cast<double> (s->extended));
      EXPECT_TRUE (x->hue == s->hue);
      EXPECT_EQ (x->level, s->level);
      EXPECT_EQ (x->text, s->text);
      EXPECT_EQ (x->blob, s->blob);
      // Two optionals are equal when both are empty or both hold equal values, so these lines
      // catch a NULL that comes back as false, 0 or an empty blob.
      EXPECT_EQ (x->maybe_flag, s->maybe_flag);
      EXPECT_EQ (x->maybe_real, s->maybe_real);
      EXPECT_EQ (x->maybe_blob, s->maybe_blob);
    }

    // Back to NULL, and queries on the typed columns.
    hi.maybe_flag.reset ();
    hi.maybe_blob.reset ();
    // Writes NULL over values that were set, the opposite way from the insert of lo.
    m::update (*db, hi);
    EXPECT_FALSE (m::load<sample> (*db, 2)->maybe_blob);

    EXPECT_EQ (m::count<sample> (*db, m::q<&sample::flag> == true), 1u);
    // Both rows count: lo never had a value and hi has just lost its own.
    EXPECT_EQ (m::count<sample> (*db, m::q<&sample::maybe_flag>.is_null ()),
               2u);
    // Only hi matches, with 4294967295. Stored as a signed 32-bit number it would be -1 and the
    // count would be 0.
    EXPECT_EQ (m::count<sample> (*db, m::q<&sample::uint> > 1u), 1u);
    EXPECT_EQ (m::count<sample> (*db, m::q<&sample::hue> ==
                                        values::colour::blue),
               1u);
    std::string text (hi.text);
    std::vector<std::shared_ptr<sample>> r (
      m::query<sample> (*db, m::q<&sample::text> == vesk::ref (text)));
    // An assertion that ends the test, since r[0] is read next.
    ASSERT_EQ (r.size (), 1u);
    EXPECT_EQ (r[0]->blob, hi.blob);
    t.commit ();
  }

  // The model's classes as one schema, created in one go; and the same
  // classes as the last version of a history whose step 2 added the
  // book's description and dropped its keywords.
  struct shelf_schema
  {
    // The tests pass this string to create, drop and ask the version of the schema.
    static constexpr const char* name = "pgmap";
    typedef m::classes<shelf::author, shelf::book, shelf::person,
                       shelf::shelf_label>
      classes;
    // With base and current equal there is no step to describe, so the struct has no migrate
    // function.
    static constexpr std::size_t base = 1, current = 1;
  };

  struct history_schema
  {
    // release_1 is called with the same string: the version it records has to be found under this
    // name.
    static constexpr const char* name = "pgmap_history";
    typedef m::classes<shelf::author, shelf::book> classes;
    static constexpr std::size_t base = 1, current = 2;

    static void
    migrate (m::step& s)
    {
      // The function is written per version, so each later step would get a branch of its own.
      if (s.version () == 2)
      {
        // The model gives the column a default of '', which fills the rows that exist already; a
        // NOT NULL column without one could not be added to a table with rows.
        s.pre (m::add_column (&shelf::book::description));
        s.pre (m::add_index (&shelf::book::author));
        // The column is named by strings because shelf::book has no keywords member to point to.
        s.post (m::drop_column ("book", "keywords"));
      }
    }
  };

  // Nothing below uses these objects by name. They are built at start-up, before any test runs,
  // and tie a schema's class list to the PostgreSQL traits.
  const m::schema_entries<shelf_schema, pgsql_traits> shelf_entries;
  const m::schema_entries<history_schema, pgsql_traits> history_entries;

  // The pointer leads into s and dies when s is assigned again. It is null when no table has the
  // name, which the test uses to check that a drop has worked.
  const m::table_structure*
  table_of (const m::schema_structure& s, const std::string& name)
  {
    for (const m::table_structure& t: s.tables)
      if (t.name == name)
        return &t;
    return nullptr;
  }

  // Finds a column by name, for tables whose column order the test does not fix; the pointer leads
  // into t.
  const m::column_structure*
  column_of (const m::table_structure& t, const std::string& name)
  {
    for (const m::column_structure& c: t.columns)
      if (c.name == name)
        return &c;
    return nullptr;
  }

  TEST_F (pgsql_mapping, schema_is_created_from_the_declarations)
  {
    {
      // The inner block ends this transaction before the next one begins, so the rows below go
      // into a schema that is already committed.
      vesk::transaction t (db->begin ());
      vesk::schema_catalog::create_schema (*db, "pgmap");
      t.commit ();
    }

    vesk::transaction t (db->begin ());
    std::shared_ptr<shelf::author> a (std::make_shared<shelf::author> ());
    a->name = "Italo Calvino";
    // The author goes first, as the book's row stores its id and that is 0 until persist has set
    // it.
    m::persist (*db, *a);
    EXPECT_EQ (a->id, 1);
    shelf::book b;
    b.title = "Invisible Cities";
    b.author = a;
    m::persist (*db, b);
    // The first call gave b an id, so the second meets a row with that id. The transaction stays
    // usable, as the load on the next line shows.
    EXPECT_THROW (m::persist (*db, b), vesk::object_already_persistent);
    EXPECT_EQ (m::load<shelf::book> (*db, b.id)->author->name, a->name);

    // Reads the structure back from the server, so the checks below see what was really created.
    // The fixture's sample table may be in it too, hence the search by name.
    m::schema_structure s (
      pgsql_traits::describe_schema<m::schema_structure> (*db));
    const m::table_structure* book (table_of (s, "book"));
    ASSERT_NE (book, nullptr);
    ASSERT_EQ (book->columns.size (), 6u);
    EXPECT_EQ (book->columns[0].name, "id");
    EXPECT_EQ (book->columns[0].type, "bigint");
    // An identity column has no default expression; the description reports it with this word
    // instead.
    EXPECT_EQ (book->columns[0].default_value,
               std::optional<std::string> ("identity"));
    EXPECT_EQ (book->columns[0].primary_key, 1u);
    EXPECT_EQ (book->columns[2].type, "bigint"); // the author's id
    // A book without an author is allowed: a null pointer is stored as NULL.
    EXPECT_FALSE (book->columns[2].not_null);
    EXPECT_EQ (book->columns[3].type, "integer");
    EXPECT_TRUE (book->columns[3].not_null);
    // The model says '' and PostgreSQL prints the default with its cast.
    EXPECT_EQ (book->columns[5].default_value,
               std::optional<std::string> ("''::text"));
    ASSERT_EQ (book->foreign_keys.size (), 1u);
    EXPECT_EQ (book->foreign_keys[0].column, "author");
    EXPECT_EQ (book->foreign_keys[0].table, "author");
    EXPECT_EQ (book->foreign_keys[0].target, "id");
    // The model asks for no action on delete, and this is what SQL takes then.
    EXPECT_EQ (book->foreign_keys[0].on_delete, "NO ACTION");

    // The application's text id, and a reference to the own table.
    const m::table_structure* label (table_of (s, "label"));
    ASSERT_NE (label, nullptr);
    EXPECT_EQ (column_of (*label, "code")->type, "text");
    EXPECT_EQ (column_of (*label, "code")->primary_key, 1u);
    EXPECT_FALSE (column_of (*label, "code")->default_value);
    EXPECT_EQ (column_of (*label, "stamp")->type, "bigint");
    ASSERT_NE (table_of (s, "person"), nullptr);
    EXPECT_EQ (table_of (s, "person")->foreign_keys.at (0).table, "person");
    EXPECT_EQ (db->schema_version ("pgmap"), 1u);
    t.commit ();

    vesk::transaction u (db->begin ());
    vesk::schema_catalog::drop_schema (*db, "pgmap");
    // Assigning s ends the life of what book and label point to; they must not be used after this.
    s = pgsql_traits::describe_schema<m::schema_structure> (*db);
    EXPECT_EQ (table_of (s, "book"), nullptr);
    EXPECT_EQ (table_of (s, "author"), nullptr);
    u.commit ();
  }

  // The same history with the step's drop and index forgotten.
  struct forgetful_schema
  {
    static constexpr const char* name = "pgmap_forgetful";
    typedef m::classes<shelf::author, shelf::book> classes;
    static constexpr std::size_t base = 1, current = 2;

    static void
    migrate (m::step& s)
    {
      // Compared with history_schema, add_index and drop_column are left out, which gives the two
      // differences expected below.
      if (s.version () == 2)
        s.pre (m::add_column (&shelf::book::description));
    }
  };

  const m::schema_entries<forgetful_schema, pgsql_traits> forgetful_entries;

  // Release 1, written by hand as that release did, at version 1 of name,
  // in a database of its own.
  std::unique_ptr<vesk::pgsql::database>
  release_1 (const std::string& name)
  {
    std::unique_ptr<vesk::pgsql::database> db (
      open_database ());
    vesk::transaction t (db->begin ());
    db->execute ("CREATE TABLE \"author\" (\n"
                 "  \"id\" BIGINT GENERATED BY DEFAULT AS IDENTITY\n"
                 "    PRIMARY KEY,\n"
                 "  \"name\" TEXT NOT NULL,\n"
                 "  \"born\" INTEGER NOT NULL)");
    // Differs from the model in three ways that the migration has to settle: it has keywords, it
    // lacks description, and it has no index on author. The foreign key is written as creation
    // makes it, or the check would report it.
    db->execute ("CREATE TABLE \"book\" (\n"
                 "  \"id\" BIGINT GENERATED BY DEFAULT AS IDENTITY\n"
                 "    PRIMARY KEY,\n"
                 "  \"title\" TEXT NOT NULL,\n"
                 "  \"author\" BIGINT NULL REFERENCES \"author\" (\"id\")\n"
                 "    DEFERRABLE INITIALLY DEFERRED,\n"
                 "  \"year\" INTEGER NOT NULL,\n"
                 "  \"loans\" INTEGER NOT NULL,\n"
                 "  \"keywords\" TEXT NOT NULL DEFAULT '')");
    db->execute ("INSERT INTO \"author\" (\"name\", \"born\") VALUES "
                 "('Italo Calvino', 1923)");
    // The author's id is written as 1: the first identity value of the new table above.
    db->execute ("INSERT INTO \"book\" (\"title\", \"author\", \"year\", "
                 "\"loans\") VALUES ('Invisible Cities', 1, 1972, 0)");
    // Records that the tables are at version 1, so that the migration has step 2 to run.
    vesk::pgsql::save_schema_version (*db, name, 1, false);
    t.commit ();
    return db;
  }

  TEST_F (pgsql_mapping, migration_steps_give_what_creation_gives)
  {
    // Against an empty database (the fixture's has a table of its own).
    std::unique_ptr<vesk::pgsql::database> migrated (
      release_1 ("pgmap_history")),
      empty (open_database ());
    std::vector<m::difference> d (
      m::check_migrations<history_schema, pgsql_traits> (*migrated, *empty));
    // ADD_FAILURE does not stop the test, so every difference is listed in one run.
    for (const m::difference& x: d)
      ADD_FAILURE () << x.text ();

    vesk::transaction t (migrated->begin ());
    // The row was inserted before the migration; loading it shows that the step kept the data and
    // filled the new column.
    std::shared_ptr<shelf::book> b (m::load<shelf::book> (*migrated, 1));
    EXPECT_EQ (b->title, "Invisible Cities");
    EXPECT_EQ (b->description, "");
    EXPECT_EQ (migrated->schema_version ("pgmap_history"), 2u);
    t.commit ();

    // A step that forgot to drop a column and to add an index: the check
    // names both.
    std::unique_ptr<vesk::pgsql::database> forgetful (
      release_1 ("pgmap_forgetful")),
      created (open_database ());
    d = m::check_migrations<forgetful_schema, pgsql_traits> (*forgetful,
                                                             *created);
    // Stops the test here if the count is wrong, as both elements are read below.
    ASSERT_EQ (d.size (), 2u);
    EXPECT_EQ (d[0].table, "book");
    EXPECT_EQ (d[0].column, "keywords");
    // The index has no name in the step, so this is the default one: table, column and idx.
    EXPECT_EQ (d[1].text (), "book: index book_author_idx (author) missing in "
                             "the migrated database");
  }

  // The binary numeric as the server reads and writes it: each text sent
  // in our encoding comes back as the server prints it, and the server's
  // own encoding of it decodes to the same text.
  TEST_F (pgsql_mapping, numeric_binary_form_agrees_with_the_server)
  {
    // PostgreSQL sends numeric as groups of four decimal digits with a scale. 9999 and 10000 lie
    // on either side of a second group, 0 and 0.00 differ only in scale, and the last has 38
    // digits, more than a double can keep.
    const char* rows[] = {"0", "0.00", "-0.0001", "1", "9999", "10000",
                          "-10000.5", "0.10", "123456789.000000001",
                          "100000000.00000000",
                          "12345678901234567890.123456789012345678"};
    vesk::transaction t (db->begin ());
    vesk::pgsql::connection& c (vesk::pgsql::mapping_traits::connection (*db));
    for (const char* r: rows)
    {
      // Names the row in the message of any check that fails in this round.
      SCOPED_TRACE (r);
      std::string in;
      vesk::pgsql::value_codec::encode_numeric (r, in);
      // The bind holds a pointer to this size, so the variable has to live until the statement has
      // run.
      std::size_t in_size (in.size ());
      vesk::pgsql::bind p[1] = {{&in[0], vesk::pgsql::bind::numeric,
                                 &in_size, 0, nullptr, nullptr}};
      vesk::pgsql::binding pb (p, 1);

      char text[128];
      std::size_t text_size (0);
      // Room enough: the longest row has five groups before the point and five after, so 8 bytes
      // of header and 10 groups of 2 bytes make 28.
      std::string out (64, '\0');
      std::size_t out_size (0);
      vesk::pgsql::bind x[2] = {
        vesk::pgsql::bind_value (text, text_size, sizeof (text)),
        {&out[0], vesk::pgsql::bind::numeric, &out_size, out.size (), nullptr,
         nullptr}};
      vesk::pgsql::binding xb (x, 2);

      // The first column shows how the server reads our bytes. The second goes through text, so
      // the server builds the numeric anew and its encoding is its own, not an echo of ours.
      vesk::pgsql::select_statement st (
        c, std::string ("SELECT $1::text, $1::text::numeric"), &pb, xb);
      st.execute ();
      ASSERT_EQ (st.fetch (), vesk::pgsql::select_statement::success);
      EXPECT_EQ (std::string (text, text_size), r);
      std::string back;
      // Only out_size bytes belong to the value; the rest of the buffer is still filled with
      // zeros.
      ASSERT_TRUE (vesk::pgsql::value_codec::decode_numeric (out.data (),
                                                             out_size, back));
      EXPECT_EQ (back, r);
      // Ends the result before the next round runs a statement on the same connection.
      st.free_result ();
    }
    t.commit ();
  }
}
