// The value types of columns (<vesk/types.hpp>, instants, enumerations by
// name, types of the application) on a backend: the column types that
// creation writes, the round trip at each type's limits, conditions and
// ORDER BY. Built into the behaviour suite's program for each backend.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <vesk/mapping-schema.hpp>
#include <vesk/mapping.hpp>
#include <vesk/transaction.hpp>
#include <vesk/types.hpp>

#include VESK_MAPPING_SUITE_TRAITS

#include "mapping/backend.hpp"

namespace diary
{
  namespace m = vesk::mapping;

  // The tests build this from nanoseconds without a cast, which compiles only where the system
  // clock's duration is at least that fine.
  typedef std::chrono::system_clock::time_point instant;
  // The same 64-bit count in microseconds reaches a thousand times further than one in
  // nanoseconds, so this type can carry instants that the type above cannot hold.
  typedef std::chrono::time_point<std::chrono::system_clock,
                                  std::chrono::microseconds>
    instant_us;

  enum class colour
  {
    red,
    green,
    blue
  };

  // The underlying short is what makes the column SMALLINT on PostgreSQL. The value 300 does not
  // fit in one byte, so a round trip through too narrow a type would change it.
  enum class level: short
  {
    low = 1,
    high = 300
  };

  struct money
  {
    long long cents = 0;

    friend bool
    operator== (money x, money y) {return x.cents == y.cents;}
  };

  // Persisting fills in the id, which starts at 0; the tests then load by it. The defaults must
  // satisfy the table's constraints, because several tests set one or two members and persist the
  // rest as they are.
  struct event
  {
    long long id = 0;
    instant at;
    instant_us far;
    vesk::date day;
    vesk::time_of_day clock;
    vesk::uuid key;
    vesk::decimal amount;
    // Both backends check this column as JSON and it is NOT NULL, so the default has to be a valid
    // document.
    vesk::json doc {"{}"};
    colour hue = colour::red;
    level rank = level::low;
    money price;
    // An optional member gets a column that accepts NULL; the plain members above get NOT NULL.
    std::optional<vesk::date> due;
    std::optional<vesk::json> extra;
  };

  // The pointer only selects the overload by its type and is not read. With as_text the hue is
  // stored by its name from enum_names, while rank, without it, is stored as its number.
  constexpr auto
  vesk_mapping (const event*)
  {
    return m::table<event> ("event",
      m::id (&event::id, "id"),
      m::column (&event::at, "at"),
      m::column (&event::far, "far"),
      m::column (&event::day, "day"),
      m::column (&event::clock, "clock"),
      m::column (&event::key, "key"),
      m::column (&event::amount, "amount"),
      m::column (&event::doc, "doc"),
      m::column (&event::hue, "hue").as_text (),
      m::column (&event::rank, "rank"),
      m::column (&event::price, "price"),
      m::column (&event::due, "due"),
      m::column (&event::extra, "extra"));
  }
}

namespace vesk
{
  // Holds the text stored for each colour. A value without an entry here cannot be persisted, so a
  // new enumerator needs its pair as well.
  template <>
  struct enum_names<diary::colour>
  {
    static constexpr std::pair<diary::colour, const char*> names[] = {
      {diary::colour::red, "red"},
      {diary::colour::green, "green"},
      {diary::colour::blue, "blue"}};
  };

  // Stores money as its count of cents. The stored_type also decides the column: long long gives
  // BIGINT on PostgreSQL and INTEGER on SQLite.
  template <>
  struct value_mapping<diary::money>
  {
    typedef long long stored_type;

    static long long
    to_stored (const diary::money& m) {return m.cents;}

    static diary::money
    from_stored (long long c) {return diary::money {c};}
  };
}

namespace
{
  namespace m = vesk::mapping;
  using namespace vesk_mapping_test;
  using namespace diary;
  using std::chrono::microseconds;
  using std::chrono::nanoseconds;

  typedef VESK_MAPPING_SUITE_DATABASE database_type;
  typedef m::traits_of<database_type>::type traits;
  typedef m::details::ddl<event, traits> event_ddl;

  bool
  on_pgsql () {return traits::id == vesk::id_pgsql;}

  instant_us
  us (long long v) {return instant_us (microseconds (v));}

  vesk::uuid
  uuid_of (const char* s) {return vesk::uuid::parse (s).value ();}

