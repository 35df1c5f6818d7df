// The value types of <vesk/types.hpp>: the calendar at its edges, the
// canonical texts each type prints and the texts it refuses, and their
// canonical kinds in query conditions.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <vesk/query.hpp>
#include <vesk/types.hpp>

namespace
{
  // Day 0 is 1970-01-01, so the day before it is -1. A row is checked in both directions, from the
  // calendar fields to the day count and back, and then through its text.
  TEST (date, counts_days_of_the_proleptic_calendar)
  {
    struct
    {
      int y;
      unsigned m, d;
      std::int32_t days;
      // Years are padded to four digits here. A negative year keeps its minus, and the one year
      // longer than four digits carries a plus, which parse must accept again.
      const char* text;
    } rows[] = {
      {1970, 1, 1, 0, "1970-01-01"},
      {1969, 12, 31, -1, "1969-12-31"},
      {2000, 1, 1, 10957, "2000-01-01"},
      {2000, 2, 29, 11016, "2000-02-29"},
      {1900, 3, 1, -25508, "1900-03-01"},
      {1, 1, 1, -719162, "0001-01-01"},
      {0, 12, 31, -719163, "0000-12-31"},
      {-4713, 11, 24, -2440588, "-4713-11-24"},
      {9999, 12, 31, 2932896, "9999-12-31"},
      {5874897, 12, 31, 2145042905, "+5874897-12-31"},
    };
    for (const auto& r: rows)
    {
      SCOPED_TRACE (r.text);
      vesk::date d (r.y, r.m, r.d);
      EXPECT_EQ (d.days (), r.days);
      // This starts from the row's day count and not from d, so that a mistake in the constructor
      // cannot cancel out a matching one in ymd.
      vesk::date::year_month_day x (vesk::date (r.days).ymd ());
      EXPECT_EQ (x.year, r.y);
      EXPECT_EQ (x.month, r.m);
      EXPECT_EQ (x.day, r.d);
      EXPECT_EQ (d.str (), r.text);
      EXPECT_EQ (vesk::date::parse (r.text), d);
    }

    // 1900 is divisible by 100 but not by 400 and so has no February 29; 2400 is divisible by 400
    // and has one.
    EXPECT_FALSE (vesk::date::valid (1900, 2, 29));
    EXPECT_TRUE (vesk::date::valid (2400, 2, 29));
    EXPECT_THROW (vesk::date (2023, 2, 29), std::invalid_argument);
    EXPECT_THROW (vesk::date (2023, 13, 1), std::invalid_argument);
    // In order: empty, a month of one digit, a day that does not exist, trailing text, a year of
    // three digits and the wrong separator.
    for (const char* bad: {"", "2023-2-01", "2023-02-30", "2023-02-01x",
                           "123-01-01", "2023/02/01"})
    {
      SCOPED_TRACE (bad);
      EXPECT_EQ (vesk::date::parse (bad), std::nullopt);
    }
  }

  TEST (time_of_day, prints_and_parses_to_the_microsecond)
  {
    struct
    {
      // Microseconds since midnight. 12:34:56.5 is 45296 seconds and a half, hence 45296500000.
      std::int64_t us;
      const char* text;
    } rows[] = {{0, "00:00:00"},
                {1, "00:00:00.000001"},
                {86399999999LL, "23:59:59.999999"},
                {86400000000LL, "24:00:00"},
                {45296500000LL, "12:34:56.500000"}};
    for (const auto& r: rows)
    {
      // A fraction is printed with six digits or, when it is zero, not at all.
      SCOPED_TRACE (r.text);
      EXPECT_EQ (vesk::time_of_day (r.us).str (), r.text);
      EXPECT_EQ (vesk::time_of_day::parse (r.text),
                 vesk::time_of_day (r.us));
    }
    // A short fraction is scaled up: .5 means 500000 microseconds, not 5.
    EXPECT_EQ (vesk::time_of_day::parse ("12:34:56.5"),
               vesk::time_of_day (12, 34, 56, 500000));
    // The range includes its upper end: 86400000000 is 24:00:00, and one microsecond more throws.
    EXPECT_THROW (vesk::time_of_day (86400000001LL), std::invalid_argument);
    EXPECT_THROW (vesk::time_of_day (-1), std::invalid_argument);
    EXPECT_THROW (vesk::time_of_day (1, 60, 0), std::invalid_argument);
    for (const char* bad: {"24:00:01", "1:00:00", "12:60:00", "12:00:00.",
                           "12:00:00.1234567", "12:00"})
    {
      SCOPED_TRACE (bad);
      EXPECT_EQ (vesk::time_of_day::parse (bad), std::nullopt);
    }
  }

  TEST (uuid, prints_lower_case_and_parses_either)
  {
    std::optional<vesk::uuid> u (
      vesk::uuid::parse ("0123ABCD-ef45-6789-0aBc-DEF012345678"));
    // An assertion, because the lines below dereference u.
    ASSERT_TRUE (u);
    EXPECT_EQ (u->str (), "0123abcd-ef45-6789-0abc-def012345678");
    // The bytes follow the order of the text: the first pair of digits is byte 0, the last pair
    // byte 15.
    EXPECT_EQ (u->bytes ()[0], 0x01);
    EXPECT_EQ (u->bytes ()[15], 0x78);
    EXPECT_EQ (vesk::uuid ().str (), "00000000-0000-0000-0000-000000000000");
    EXPECT_LT (vesk::uuid (), *u);
    // The second text has the full 36 characters but lacks a hyphen, so checking the length alone
    // would not refuse it.
    for (const char* bad: {"", "0123abcd-ef45-6789-0abc-def01234567",
                           "0123abcdef45-6789-0abc-def0123456789",
                           "0123abcd-ef45-6789-0abc-def01234567g",
                           "{0123abcd-ef45-6789-0abc-def012345678}"})
    {
      SCOPED_TRACE (bad);
      EXPECT_EQ (vesk::uuid::parse (bad), std::nullopt);
    }
  }

