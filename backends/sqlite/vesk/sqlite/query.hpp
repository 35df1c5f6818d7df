// Dynamic queries (vesk::query_base) in SQLite SQL.
//
// The backend defines the core's vesk::native_column_info and the typed
// columns vesk::query_column<T>, with which conditions are written:
//
//   vesk::query_column<long long> age ("\"person\".\"age\"");
//   vesk::query_column<std::string> last ("\"person\".\"last\"");
//   std::string who ("O'Brien; --");
//   vesk::query_base q (age >= 18LL && last == vesk::sqlite::ref (who));
//
// Translation writes every parameter as a ? marker and binds its value when
// the query runs: a value parameter binds its own copy, a reference
// parameter reads the caller's variable at each execution. No value is ever
// pasted into the text; native text pieces are the application's own SQL
// and are copied as they are.
//
// Meaning of the operator kinds that the core leaves open (see
// vesk::sqlite::query_kind), all rendered in parentheses so that the
// postfix grouping survives:
//
//   part_is_null      (10)  one operand         (x IS NULL)
//   part_is_not_null  (11)  one operand         (x IS NOT NULL)
//   part_in           (12)  1 + data operands   (x IN (a, b, ...)); data 0
//                                               gives (0), which is false
//   part_like         (13)  2 + data operands   (x LIKE p), data 1:
//                                               (x LIKE p ESCAPE e)
//   part_between      (14)  three operands      (x BETWEEN a AND b)
//   part_not_equal    (16)  two operands        (x != y)
//   part_less         (17)                      (x < y)
//   part_greater      (18)                      (x > y)
//   part_less_equal   (19)                      (x <= y)
//   part_greater_equal(20)                      (x >= y)
//
// The operands of kinds 10 to 14 are the subexpressions that end directly
// before the part, the last operand nearest to it. The core's own kinds:
// part_and (x AND y), part_or (x OR y), part_not (NOT x), part_equal
// (x = y), part_true TRUE, part_false FALSE, part_concat the two texts
// joined by a space (none when one side already has one there).
#ifndef VESK_SQLITE_QUERY_HPP
#define VESK_SQLITE_QUERY_HPP

#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include <vesk/query.hpp>

#include <vesk/sqlite/details/export.hpp>
#include <vesk/sqlite/forward.hpp>
#include <vesk/sqlite/statement.hpp>

namespace vesk
{
  namespace sqlite
  {
    // Where a parameter's value is turned into a bind record: its own
    // storage for the converted value, alive until the next execution.
    struct param_slot
    {
      long long integer;
      double real;
      std::string text;
      std::size_t size;
    };

    // Fills b (and s) from the value of a parameter of type T.
    template <class T, class Enable = void>
    struct value_traits;

    template <class T>
    struct value_traits<T, typename std::enable_if<
                             std::is_integral<T>::value>::type>
    {
      static void
      image (const void* v, bind& b, param_slot& s)
      {
        // bool and every integer type bind as SQLite's 64-bit integer.
        s.integer = static_cast<long long> (*static_cast<const T*> (v));
        b.buffer = &s.integer;
        b.type = bind::integer;
      }
    };

    template <class T>
    struct value_traits<T, typename std::enable_if<
                             std::is_floating_point<T>::value>::type>
    {
      static void
      image (const void* v, bind& b, param_slot& s)
      {
        s.real = static_cast<double> (*static_cast<const T*> (v));
        b.buffer = &s.real;
        b.type = bind::real;
      }
    };

    template <>
    struct value_traits<std::string>
    {
      static void
      image (const void* v, bind& b, param_slot& s)
      {
        // A copy: the caller's string may change while rows are read.
        s.text = *static_cast<const std::string*> (v);
        s.size = s.text.size ();
        b.buffer = &s.text[0];
        b.type = bind::text;
        b.size = &s.size;
      }
    };