  // Each test opens its own database and creates the table in SetUp, so the ids it sees start at 1
  // and follow the order of insertion. The conditions test relies on that.
  class values: public ::testing::TestWithParam<options>
  {
  protected:
    void
    SetUp () override
    {
      backend& b (current_backend ());
      std::string why (b.unavailable ());
      if (!why.empty ())
      {
        // FAIL and GTEST_SKIP both return from SetUp, and GoogleTest then leaves out the test's
        // body, which would otherwise use a null db.
        if (b.unavailable_is_failure ())
          FAIL () << why;
        GTEST_SKIP () << why;
      }

      db = open_as<database_type> (b, dir.path (), GetParam ());
      vesk::transaction t (db->begin ());
      db->execute (event_ddl::create_table ());
      t.commit ();
    }

    // e persisted, then loaded in a transaction of its own.
    event
    round_trip (const event& e)
    {
      // A copy, because persist writes the new id into the object and e is const; the load below
      // needs that id.
      event x (e);
      {
        vesk::transaction t (db->begin ());
        m::persist (*db, x);
        t.commit ();
      }
      vesk::transaction t (db->begin ());
      std::shared_ptr<event> r (m::load<event> (*db, x.id));
      t.commit ();
      return *r;
    }

    // Returns the ids in the order the query yields them. A caller that expects more than one id
    // must pass an ORDER BY, since the database promises no order without it.
    std::vector<long long>
    ids (const vesk::query_base& q)
    {
      vesk::transaction t (db->begin ());
      std::vector<long long> r;
      for (const auto& e: m::query<event> (*db, q))
        r.push_back (e->id);
      t.commit ();
      return r;
    }

    temp_dir dir;

    // Declared after dir, so it is destroyed first and the database closes before its directory
    // object goes.
    std::unique_ptr<database_type> db;
  };

  INSTANTIATE_TEST_SUITE_P (
    variants, values, ::testing::ValuesIn (current_backend ().variants ()),
    [] (const ::testing::TestParamInfo<options>& i) {return i.param.name;});

  TEST_P (values, creation_writes_each_types_column)
  {
    std::string t (event_ddl::create_table ());
    const char* pgsql[] = {
      "\"at\" TIMESTAMPTZ NOT NULL", "\"far\" TIMESTAMPTZ NOT NULL",
      "\"day\" DATE NOT NULL", "\"clock\" TIME NOT NULL",
      "\"key\" UUID NOT NULL", "\"amount\" NUMERIC NOT NULL",
      "\"doc\" JSONB NOT NULL", "\"hue\" TEXT NOT NULL",
      "\"rank\" SMALLINT NOT NULL", "\"price\" BIGINT NOT NULL",
      "\"due\" DATE NULL", "\"extra\" JSONB NULL"};
    // SQLite has no date or time types, so instants, days and times are integers here, and JSON is
    // text with a CHECK.
    const char* sqlite[] = {
      "\"at\" INTEGER NOT NULL", "\"far\" INTEGER NOT NULL",
      "\"day\" INTEGER NOT NULL", "\"clock\" INTEGER NOT NULL",
      "\"key\" BLOB NOT NULL", "\"amount\" TEXT NOT NULL",
      "\"doc\" TEXT NOT NULL CHECK (\"doc\" IS NULL OR json_valid (\"doc\"))",
      "\"hue\" TEXT NOT NULL", "\"rank\" INTEGER NOT NULL",
      "\"price\" INTEGER NOT NULL", "\"due\" INTEGER NULL",
      ("\"extra\" TEXT NULL "
       "CHECK (\"extra\" IS NULL OR json_valid (\"extra\"))")};
    // Both lists must have the same number of entries: the conditional yields an array to loop
    // over only if the two array types are equal.
    for (const char* c: on_pgsql () ? pgsql : sqlite)
      EXPECT_NE (t.find (c), std::string::npos) << c << " in\n" << t;

    // The database checks the JSON.
    vesk::transaction tr (db->begin ());
    event e;
    e.doc = vesk::json ("{\"unclosed\": ");
    EXPECT_ANY_THROW (m::persist (*db, e));
  }

