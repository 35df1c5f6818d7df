// The objects of the value types' benchmarks, shared by the backends'
// programs: a class of one column of type V (an instant, a date, a UUID, a
// decimal, a JSON document; an integer and a text for the layer's own
// cost), its table's name and the value of object i.
#ifndef VESK_BENCH_SUPPORT_VALUE_ROWS_HPP
#define VESK_BENCH_SUPPORT_VALUE_ROWS_HPP

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include <vesk/mapping.hpp>
#include <vesk/types.hpp>

namespace vesk_bench
{
  namespace m = vesk::mapping;

  typedef std::chrono::system_clock::time_point instant;

  template <class V>
  struct sample;

  template <>
  struct sample<long long>
  {
    static constexpr const char* table = "integer_row";
    static long long value (long long i) {return i * 7;}
  };

  template <>
  struct sample<std::string>
  {
    static constexpr const char* table = "text_row";

    static std::string
    value (long long i) {return "0." + std::to_string (i * 1234);}
  };

  template <>
  struct sample<instant>
  {
    static constexpr const char* table = "instant_row";

    static instant
    value (long long i)
    {
      return instant (std::chrono::microseconds (1700000000000000LL + i * 7));
    }
  };

  template <>
  struct sample<vesk::date>
  {
    static constexpr const char* table = "date_row";

    static vesk::date
    value (long long i) {return vesk::date (static_cast<int> (i % 40000));}
  };

  template <>
  struct sample<vesk::uuid>
  {
    static constexpr const char* table = "uuid_row";

    static vesk::uuid
    value (long long i)
    {
      vesk::uuid::bytes_type b {};
      for (std::size_t k (0); k != 16; ++k)
        b[k] = static_cast<unsigned char> ((i >> (k % 8 * 8)) + k);
      return vesk::uuid (b);
    }
  };

  template <>
  struct sample<vesk::decimal>
  {
    static constexpr const char* table = "decimal_row";

    static vesk::decimal
    value (long long i) {return vesk::decimal::from_unscaled (i * 1234, 4);}
  };

  template <>
  struct sample<vesk::json>
  {
    static constexpr const char* table = "json_row";

    static vesk::json
    value (long long i)
    {
      return vesk::json ("{\"n\": " + std::to_string (i) +
                         ", \"tags\": [\"a\", \"b\"]}");
    }
  };

  template <class V>
  struct value_row
  {
    long long id = 0;
    V value;
  };

  template <class V>
  constexpr auto
  vesk_mapping (const value_row<V>*)
  {
    return m::table<value_row<V>> (sample<V>::table,
      m::id (&value_row<V>::id, "id"),
      m::column (&value_row<V>::value, "value"));
  }

  // n objects with ids 1 to n.
  template <class V>
  std::vector<value_row<V>>
  value_rows (std::size_t n)
  {
    std::vector<value_row<V>> r (n);
    for (std::size_t i (0); i != n; ++i)
    {
      r[i].id = static_cast<long long> (i) + 1;
      r[i].value = sample<V>::value (static_cast<long long> (i));
    }
    return r;
  }

  // The ratios of the benchmarks BM_<op>_<ours>_<kind> to
  // BM_<op>_<theirs>_<kind>, persist and load, for each kind named, with
  // limit, for a program's ratio table (once per program: the names stay
  // valid for its run).
  template <class R>
  std::vector<R>
  value_ratios (std::initializer_list<const char*> kinds, const char* ours,
                const char* theirs, double limit)
  {
    static std::vector<std::string> names;
    names.reserve (kinds.size () * 4);
    for (const char* k: kinds)
      for (const char* op: {"persist", "load"})
      {
        names.push_back (std::string ("BM_") + op + '_' + ours + '_' + k);
        names.push_back (std::string ("BM_") + op + '_' + theirs + '_' + k);
      }
    std::vector<R> r;
    for (std::size_t i (0); i != names.size (); i += 2)
      r.push_back (R {names[i].c_str (), names[i + 1].c_str (), limit});
    return r;
  }
}

#endif // VESK_BENCH_SUPPORT_VALUE_ROWS_HPP