    // A reference parameter: the query reads x whenever it runs. The
    // comparisons also take std::ref (x) and std::cref (x) as reference
    // parameters (an unqualified ref (x) on a std::string finds std::ref by
    // argument-dependent lookup, and must not silently become a value).
    template <class T>
    struct ref_wrapper
    {
      const T& value;
    };

    template <class T>
    inline ref_wrapper<T>
    ref (const T& x) {return ref_wrapper<T> {x};}

    // Names for the operator kinds that the core leaves open.
    namespace query_kind
    {
      typedef vesk::query_base::clause_part part;

      constexpr part::kind_type part_is_null = part::part_ext_10;
      constexpr part::kind_type part_is_not_null = part::part_ext_11;
      constexpr part::kind_type part_in = part::part_ext_12;
      constexpr part::kind_type part_like = part::part_ext_13;
      constexpr part::kind_type part_between = part::part_ext_14;
      constexpr part::kind_type part_not_equal = part::part_ext_16;
      constexpr part::kind_type part_less = part::part_ext_17;
      constexpr part::kind_type part_greater = part::part_ext_18;
      constexpr part::kind_type part_less_equal = part::part_ext_19;
      constexpr part::kind_type part_greater_equal = part::part_ext_20;
    }

    // One ? marker of a translated query, in text order.
    struct query_parameter
    {
      const vesk::query_param* param;
      const vesk::native_column_info* column;
    };

    // Translates q's condition. sql receives the condition (empty for an
    // empty q), params its parameters in marker order. A clause that breaks
    // the postfix encoding (an operand missing) is a caller error, asserted.
    VESK_SQLITE_EXPORT void
    translate (const vesk::query_base& q,
               std::string& sql,
               std::vector<query_parameter>& params);

    // head, then q's condition: after " WHERE " unless the condition is
    // empty or starts with a clause of its own (ORDER BY, GROUP BY, LIMIT,
    // HAVING, WINDOW or WHERE), which only gets a space.
    VESK_SQLITE_EXPORT std::string
    query_text (const std::string& head,
                const vesk::query_base& q,
                std::vector<query_parameter>& params);
  }

  // A column as the SQLite backend describes it to query translation.
  struct native_column_info
  {
    // The SQL that names the column, quoted and usually qualified, such as
    // "person"."age". Not owned; outlives every query that uses the column.
    const char* name;

    // Turns the value of a parameter compared with this column into a bind
    // record (see vesk::sqlite::value_traits).
    void (*image) (const void* value, sqlite::bind& b, sqlite::param_slot& s);
  };

  // A typed column: T is the C++ type of the values compared with it (bool,
  // any integer type, float, double, std::string).
  template <class T>
  struct query_column: native_column_info
  {
    explicit query_column (const char* column_name)
        : native_column_info {column_name, &sqlite::value_traits<T>::image}
    {
    }

    query_base
    is_null () const {return unary (sqlite::query_kind::part_is_null);}

    query_base
    is_not_null () const {return unary (sqlite::query_kind::part_is_not_null);}

    template <class... A>
    query_base
    in (const A&... v) const
    {
      query_base q (static_cast<const native_column_info*> (this));
      int expand[] = {0, (q.append_val<T> (T (v), this), 0)...};
      (void) expand;
      q.append (sqlite::query_kind::part_in, sizeof... (A));
      return q;
    }

    template <class I>
    query_base
    in_range (I begin, I end) const
    {
      query_base q (static_cast<const native_column_info*> (this));
      std::size_t n (0);
      for (; begin != end; ++begin, ++n)
        q.append_val<T> (*begin, this);
      q.append (sqlite::query_kind::part_in, n);
      return q;
    }

    query_base
    like (const std::string& pattern) const
    {
      query_base q (static_cast<const native_column_info*> (this));
      q.append_val<std::string> (pattern, this);
      q.append (sqlite::query_kind::part_like, 0);
      return q;
    }