  TEST_P (values, each_value_reads_back_as_written_at_its_limits)
  {
    struct row
    {
      const char* name;
      event e;
    };
    std::vector<row> rows;
    // The reference is good only until the next add, which may reallocate the vector; hence a
    // block of its own for each row.
    auto add = [&rows] (const char* n) -> event&
    {
      rows.push_back (row {n, event ()});
      return rows.back ().e;
    };

    add ("defaults");
    {
      event& e (add ("before the epochs"));
      // One microsecond before 1970. The day below is also the last one before 1970, so it is
      // negative counted from there and from PostgreSQL's own epoch, 2000-01-01.
      e.at = instant (nanoseconds (-1000));
      e.far = us (-1);
      e.day = vesk::date (1969, 12, 31);
      e.clock = vesk::time_of_day (23, 59, 59, 999999);
      e.key = uuid_of ("ffffffff-ffff-ffff-ffff-ffffffffffff");
      e.amount = vesk::decimal ("-0.0001");
      e.hue = colour::blue;
      e.rank = level::high;
      e.price = money {-1};
      e.due = vesk::date (2000, 1, 1);
      e.extra = vesk::json ("[1, 2, 3]");
    }
    {
      event& e (add ("far past"));
      // 2^33 seconds is about 272 years, or 8.59e18 nanoseconds, still inside the 9.22e18 that 64
      // bits hold.
      e.at = instant (std::chrono::duration_cast<nanoseconds> (
        std::chrono::seconds (-(1LL << 33)))); // 1697
      e.far = us (-62135596800000000LL);       // 0001-01-01 00:00 UTC
      // Year 0 is 1 BC in this numbering, so -4713 is 4714 BC.
      e.day = vesk::date (-4713, 11, 24);      // PostgreSQL's first day
      // PostgreSQL's TIME accepts 24:00:00 and keeps it apart from 00:00:00.
      e.clock = vesk::time_of_day (24, 0, 0);
      e.key = uuid_of ("00000000-0000-0000-0000-000000000001");
      // 38 digits, more than a double or a 64-bit integer can carry exactly.
      e.amount = vesk::decimal ("12345678901234567890.123456789012345678");
      // The lowest long long, written as a subtraction because 9223372036854775808 is no valid
      // long long literal.
      e.price = money {-9223372036854775807LL - 1};
      e.doc = vesk::json ("\"text\"");
    }
    {
      event& e (add ("far future"));
      // The largest nanosecond count, 9223372036854775807, cut to whole microseconds so that it
      // can come back equal.
      e.at = instant (nanoseconds (9223372036854775000LL)); // 2262
      e.far = us (253402300799999999LL);       // 9999-12-31 23:59:59.999999
      e.day = vesk::date (5874897, 12, 31);    // PostgreSQL's last day
      e.clock = vesk::time_of_day (0, 0, 0, 1);
      e.key = uuid_of ("01234567-89AB-CDEF-0123-456789abcdef");
      // PostgreSQL keeps NUMERIC in groups of four digits without trailing zero groups: this is
      // the single group 1, and the other zeros must be restored from its weight and scale.
      e.amount = vesk::decimal ("100000000.00000000");
      e.price = money {9223372036854775807LL};
      // JSON's null is a document, not SQL's NULL, so the NOT NULL column takes it.
      e.doc = vesk::json ("null");
    }
    {
      event& e (add ("scales and groups"));
      e.at = instant (nanoseconds (946684800123456000LL)); // 2000-01-01
      e.amount = vesk::decimal ("0.10");
      e.hue = colour::green;
      e.due = vesk::date (2024, 2, 29);
      e.extra = vesk::json ("{\"a\": {\"b\": [true, null]}}");
    }
    {
      event& e (add ("zero with a scale"));
      // NUMERIC has no negative zero, so the texts match only if the sign is dropped while the
      // five decimals stay.
      e.amount = vesk::decimal ("-0.00000");
      e.far = us (0);
    }

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.name);
      event x (round_trip (r.e));
      EXPECT_EQ (x.at, r.e.at);
      EXPECT_EQ (x.far, r.e.far);
      EXPECT_EQ (x.day.str (), r.e.day.str ());
      EXPECT_EQ (x.clock.str (), r.e.clock.str ());
      EXPECT_EQ (x.key.str (), r.e.key.str ());
      EXPECT_EQ (x.amount.str (), r.e.amount.str ());
      // JSONB prints documents in its own spacing; those above already have one space after each
      // colon and comma.
      EXPECT_EQ (x.doc, r.e.doc);
      EXPECT_EQ (x.hue, r.e.hue);
      EXPECT_EQ (x.rank, r.e.rank);
      EXPECT_EQ (x.price.cents, r.e.price.cents);
      EXPECT_EQ (x.due, r.e.due);
      EXPECT_EQ (x.extra, r.e.extra);
    }
  }

  TEST_P (values, an_instant_keeps_whole_microseconds)
  {
    event e;
    e.at = instant (nanoseconds (1700000000123456789LL));
    EXPECT_EQ (round_trip (e).at,
               instant (nanoseconds (1700000000123456000LL)));

    // Rounded down, before the epoch too.
    e.at = instant (nanoseconds (-1));
    // Cutting toward zero would give 0 here instead of -1000.
    EXPECT_EQ (round_trip (e).at, instant (nanoseconds (-1000)));
  }

  TEST_P (values, a_count_beyond_the_members_range_is_refused)
  {
    // 2264: past the end of a nanosecond time point (2262-04-11).
    vesk::transaction t (db->begin ());
    event e;
    e.far = us (9300000000000000LL);
    m::persist (*db, e);
    // The value is 9.3e18 nanoseconds, too large to build as an instant in C++, so SQL copies it
    // from the wider member's column.
    db->execute ("UPDATE \"event\" SET \"at\" = \"far\"");
    EXPECT_THROW (m::load<event> (*db, e.id), std::out_of_range);

    if (on_pgsql ())
    {
      // The at column gets an ordinary date again, so that only the infinity in far can cause the
      // exception.
      db->execute ("UPDATE \"event\" SET \"far\" = 'infinity', "
                   "\"at\" = '2000-01-01'");
      EXPECT_THROW (m::load<event> (*db, e.id), std::out_of_range);
    }
  }

  TEST_P (values, an_enumeration_without_a_name_is_refused)
  {
    vesk::transaction t (db->begin ());
    event e;
    // The cast is well defined, as the enumeration's underlying type is int, but 7 has no entry in
    // enum_names.
    e.hue = static_cast<colour> (7);
    EXPECT_THROW (m::persist (*db, e), std::invalid_argument);
  }

  TEST_P (values, conditions_and_order_compare_the_values)
  {
    // The rows get ids 1, 2 and 3 in this order, which differs from their order by instant, day or
    // key, so a lost ORDER BY can show.
    struct
    {
      long long at;
      vesk::date day;
      const char* key;
      colour hue;
      long long cents;
      vesk::time_of_day clock;
    } data[] = {
      {3000, vesk::date (2024, 3, 1), "00000000-0000-0000-0000-00000000000c",
       colour::green, 250, vesk::time_of_day (12, 0, 0)},
      {-5, vesk::date (1969, 7, 20), "00000000-0000-0000-0000-00000000000a",
       colour::red, 100, vesk::time_of_day (0, 0, 0)},
      {1000, vesk::date (2000, 1, 1), "00000000-0000-0000-0000-00000000000b",
       colour::green, 99, vesk::time_of_day (23, 0, 0, 5)}};
    {
      vesk::transaction t (db->begin ());
      for (const auto& x: data)
      {
        event e;
        e.at = instant (microseconds (x.at));
        e.day = x.day;
        e.key = uuid_of (x.key);
        e.hue = x.hue;
        e.price = money {x.cents};
        e.clock = x.clock;
        // The same cents with two decimals: 99 becomes 0.99.
        e.amount = vesk::decimal::from_unscaled (x.cents, 2);
        m::persist (*db, e);
      }
      t.commit ();
    }

    // Row 3 lies exactly at 1000 and is left out by the strict comparison; only -5 is below.
    EXPECT_EQ (ids (m::q<&event::at> < instant (microseconds (1000))),
               std::vector<long long> {2});
    vesk::query_base recent (m::q<&event::day> >= vesk::date (2000, 1, 1));
    recent += "ORDER BY";
    recent += vesk::query_base (&m::q<&event::day>);
    EXPECT_EQ (ids (recent), (std::vector<long long> {3, 1}));
    // The capital B matches the row written with a small b, because both are parsed to the same
    // UUID.
    EXPECT_EQ (ids (m::q<&event::key> ==
                    uuid_of ("00000000-0000-0000-0000-00000000000B")),
               std::vector<long long> {3});
    // Rows 1 and 3 are green, with 250 and 99 cents. Compared as text, 99 would exceed 100 and row
    // 3 would match too.
    EXPECT_EQ (ids (m::q<&event::hue> == colour::green &&
                    m::q<&event::price> > money {100}),
               std::vector<long long> {1});
    EXPECT_EQ (ids (m::q<&event::clock> > vesk::time_of_day (12, 0, 0)),
               std::vector<long long> {3});
    EXPECT_EQ (ids (m::q<&event::amount> == vesk::decimal ("0.99")),
               std::vector<long long> {3});

    vesk::query_base order ("ORDER BY");
    order += vesk::query_base (&m::q<&event::at>);
    EXPECT_EQ (ids (order), (std::vector<long long> {2, 3, 1}));
    vesk::query_base by_key ("ORDER BY");
    by_key += vesk::query_base (&m::q<&event::key>);
    EXPECT_EQ (ids (by_key), (std::vector<long long> {2, 3, 1}));
  }
}
