// The value types that columns hold beside numbers, text and bytes, which
// C++17 has no standard type for: a calendar date, a time of day, a UUID,
// an exact decimal number and a JSON document. Each is a small value class
// without dependencies, printed and parsed in its canonical text form:
//
//   vesk::date d (2024, 2, 29);              // d.str () == "2024-02-29"
//   vesk::uuid u (vesk::uuid::parse ("0f0e...").value ());
//   vesk::decimal price ("12.50");           // scale 2, exactly
//
// They live in the core, beside vesk::column_traits (<vesk/query.hpp>),
// because a query condition compares a column with such a value on every
// backend: the canonical kinds of vesk::column_value carry them. Instants
// are std::chrono::system_clock time points and need no type of their own.
//
// The values are plain data: copy them freely, any thread may use a value
// that no other thread writes.
#ifndef VESK_TYPES_HPP
#define VESK_TYPES_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vesk
{
  namespace details
  {
    // Days since 1970-01-01 of a date of the proleptic Gregorian calendar
    // (year 0 is 1 BC), and back: the era-based algorithms, exact for every
    // 32-bit day count.
    constexpr std::int64_t
    days_from_civil (std::int64_t y, unsigned m, unsigned d) noexcept
    {
      y -= m <= 2;
      const std::int64_t era ((y >= 0 ? y : y - 399) / 400);
      const std::int64_t yoe (y - era * 400);
      const std::int64_t doy ((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1);
      const std::int64_t doe (yoe * 365 + yoe / 4 - yoe / 100 + doy);
      return era * 146097 + doe - 719468;
    }

    constexpr bool
    leap_year (std::int64_t y) noexcept
    {
      return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
    }

    constexpr unsigned
    days_in_month (std::int64_t y, unsigned m) noexcept
    {
      return m == 2 ? (leap_year (y) ? 29 : 28)
                    : (m == 4 || m == 6 || m == 9 || m == 11 ? 30 : 31);
    }

    // The digits of v, at least width of them (zeros before).
    inline void
    append_number (std::string& s, std::uint64_t v, std::size_t width)
    {
      char b[24];
      std::size_t n (0);
      do
      {
        b[n++] = static_cast<char> ('0' + v % 10);
        v /= 10;
      } while (v != 0);
      for (; n < width; ++n)
        b[n] = '0';
      while (n != 0)
        s += b[--n];
    }

    // The comparisons of a value type T ordered as its integer key ().
    template <class T>
    struct ordered
    {
      friend constexpr bool
      operator== (const T& x, const T& y) noexcept
      {
        return x.key () == y.key ();
      }

      friend constexpr bool
      operator!= (const T& x, const T& y) noexcept
      {
        return x.key () != y.key ();
      }

      friend constexpr bool
      operator< (const T& x, const T& y) noexcept
      {
        return x.key () < y.key ();
      }

      friend constexpr bool
      operator> (const T& x, const T& y) noexcept
      {
        return x.key () > y.key ();
      }

      friend constexpr bool
      operator<= (const T& x, const T& y) noexcept
      {
        return x.key () <= y.key ();
      }

      friend constexpr bool
      operator>= (const T& x, const T& y) noexcept
      {
        return x.key () >= y.key ();
      }
    };

    // Reads an optional sign at the start of s (i: past it); true for -.
    inline bool
    read_sign (std::string_view s, std::size_t& i)
    {
      i = !s.empty () && (s[0] == '-' || s[0] == '+') ? 1 : 0;
      return i == 1 && s[0] == '-';
    }

    // Reads exactly n digits of s from i on.
    inline bool
    read_digits (std::string_view s, std::size_t& i, std::size_t n,
                 std::uint64_t& v)
    {
      v = 0;
      for (std::size_t e (i + n); i != e; ++i)
      {
        if (i >= s.size () || s[i] < '0' || s[i] > '9')
          return false;
        v = v * 10 + static_cast<unsigned> (s[i] - '0');
      }
      return true;
    }
  }

  // The customisation point for a type of the application: a
  // specialisation of value_mapping<T> maps T onto a type that every
  // backend stores (an integer, bool, float or double, std::string,
  // std::vector<unsigned char>, an instant or a value type of this header),
  // for the mapping layer's columns and for query conditions alike:
  //
  //   template <>
  //   struct vesk::value_mapping<money>
  //   {
  //     typedef long long stored_type;    // integer cents
  //     static long long to_stored (const money& m) {return m.cents;}
  //     static money from_stored (long long c) {return money {c};}
  //   };
  //
  // Undefined for every other type. An enumeration with a value_mapping is
  // stored as its mapping says instead of as its underlying integer:
  // enum_as_text below stores it as its names.
  template <class T, class Enable = void>
  struct value_mapping;

  namespace details
  {
    template <class T, class = void>
    struct has_value_mapping: std::false_type
    {
    };

    template <class T>
    struct has_value_mapping<
      T, std::void_t<typename value_mapping<T>::stored_type>>
        : std::true_type
    {
    };
  }

  // The names of an enumeration's values, for storing it as text: the
  // application specialises it with a table of every value it stores
  //
  //   template <>
  //   struct vesk::enum_names<colour>
  //   {
  //     static constexpr std::pair<colour, const char*> names[] = {
  //       {colour::red, "red"}, {colour::green, "green"}};
  //   };
  //
  // and a column declares .as_text () to be stored so, or the enumeration
  // is text everywhere through value_mapping<colour>: enum_as_text<colour>.
  template <class E>
  struct enum_names;

  // The conversions between E and the names of enum_names<E>: a value
  // without a name, or a name of no value, is std::invalid_argument.
  template <class E>
  struct enum_as_text
  {
    typedef std::string stored_type;

    static const char*
    name (E e)
    {
      for (const auto& n: enum_names<E>::names)
        if (n.first == e)
          return n.second;
      throw std::invalid_argument ("enumeration value without a name");
    }

    static E
    value (std::string_view s)
    {
      for (const auto& n: enum_names<E>::names)
        if (s == n.second)
          return n.first;
      throw std::invalid_argument ("no enumeration value is named " +
                                   std::string (s));
    }

    static std::string
    to_stored (E e) {return name (e);}

    static E
    from_stored (const std::string& s) {return value (s);}
  };

  // The value of a column of enumeration E declared .as_text (), as a
  // query condition compares it: made from an E.
  template <class E>
  struct text_enum
  {
    text_enum () = default;
    constexpr text_enum (E v) noexcept: value (v) {}

    E value {};
  };

  // A calendar date: a count of days since 1970-01-01 (negative before),
  // proleptic Gregorian. Ordered as its day count.
  class date: public details::ordered<date>
  {
  public:
    struct year_month_day
    {
      int year;       // 0 is 1 BC, -1 is 2 BC...
      unsigned month; // 1 to 12
      unsigned day;   // 1 to 31
    };

    // 1970-01-01.
    constexpr date () noexcept = default;

    constexpr explicit date (std::int32_t days_since_epoch) noexcept
        : days_ (days_since_epoch)
    {
    }

    // The date of a valid year, month and day (valid () says which are);
    // std::invalid_argument otherwise.
    constexpr date (int year, unsigned month, unsigned day)
        : days_ (valid (year, month, day)
                   ? static_cast<std::int32_t> (
                       details::days_from_civil (year, month, day))
                   : throw std::invalid_argument ("invalid date"))
    {
    }

    static constexpr bool
    valid (int year, unsigned month, unsigned day) noexcept
    {
      return year >= -5877000 && year <= 5877000 && month >= 1 &&
             month <= 12 && day >= 1 &&
             day <= details::days_in_month (year, month);
    }

    constexpr std::int32_t
    days () const noexcept {return days_;}

    constexpr year_month_day
    ymd () const noexcept
    {
      const std::int64_t z (std::int64_t (days_) + 719468);
      const std::int64_t era ((z >= 0 ? z : z - 146096) / 146097);
      const std::int64_t doe (z - era * 146097);
      const std::int64_t yoe (
        (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365);
      const std::int64_t doy (doe - (365 * yoe + yoe / 4 - yoe / 100));
      const std::int64_t mp ((5 * doy + 2) / 153);
      const unsigned d (static_cast<unsigned> (doy - (153 * mp + 2) / 5 + 1));
      const unsigned m (static_cast<unsigned> (mp < 10 ? mp + 3 : mp - 9));
      return year_month_day {static_cast<int> (yoe + era * 400 + (m <= 2)),
                             m, d};
    }

    // YYYY-MM-DD; a year before 0 or after 9999 with its sign and as many
    // digits as it needs (-0044-03-15, +12345-01-01).
    std::string
    str () const
    {
      year_month_day x (ymd ());
      std::string s;
      if (x.year < 0)
        s += '-';
      else if (x.year > 9999)
        s += '+';
      details::append_number (
        s, static_cast<std::uint64_t> (x.year < 0 ? -std::int64_t (x.year)
                                                  : x.year), 4);
      s += '-';
      details::append_number (s, x.month, 2);
      s += '-';
      details::append_number (s, x.day, 2);
      return s;
    }

    // The date that str () writes (four-digit years need no sign); none
    // for any other text.
    static std::optional<date>
    parse (std::string_view s)
    {
      std::size_t i (0);
      bool negative (details::read_sign (s, i));
      std::size_t dash (s.find ('-', i));
      if (dash == std::string_view::npos || dash - i < 4 || dash - i > 7)
        return std::nullopt;
      std::uint64_t y, m, d;
      if (!details::read_digits (s, i, dash - i, y) || s[i++] != '-' ||
          !details::read_digits (s, i, 2, m) || i >= s.size () ||
          s[i++] != '-' || !details::read_digits (s, i, 2, d) ||
          i != s.size ())
        return std::nullopt;
      int year (negative ? -static_cast<int> (y) : static_cast<int> (y));
      if (!valid (year, static_cast<unsigned> (m), static_cast<unsigned> (d)))
        return std::nullopt;
      return date (year, static_cast<unsigned> (m), static_cast<unsigned> (d));
    }

    // What orders dates: days ().
    constexpr std::int64_t
    key () const noexcept {return days_;}

  private:
    std::int32_t days_ = 0;
  };

  // A time of day without a zone: microseconds since midnight, from 0 to
  // 24:00:00 (86 400 000 000, the end of a day) inclusive.
  class time_of_day: public details::ordered<time_of_day>
  {
  public:
    static constexpr std::int64_t day = 86400000000LL;

    constexpr time_of_day () noexcept = default;

    // std::invalid_argument outside 0 to day.
    constexpr explicit time_of_day (std::int64_t microseconds)
        : us_ (microseconds >= 0 && microseconds <= day
                 ? microseconds
                 : throw std::invalid_argument ("invalid time of day"))
    {
    }

    constexpr time_of_day (unsigned hours, unsigned minutes, unsigned seconds,
                           std::uint32_t microseconds = 0)
        : time_of_day (minutes < 60 && seconds < 60 && microseconds < 1000000
                         ? ((std::int64_t (hours) * 60 + minutes) * 60 +
                            seconds) * 1000000 + microseconds
                         : -1)
    {
    }

    constexpr std::int64_t
    microseconds () const noexcept {return us_;}

    // HH:MM:SS, then .ffffff when the microseconds are not 0.
    std::string
    str () const
    {
      std::string s;
      std::uint64_t v (static_cast<std::uint64_t> (us_));
      details::append_number (s, v / 3600000000ULL, 2);
      s += ':';
      details::append_number (s, v / 60000000ULL % 60, 2);
      s += ':';
      details::append_number (s, v / 1000000ULL % 60, 2);
      if (v % 1000000 != 0)
      {
        s += '.';
        details::append_number (s, v % 1000000, 6);
      }
      return s;
    }

    // HH:MM:SS with an optional fraction of 1 to 6 digits.
    static std::optional<time_of_day>
    parse (std::string_view s)
    {
      std::size_t i (0);
      std::uint64_t h, m, sec, f (0);
      if (!details::read_digits (s, i, 2, h) || i >= s.size () ||
          s[i++] != ':' || !details::read_digits (s, i, 2, m) ||
          i >= s.size () || s[i++] != ':' ||
          !details::read_digits (s, i, 2, sec))
        return std::nullopt;
      if (i != s.size ())
      {
        std::size_t n (s.size () - i - 1);
        if (s[i++] != '.' || n == 0 || n > 6 ||
            !details::read_digits (s, i, n, f))
          return std::nullopt;
        for (; n != 6; ++n)
          f *= 10;
      }
      std::int64_t v (static_cast<std::int64_t> (
        ((h * 60 + m) * 60 + sec) * 1000000 + f));
      if (m > 59 || sec > 59 || v > day)
        return std::nullopt;
      return time_of_day (v);
    }

    // What orders times: microseconds ().
    constexpr std::int64_t
    key () const noexcept {return us_;}

  private:
    std::int64_t us_ = 0;
  };

  // A UUID: its 16 bytes in network order, all zero by default. Ordered
  // bytewise, as the databases order theirs.
  class uuid
  {
  public:
    typedef std::array<unsigned char, 16> bytes_type;

    constexpr uuid () noexcept = default;

    constexpr explicit uuid (const bytes_type& b) noexcept: bytes_ (b) {}

    constexpr const bytes_type&
    bytes () const noexcept {return bytes_;}

    // xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx in lower case.
    std::string
    str () const
    {
      static const char hex[] = "0123456789abcdef";
      std::string s;
      s.reserve (36);
      for (std::size_t i (0); i != 16; ++i)
      {
        if (i == 4 || i == 6 || i == 8 || i == 10)
          s += '-';
        s += hex[bytes_[i] >> 4];
        s += hex[bytes_[i] & 15];
      }
      return s;
    }

    // The canonical form, in either case; none for any other text.
    static std::optional<uuid>
    parse (std::string_view s)
    {
      if (s.size () != 36)
        return std::nullopt;
      bytes_type b {};
      std::size_t k (0);
      for (std::size_t i (0); i != 36; ++i)
      {
        char c (s[i]);
        if (i == 8 || i == 13 || i == 18 || i == 23)
        {
          if (c != '-')
            return std::nullopt;
          continue;
        }
        unsigned v;
        if (c >= '0' && c <= '9')
          v = static_cast<unsigned> (c - '0');
        else if (c >= 'a' && c <= 'f')
          v = static_cast<unsigned> (c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
          v = static_cast<unsigned> (c - 'A' + 10);
        else
          return std::nullopt;
        b[k / 2] = static_cast<unsigned char> (b[k / 2] << 4 | v);
        ++k;
      }
      return uuid (b);
    }

    friend bool
    operator== (const uuid& x, const uuid& y) noexcept
    {
      return x.bytes_ == y.bytes_;
    }

    friend bool
    operator!= (const uuid& x, const uuid& y) noexcept
    {
      return x.bytes_ != y.bytes_;
    }

    friend bool
    operator< (const uuid& x, const uuid& y) noexcept
    {
      return x.bytes_ < y.bytes_;
    }

  private:
    bytes_type bytes_ {};
  };

  // An exact decimal number: a sign, its digits and a scale (how many of
  // them follow the decimal point), kept as its canonical text
  // [-]digits[.digits]: no leading zeros before the point but one, the
  // scale's digits after it, no negative zero. No binary floating point is
  // involved anywhere: 0.10 stays 0.10, with scale 2. Equality is that of
  // the representation (1.10 and 1.1 differ); arithmetic is the
  // application's business.
  class decimal
  {
  public:
    // 0, scale 0.
    decimal (): text_ ("0") {}

    // The number written in text (as parse () reads it);
    // std::invalid_argument otherwise.
    explicit decimal (std::string_view text)
    {
      std::optional<decimal> d (parse (text));
      if (!d)
        throw std::invalid_argument ("invalid decimal");
      text_.swap (d->text_);
    }

    // unscaled / 10^scale: decimal::from_unscaled (1250, 2) is 12.50.
    static decimal
    from_unscaled (long long unscaled, unsigned scale)
    {
      std::uint64_t v (unscaled < 0 ? 0 - static_cast<std::uint64_t> (unscaled)
                                    : static_cast<std::uint64_t> (unscaled));
      std::string d;
      details::append_number (d, v, scale + 1);
      decimal r;
      r.text_.clear ();
      if (unscaled < 0)
        r.text_ += '-';
      r.text_.append (d, 0, d.size () - scale);
      if (scale != 0)
      {
        r.text_ += '.';
        r.text_.append (d, d.size () - scale, scale);
      }
      return r;
    }

    // An optional sign, digits, then optionally a point and digits (at
    // least one digit in all: "5", "-0.25", ".5", "5."); none for any
    // other text. Leading zeros are dropped, the digits after the point
    // kept as they are.
    static std::optional<decimal>
    parse (std::string_view s)
    {
      std::size_t i (0);
      bool negative (details::read_sign (s, i));
      std::size_t b (i);
      while (i != s.size () && s[i] >= '0' && s[i] <= '9')
        ++i;
      std::size_t e (i), f (i), fe (i);
      if (i != s.size () && s[i] == '.')
      {
        f = ++i;
        while (i != s.size () && s[i] >= '0' && s[i] <= '9')
          ++i;
        fe = i;
      }
      if (i != s.size () || (e == b && fe == f))
        return std::nullopt;

      while (b != e && s[b] == '0')
        ++b;
      bool zero (b == e);
      for (std::size_t k (f); zero && k != fe; ++k)
        zero = s[k] == '0';

      decimal r;
      r.text_.clear ();
      if (negative && !zero)
        r.text_ += '-';
      if (b == e)
        r.text_ += '0';
      else
        r.text_.append (s.data () + b, e - b);
      if (fe != f)
      {
        r.text_ += '.';
        r.text_.append (s.data () + f, fe - f);
      }
      return r;
    }

    // The canonical text.
    const std::string&
    str () const noexcept {return text_;}

    bool
    negative () const noexcept {return text_[0] == '-';}

    // The number of digits after the point.
    std::size_t
    scale () const noexcept
    {
      std::size_t p (text_.find ('.'));
      return p == std::string::npos ? 0 : text_.size () - p - 1;
    }

    friend bool
    operator== (const decimal& x, const decimal& y) noexcept
    {
      return x.text_ == y.text_;
    }

    friend bool
    operator!= (const decimal& x, const decimal& y) noexcept
    {
      return x.text_ != y.text_;
    }

  private:
    std::string text_;
  };

  // A JSON document as its text, which the database checks on write
  // (PostgreSQL's jsonb stores it in a normal form of its own: reading it
  // back gives that form, keys sorted and spaces normalised).
  struct json
  {
    json () = default;

    explicit json (std::string t): text (std::move (t)) {}

    std::string text;

    friend bool
    operator== (const json& x, const json& y) noexcept
    {
      return x.text == y.text;
    }

    friend bool
    operator!= (const json& x, const json& y) noexcept
    {
      return x.text != y.text;
    }
  };
}

#endif // VESK_TYPES_HPP