  TEST (decimal, keeps_digits_and_scale_exactly)
  {
    struct
    {
      const char* in;
      const char* text;
      // Digits after the point, trailing zeros included: "7.50" has scale 2.
      std::size_t scale;
      // Zero is not negative even when written with a minus, so "-0.00" prints as "0.00".
      bool negative;
    } rows[] = {{"0", "0", 0, false},
                {"-0.00", "0.00", 2, false},
                {"+007.50", "7.50", 2, false},
                {".5", "0.5", 1, false},
                {"5.", "5", 0, false},
                {"-0.0001", "-0.0001", 4, true},
                {"12345678901234567890.123456789012345678",
                 "12345678901234567890.123456789012345678", 18, false}};
    for (const auto& r: rows)
    {
      SCOPED_TRACE (r.in);
      vesk::decimal d (r.in);
      EXPECT_EQ (d.str (), r.text);
      EXPECT_EQ (d.scale (), r.scale);
      EXPECT_EQ (d.negative (), r.negative);
    }
    // Equality takes the scale into account, although the two are numerically equal.
    EXPECT_NE (vesk::decimal ("1.10"), vesk::decimal ("1.1"));
    // The scale says how many digits stand after the point. 5 with scale 3 has too few digits and
    // is filled with zeros to 0.005.
    EXPECT_EQ (vesk::decimal::from_unscaled (-1250, 2).str (), "-12.50");
    EXPECT_EQ (vesk::decimal::from_unscaled (5, 3).str (), "0.005");
    // The smallest 64-bit value has no positive counterpart, so simply negating it would overflow.
    // It is written as a subtraction because 9223372036854775808 does not fit a long long literal.
    EXPECT_EQ (vesk::decimal::from_unscaled (-9223372036854775807LL - 1, 0)
                 .str (),
               "-9223372036854775808");
    for (const char* bad: {"", "-", ".", "1e5", "1,5", "0x10", " 1", "NaN"})
    {
      // parse reports a bad text as an empty optional, the constructor by throwing.
      SCOPED_TRACE (bad);
      EXPECT_EQ (vesk::decimal::parse (bad), std::nullopt);
      EXPECT_THROW (vesk::decimal {bad}, std::invalid_argument);
    }
  }

  // v converted by its query column's traits, whose kind is kind, into
  // a value of value_kind and back.
  template <class T>
  T
  through_column (const T& v, vesk::column_value::kind_type kind,
                  vesk::column_value::kind_type value_kind)
  {
    // Being constexpr, this also checks that a column can be built at compile time.
    constexpr vesk::query_column<T> c ("t", "c");
    EXPECT_EQ (c.type, kind);
    vesk::column_value x {};
    c.to_value (&v, x);
    EXPECT_EQ (x.kind, value_kind);
    T r;
    c.from_value (x, &r);
    return r;
  }

  template <class T>
  T
  through_column (const T& v, vesk::column_value::kind_type kind)
  {
    // For a value that is not null, the column's kind and the value's kind are the same.
    return through_column (v, kind, kind);
  }

  TEST (value_types, convert_through_their_canonical_kinds)
  {
    using namespace std::chrono;
    typedef time_point<system_clock, seconds> instant_s;
    EXPECT_EQ (through_column (instant_s (seconds (-5)),
                               vesk::column_value::timestamp),
               instant_s (seconds (-5)));
    // One nanosecond before the epoch comes back as one microsecond before it: the conversion
    // rounds down, where truncation towards zero would give 0.
    system_clock::time_point t (nanoseconds (-1));
    EXPECT_EQ (through_column (t, vesk::column_value::timestamp),
               system_clock::time_point (nanoseconds (-1000)));

    vesk::date d (2024, 2, 29);
    EXPECT_EQ (through_column (d, vesk::column_value::date), d);
    vesk::time_of_day h (23, 59, 59, 1);
    EXPECT_EQ (through_column (h, vesk::column_value::time), h);
    vesk::uuid u (*vesk::uuid::parse ("0123abcd-ef45-6789-0abc-def012345678"));
    EXPECT_EQ (through_column (u, vesk::column_value::uuid), u);
    // The trailing zero must survive the round trip, since decimals of different scale are
    // unequal.
    vesk::decimal x ("-12.340");
    EXPECT_EQ (through_column (x, vesk::column_value::decimal), x);
    vesk::json j ("{\"a\": [1]}");
    EXPECT_EQ (through_column (j, vesk::column_value::json), j);
    // An empty optional leaves the column's kind at date, while the value itself becomes
    // null_value.
    EXPECT_EQ (through_column (std::optional<vesk::date> (),
                               vesk::column_value::date,
                               vesk::column_value::null_value),
               std::nullopt);
  }
}