    query_base
    like (const std::string& pattern, const std::string& escape) const
    {
      query_base q (static_cast<const native_column_info*> (this));
      q.append_val<std::string> (pattern, this);
      q.append_val<std::string> (escape, this);
      q.append (sqlite::query_kind::part_like, 1);
      return q;
    }

    query_base
    between (const T& low, const T& high) const
    {
      query_base q (static_cast<const native_column_info*> (this));
      q.append_val<T> (low, this);
      q.append_val<T> (high, this);
      q.append (sqlite::query_kind::part_between, 0);
      return q;
    }

  private:
    query_base
    unary (query_base::clause_part::kind_type k) const
    {
      query_base q (static_cast<const native_column_info*> (this));
      q.append (k, 0);
      return q;
    }
  };

  namespace sqlite
  {
    namespace bits
    {
      template <class T>
      struct identity
      {
        typedef T type;
      };

      template <class T>
      inline query_base
      compare (const query_column<T>& c, const T& v,
               query_base::clause_part::kind_type k)
      {
        query_base q (static_cast<const native_column_info*> (&c));
        q.append_val<T> (v, &c);
        q.append (k, 0);
        return q;
      }

      template <class T>
      inline query_base
      compare (const query_column<T>& c, ref_wrapper<T> r,
               query_base::clause_part::kind_type k)
      {
        query_base q (static_cast<const native_column_info*> (&c));
        q.append_ref (&r.value, &c);
        q.append (k, 0);
        return q;
      }

      template <class T, class U>
      inline query_base
      compare (const query_column<T>& x, const query_column<U>& y,
               query_base::clause_part::kind_type k)
      {
        query_base q (static_cast<const native_column_info*> (&x));
        q.append (static_cast<const native_column_info*> (&y));
        q.append (k, 0);
        return q;
      }
    }
  }

#define VESK_SQLITE_COMPARISON(op, kind)                                      \
  template <class T>                                                          \
  inline query_base                                                           \
  operator op (const query_column<T>& c,                                      \
               const typename sqlite::bits::identity<T>::type& v)          \
  {                                                                           \
    return sqlite::bits::compare (c, v, kind);                             \
  }                                                                           \
                                                                              \
  template <class T>                                                          \
  inline query_base                                                           \
  operator op (const query_column<T>& c, sqlite::ref_wrapper<T> r)            \
  {                                                                           \
    return sqlite::bits::compare (c, r, kind);                             \
  }                                                                           \
                                                                              \
  template <class T>                                                          \
  inline query_base                                                           \
  operator op (const query_column<T>& c, std::reference_wrapper<T> r)         \
  {                                                                           \
    return sqlite::bits::compare (c, sqlite::ref_wrapper<T> {r.get ()},      \
                                  kind);                                      \
  }                                                                           \
                                                                              \
  template <class T>                                                          \
  inline query_base                                                           \
  operator op (const query_column<T>& c, std::reference_wrapper<const T> r)   \
  {                                                                           \
    return sqlite::bits::compare (c, sqlite::ref_wrapper<T> {r.get ()},      \
                                  kind);                                      \
  }                                                                           \
                                                                              \
  template <class T, class U>                                                 \
  inline query_base                                                           \
  operator op (const query_column<T>& x, const query_column<U>& y)            \
  {                                                                           \
    return sqlite::bits::compare (x, y, kind);                             \
  }

  VESK_SQLITE_COMPARISON (==, query_base::clause_part::part_equal)
  VESK_SQLITE_COMPARISON (!=, sqlite::query_kind::part_not_equal)
  VESK_SQLITE_COMPARISON (<, sqlite::query_kind::part_less)
  VESK_SQLITE_COMPARISON (>, sqlite::query_kind::part_greater)
  VESK_SQLITE_COMPARISON (<=, sqlite::query_kind::part_less_equal)
  VESK_SQLITE_COMPARISON (>=, sqlite::query_kind::part_greater_equal)

#undef VESK_SQLITE_COMPARISON
}

#endif // VESK_SQLITE_QUERY_HPP
