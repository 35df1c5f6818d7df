/*
 * Checks how query expressions are encoded, and how that encoding is validated. An expression is a
 * flat list of parts in postfix order, with native texts in a separate list and parameters held by
 * reference count; the operators join such lists and shift the indexes in the right operand. The
 * first half compares built clauses part by part, then follows parameter counts, value copies and
 * allocations through copying, combining, failure and threads. The second half feeds well-formed
 * and broken clauses to query_structure, which finds where every subexpression starts. Broken ones
 * must end in an assertion, so those tests match the message of a dying process.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <vesk/query.hpp>

#include "support/counting-allocator.hpp"

namespace
{
  using vesk::query_base;
  typedef query_base::clause_part part;

  // Shows that a type derived from a boolean column is accepted as a condition in the same way.
  struct derived_bool_column: vesk::query_column<bool>
  {
    derived_bool_column (): vesk::query_column<bool> ("t", "d") {}
    int extra = 0;
  };

  // A value type that counts how often it is made, copied and destroyed.
  struct counted
  {
    // The counters are not reset between tests, so a test compares them with values it noted
    // earlier.
    static int made;
    static int copies;
    static int destroyed;

    explicit counted (int v): value (v) {++made;}
    counted (const counted& x): value (x.value) {++copies;}
    // Assignment counts as a copy too, so a value can't be duplicated unnoticed.
    counted& operator= (const counted& x)
    {
      value = x.value;
      ++copies;
      return *this;
    }
    ~counted () {++destroyed;}

    int value;
  };

  int counted::made (0);
  int counted::copies (0);
  int counted::destroyed (0);

  // Kind and data of each part, with the parameter addresses replaced by 0
  // (they are checked by identity in the parameter tests).
  struct coded
  {
    unsigned kind;
    std::size_t data;

    bool
    operator== (const coded& x) const
    {
      return kind == x.kind && data == x.data;
    }
  };

  std::ostream&
  operator<< (std::ostream& os, const coded& c)
  {
    return os << '{' << c.kind << ", " << c.data << '}';
  }

  // Flattens the clause for comparison. Parameter parts keep their kind but get data 0; for all
  // other kinds the data is kept, so wrong operator or text indexes show up.
  std::vector<coded>
  code (const query_base& q)
  {
    std::vector<coded> r;
    for (const part& p: q.clause ())
      r.push_back (coded {p.kind,
                          p.kind == part::part_value_param ||
                              p.kind == part::part_ref_param
                            ? 0
                            : p.data});
    return r;
  }

  // A parameter part stores the address of its query_param in data. The index must name such a
  // part, since the cast is unchecked; an index past the end throws from at.
  vesk::query_param*
  param (const query_base& q, std::size_t i)
  {
    return reinterpret_cast<vesk::query_param*> (q.clause ().at (i).data);
  }

  // Plain unsigned copies of the kinds, which fit the braces of coded without a narrowing
  // conversion.
  const unsigned k_col (part::part_column), k_val (part::part_value_param),
    k_ref (part::part_ref_param), k_nat (part::part_native),
    k_true (part::part_true), k_false (part::part_false),
    k_concat (part::part_concat), k_and (part::part_and),
    k_or (part::part_or), k_not (part::part_not), k_eq (part::part_equal);

  TEST (query, kind_values_are_fixed)
  {
    EXPECT_EQ (sizeof (part::kind_type), 4u);
    // Listed in numeric order, so the position in the array is the expected value: part_equal, for
    // example, stands at 15.
    const unsigned kinds[] = {
      part::part_column,  part::part_value_param, part::part_ref_param,
      part::part_native,  part::part_true,        part::part_false,
      part::part_concat,  part::part_and,         part::part_or,
      part::part_not,     part::part_ext_10,      part::part_ext_11,
      part::part_ext_12,  part::part_ext_13,      part::part_ext_14,
      part::part_equal,   part::part_ext_16,      part::part_ext_17,
      part::part_ext_18,  part::part_ext_19,      part::part_ext_20};

    for (unsigned i (0); i != sizeof (kinds) / sizeof (kinds[0]); ++i)
      EXPECT_EQ (kinds[i], i);
  }

  // The clause is made by a function, so that it is built inside the loop, under the trace that
  // names the case.
  struct encoding_case
  {
    const char* name;
    std::function<query_base ()> build;
    std::vector<coded> parts;
    std::vector<std::string> strings;
  };

  TEST (query, encodings)
  {
    const query_base t (true), f (false), e;
    const query_base a ("a"), b ("b"), c ("c");
    // Used below as an operand with an operator of its own, to show its index being shifted or
    // left alone.
    const query_base ab (a && b); // native 0, native 1, and 0

    // The data of a two-operand operator is the index of the last part of its left operand; the
    // right operand ends just before the operator. In (a || b) && (c || a) the second || stands at
    // 5 with data 3, as c is part 3, and the && at 6 has data 2, where the first || stands.
    const encoding_case cases[] = {
      {"empty", [] {return query_base ();}, {}, {}},
      {"true", [] {return query_base (true);}, {{k_true, 0}}, {}},
      {"false", [] {return query_base (false);}, {{k_false, 0}}, {}},
      {"native char", [] {return query_base ("x = 1");}, {{k_nat, 0}},
       {"x = 1"}},
      {"empty native", [] {return query_base (std::string ());},
       {{k_nat, 0}}, {""}},
      {"append empty native",
       [&] {
         // append joins without an operator and keeps an empty text as a part, whereas += drops
         // it.
         query_base q (a);
         q.append (std::string ());
         return q;
       },
       {{k_nat, 0}, {k_nat, 1}}, {"a", ""}},

      // &&: constant true and empty operands are dropped.
      {"true && q", [&] {return t && a;}, {{k_nat, 0}}, {"a"}},
      {"q && true", [&] {return a && t;}, {{k_nat, 0}}, {"a"}},
      {"true && true", [&] {return t && t;}, {{k_true, 0}}, {}},
      {"true && empty", [&] {return t && e;}, {}, {}},
      {"empty && true", [&] {return e && t;}, {{k_true, 0}}, {}},
      {"empty && q", [&] {return e && a;}, {{k_nat, 0}}, {"a"}},
      {"q && empty", [&] {return a && e;}, {{k_nat, 0}}, {"a"}},
      {"false && q", [&] {return f && a;},
       {{k_false, 0}, {k_nat, 0}, {k_and, 0}}, {"a"}},
      {"false && true", [&] {return f && t;}, {{k_false, 0}}, {}},
      {"q && false", [&] {return a && f;},
       {{k_nat, 0}, {k_false, 0}, {k_and, 0}}, {"a"}},
      {"true && (false || true)",
       [&] {return t && (f || t);},
       {{k_false, 0}, {k_true, 0}, {k_or, 0}}, {}},
      {"ab && c", [&] {return ab && c;},
       {{k_nat, 0}, {k_nat, 1}, {k_and, 0}, {k_nat, 2}, {k_and, 2}},
       {"a", "b", "c"}},

      // ||: only empty operands are dropped.
      {"true || q", [&] {return t || a;},
       {{k_true, 0}, {k_nat, 0}, {k_or, 0}}, {"a"}},
      {"q || false", [&] {return a || f;},
       {{k_nat, 0}, {k_false, 0}, {k_or, 0}}, {"a"}},
      {"empty || q", [&] {return e || a;}, {{k_nat, 0}}, {"a"}},
      {"q || empty", [&] {return a || e;}, {{k_nat, 0}}, {"a"}},
      {"empty || empty", [&] {return e || e;}, {}, {}},
      {"(a && b) || c", [&] {return (a && b) || c;},
       {{k_nat, 0}, {k_nat, 1}, {k_and, 0}, {k_nat, 2}, {k_or, 2}},
       {"a", "b", "c"}},
      {"c || (a && b)", [&] {return c || (a && b);},
       {{k_nat, 0}, {k_nat, 1}, {k_nat, 2}, {k_and, 1}, {k_or, 0}},
       {"c", "a", "b"}},
      {"(a || b) && (c || a)", [&] {return (a || b) && (c || a);},
       {{k_nat, 0}, {k_nat, 1}, {k_or, 0}, {k_nat, 2}, {k_nat, 3},
        {k_or, 3}, {k_and, 2}},
       {"a", "b", "c", "a"}},

      // !: only an empty operand is special.
      {"!empty", [&] {return !e;}, {}, {}},
      {"!true", [&] {return !t;}, {{k_true, 0}, {k_not, 0}}, {}},
      {"!(a && b)", [&] {return !ab;},
       {{k_nat, 0}, {k_nat, 1}, {k_and, 0}, {k_not, 0}}, {"a", "b"}},
      {"c || !a", [&] {return c || !a;},
       {{k_nat, 0}, {k_nat, 1}, {k_not, 0}, {k_or, 0}}, {"c", "a"}},

      // +=
      {"q += empty", [&] {query_base q (ab); q += e; return q;},
       {{k_nat, 0}, {k_nat, 1}, {k_and, 0}}, {"a", "b"}},
      {"q += empty string",
       [&] {query_base q (ab); q += std::string (); return q;},
       {{k_nat, 0}, {k_nat, 1}, {k_and, 0}}, {"a", "b"}},
      {"q += empty char text", [&] {query_base q (a); q += ""; return q;},
       {{k_nat, 0}}, {"a"}},
      {"empty += x", [&] {query_base q; q += ab; return q;},
       {{k_nat, 0}, {k_nat, 1}, {k_and, 0}}, {"a", "b"}},
      {"empty += text", [&] {query_base q; q += "x"; return q;},
       {{k_nat, 0}}, {"x"}},
      {"x += y", [&] {query_base q (ab); q += ab; return q;},
       {{k_nat, 0}, {k_nat, 1}, {k_and, 0}, {k_nat, 2}, {k_nat, 3},
        {k_and, 3}, {k_concat, 2}},
       {"a", "b", "a", "b"}},
      {"x += text", [&] {query_base q (ab); q += std::string ("c"); return q;},
       {{k_nat, 0}, {k_nat, 1}, {k_and, 0}, {k_nat, 2}, {k_concat, 2}},
       {"a", "b", "c"}},
      {"q += q", [&] {query_base q (ab); q += q; return q;},
       {{k_nat, 0}, {k_nat, 1}, {k_and, 0}, {k_nat, 2}, {k_nat, 3},
        {k_and, 3}, {k_concat, 2}},
       {"a", "b", "a", "b"}},
      {"q.append (q)", [&] {query_base q (a); q.append (q); return q;},
       {{k_nat, 0}, {k_nat, 1}}, {"a", "a"}},
      {"(x += y) || c", [&] {query_base q (a); q += b; return q || c;},
       {{k_nat, 0}, {k_nat, 1}, {k_concat, 0}, {k_nat, 2}, {k_or, 2}},
       {"a", "b", "c"}},
    };

    for (const encoding_case& x: cases)
    {
      SCOPED_TRACE (x.name);
      query_base q (x.build ());
      EXPECT_EQ (code (q), x.parts);
      EXPECT_EQ (q.strings (), x.strings);

      // Texts, constants and operators belong to no column, so native_info has to be null
      // throughout.
      for (const part& p: q.clause ())
        EXPECT_EQ (p.native_info, nullptr);

      // An untouched copy keeps the encoding.
      query_base y (q);
      EXPECT_EQ (code (y), x.parts);
      EXPECT_EQ (y.strings (), x.strings);
    }
  }

  // x && y and x || y with x an rvalue, built in x's storage, give the same
  // parts and texts as the forms that copy x, simplifications included.
  TEST (query, rvalue_left_operands_encode_alike)
  {
    const query_base a ("a"), b ("b");
    // The operands include those that are simplified away, so the 36 pairs cover the shortcuts as
    // well as plain joining. The names below follow the same order.
    const query_base operands[] = {query_base (), query_base (true),
                                   query_base (false), a, a && b, a || b};
    const char* const names[] = {"empty", "true", "false", "a", "a && b",
                                 "a || b"};

    for (std::size_t i (0); i != 6; ++i)
      for (std::size_t j (0); j != 6; ++j)
      {
        SCOPED_TRACE (std::string (names[i]) + " op " + names[j]);
        const query_base& x (operands[i]);
        const query_base& y (operands[j]);

        // query_base (x) makes a temporary copy, which selects the rvalue form, while x itself
        // stays usable for the other pairs.
        query_base copied_and (x && y), moved_and (query_base (x) && y);
        EXPECT_EQ (code (moved_and), code (copied_and));
        EXPECT_EQ (moved_and.strings (), copied_and.strings ());

        query_base copied_or (x || y), moved_or (query_base (x) || y);
        EXPECT_EQ (code (moved_or), code (copied_or));
        EXPECT_EQ (moved_or.strings (), copied_or.strings ());
      }

    // The right operand may be the left one itself.
    query_base q (a && b);
    // The right operand is the object being extended, so its parts must be read correctly while it
    // grows. The second copy of a && b starts at 3: its texts become 2 and 3, its && gets data 3,
    // and the || gets 2, the end of the left copy.
    q = std::move (q) || q;
    EXPECT_EQ (code (q), (std::vector<coded> {{k_nat, 0}, {k_nat, 1},
                                              {k_and, 0}, {k_nat, 2},
                                              {k_nat, 3}, {k_and, 3},
                                              {k_or, 2}}));
    EXPECT_EQ (q.strings (), (std::vector<std::string> {"a", "b", "a", "b"}));
  }

  TEST (query_death, null_text)
  {
    // A typed variable selects the overloads for text; the constructor, append and += each have to
    // reject null.
    const char* none (nullptr);
    EXPECT_DEATH (query_base q (none), "assertion failed: native != nullptr");
    EXPECT_DEATH (query_base ().append (none),
                  "assertion failed: native != nullptr");
    EXPECT_DEATH (query_base () += none,
                  "assertion failed: native != nullptr");
  }

  // The one-argument column takes its name unquoted, as every backend quotes
  // it in its own dialect; a name quoted already would be quoted again into a
  // name that no table has (SQLite once read that as a string literal and
  // selected wrong rows). A constant-initialised one does not compile.
  TEST (query_death, pre_quoted_column)
  {
    // The last name is a lone quote: the first character decides, whether or not a closing quote
    // follows.
    const char* const names[] = {"\"person\".\"id\"", "\"id\"", "\""};
    for (const char* n: names)
    {
      SCOPED_TRACE (n);
      // The expected message is a regular expression, which is why the asterisk is escaped.
      EXPECT_DEATH (vesk::query_column<long long> c (n),
                    "assertion failed: column != nullptr && \\*column != '\"'");
    }

    // A quote inside the name is the name's own character.
    const char* odd ("c\"ol");
    vesk::query_column<long long> c (odd);
    EXPECT_STREQ (c.column, odd);
    // With one argument there is no table, and that shows as a null pointer.
    EXPECT_EQ (c.table, nullptr);
  }

  TEST (query, empty_and_const_true)
  {
    EXPECT_TRUE (query_base ().empty ());
    EXPECT_FALSE (query_base ().const_true ());
    EXPECT_TRUE (query_base (true).const_true ());
    EXPECT_FALSE (query_base (false).const_true ());
    // || is not simplified, so this is three parts, and const_true accepts just the single part
    // true.
    EXPECT_FALSE ((query_base (true) || query_base (true)).const_true ());

    // strings () does not count: a clause without parts is empty.
    query_base q;
    q.append (std::string ("x"));
    EXPECT_FALSE (q.empty ());
  }

  // Each operator index is moved by the parts in front of it; other data is
  // copied unchanged.
  TEST (query, append_moves_operator_indexes_only)
  {
    // With two parts in front, an operator index of 7 must become 9, and other data must stay 7.
    const std::size_t data (7);
    const std::size_t n (2); // parts in front

    // Goes through all kinds from 0 to 20, so that a wrongly classified kind is noticed.
    for (unsigned k (0); k <= 20; ++k)
    {
      // The data of kinds 1 and 2 is a parameter address, and 7 would be an invalid one. Kind 3
      // holds a text index, which is moved by the number of texts and not of parts.
      if (k >= 1 && k <= 3)
        continue; // parameters and texts: own tests

      SCOPED_TRACE (k);
      query_base x;
      x.append (static_cast<part::kind_type> (k), data);

      // Two constants serve as the parts in front, as append adds them without simplifying or
      // joining.
      query_base q (true);
      q.append (false);
      q.append (x);

      // The kinds with two operands: concat, and, or, and the comparisons from 15 on. Not (9) and
      // kinds 10 to 14 carry no index.
      bool moved (k == 6 || k == 7 || k == 8 || k >= 15);
      ASSERT_EQ (q.clause ().size (), n + 1);
      EXPECT_EQ (q.clause ()[n].kind, k);
      EXPECT_EQ (q.clause ()[n].data, moved ? data + n : data);
    }
  }

  TEST (query, columns)
  {
    const vesk::query_column<int> c1 ("c1"), c2 ("c2");

    query_base q (&c1);
    q.append (&c2);
    ASSERT_EQ (code (q), (std::vector<coded> {{k_col, 0}, {k_col, 0}}));
    // A column part refers to the column object by address, so the column must outlive the
    // expression.
    EXPECT_EQ (q.clause ()[0].native_info, &c1);
    EXPECT_EQ (q.clause ()[1].native_info, &c2);

    query_base r (q || query_base (&c1));
    EXPECT_EQ (r.clause ()[2].native_info, &c1);
    // Part 3 is the ||, and an operator has no column.
    EXPECT_EQ (r.clause ()[3].native_info, nullptr);
  }

  TEST (query, bool_column)
  {
    const vesk::query_column<bool> c ("t", "c");
    const derived_bool_column d;
    const vesk::query_column<bool>* columns[] = {&c, &d};

    for (const vesk::query_column<bool>* col: columns)
    {
      // A boolean column used as a condition is encoded as column == true, with a value parameter
      // for the true.
      query_base q (*col);
      ASSERT_EQ (code (q),
                 (std::vector<coded> {{k_col, 0}, {k_val, 0}, {k_eq, 0}}));
      // Converted to the base type first, because that is the type of the pointer a part stores.
      const vesk::native_column_info* n (col);
      EXPECT_EQ (q.clause ()[0].native_info, n);
      EXPECT_EQ (q.clause ()[1].native_info, n);
      EXPECT_EQ (q.clause ()[2].native_info, nullptr);

      auto* p (dynamic_cast<vesk::val_query_param<bool>*> (param (q, 1)));
      ASSERT_NE (p, nullptr);
      EXPECT_TRUE (p->value_copy);
      // value must point into the parameter itself, or it would dangle once the temporary true is
      // gone.
      EXPECT_EQ (p->value, &p->value_copy);
      EXPECT_EQ (p->_ref_count (), 1u);
    }

    // A derived column converts directly, and columns convert implicitly in
    // the operators; part_equal indexes follow the parts in front.
    query_base q (query_base (d) || c);
    // The second column starts at 3, so its part_equal has data 3; the || refers to part 2, the
    // last part of the first condition.
    EXPECT_EQ (code (q), (std::vector<coded> {{k_col, 0}, {k_val, 0},
                                              {k_eq, 0}, {k_col, 0},
                                              {k_val, 0}, {k_eq, 3},
                                              {k_or, 2}}));

    typedef const vesk::query_column<int>& int_column;
    static_assert (!std::is_constructible<query_base, int_column>::value,
                   "only boolean columns are conditions");
  }

  // Typed columns are constant-initialised descriptors.
  constexpr vesk::query_column<long long> const_age ("person", "age");
  // Compiles only if the column's members are constant expressions, so this proves that no code
  // has to run at startup.
  static_assert (const_age.type == vesk::column_value::integer, "");
  static_assert (const_age.table[0] == 'p' && const_age.column[0] == 'a', "");

  // The core's typed columns build the shared encoding: each comparison is
  // column, operand, operator; the operand a value parameter (its own copy),
  // a reference parameter (the caller's variable) or a column.
  TEST (query, typed_column_expressions)
  {
    namespace k = vesk::query_kind;

    const vesk::query_column<int> age ("p", "age");
    const vesk::query_column<int> other ("other");
    // The address as parts store it, converted to the base once for the comparisons below.
    const vesk::native_column_info* n (&age);
    int bound (7);

    // Holds the finished expression, so its parameters must keep their values after the full
    // expression that built them has ended.
    struct row
    {
      const char* name;
      query_base q;
      std::vector<coded> code;
    };

    // The checks after the loop pick rows by number (0, 6 and 9), so a new row belongs at the end.
    // For in, the data is the number of items, 3 for (1, 2, 3), and not an index.
    const row rows[] = {
      {"==", age == 18, {{k_col, 0}, {k_val, 0}, {k_eq, 0}}},
      {"!=", age != 18, {{k_col, 0}, {k_val, 0}, {k::part_not_equal, 0}}},
      {"<", age < 18, {{k_col, 0}, {k_val, 0}, {k::part_less, 0}}},
      {">", age > 18, {{k_col, 0}, {k_val, 0}, {k::part_greater, 0}}},
      {"<=", age <= 18, {{k_col, 0}, {k_val, 0}, {k::part_less_equal, 0}}},
      {">=", age >= 18,
       {{k_col, 0}, {k_val, 0}, {k::part_greater_equal, 0}}},
      {"vesk::ref", age == vesk::ref (bound),
       {{k_col, 0}, {k_ref, 0}, {k_eq, 0}}},
      {"std::ref", age < std::ref (bound),
       {{k_col, 0}, {k_ref, 0}, {k::part_less, 0}}},
      {"std::cref", age > std::cref (bound),
       {{k_col, 0}, {k_ref, 0}, {k::part_greater, 0}}},
      {"column", age == other, {{k_col, 0}, {k_col, 0}, {k_eq, 0}}},
      {"is_null", age.is_null (), {{k_col, 0}, {k::part_is_null, 0}}},
      {"is_not_null", age.is_not_null (),
       {{k_col, 0}, {k::part_is_not_null, 0}}},
      {"in", age.in (1, 2, 3),
       {{k_col, 0}, {k_val, 0}, {k_val, 0}, {k_val, 0}, {k::part_in, 3}}},
      {"in nothing", age.in (), {{k_col, 0}, {k::part_in, 0}}},
      {"between", age.between (1, 9),
       {{k_col, 0}, {k_val, 0}, {k_val, 0}, {k::part_between, 0}}},
      {"and", (age == 18) && "x",
       {{k_col, 0}, {k_val, 0}, {k_eq, 0}, {k_nat, 0}, {k_and, 2}}}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.name);
      EXPECT_EQ (code (r.q), r.code);
      EXPECT_EQ (r.q.clause ()[0].native_info, n);
      // is_null, the empty in and the column comparison have no parameter in second place, so the
      // column of a parameter is checked just where there is one.
      if (r.q.clause ()[1].kind == part::part_value_param ||
          r.q.clause ()[1].kind == part::part_ref_param)
      {
        EXPECT_EQ (r.q.clause ()[1].native_info, n);
      }
    }

    EXPECT_EQ (*static_cast<const int*> (param (rows[0].q, 1)->value), 18);
    // A count of 1 shows that the temporaries of the comparison left no reference behind.
    EXPECT_EQ (param (rows[0].q, 1)->_ref_count (), 1u);
    // The reference form stores the address of bound itself and makes no copy.
    EXPECT_EQ (param (rows[6].q, 1)->value, &bound);
    // A column as the right operand is described by itself, not by the left column.
    EXPECT_EQ (rows[9].q.clause ()[1].native_info,
               static_cast<const vesk::native_column_info*> (&other));

    const vesk::query_column<std::string> name ("p", "name");
    query_base like (name.like ("a!%", "!"));
    // The data of part_like is 1 when an escape parameter follows the pattern, and 0 otherwise.
    EXPECT_EQ (code (like), (std::vector<coded> {{k_col, 0}, {k_val, 0},
                                                 {k_val, 0},
                                                 {k::part_like, 1}}));
  }

  // Each value type converts to its canonical form and back unchanged.
  template <class T>
  void
  round_trip (const T& v, vesk::column_value::kind_type kind)
  {
    using traits = vesk::column_traits<T>;
    // For a text, cv points into v and owns nothing, so v has to stay alive until from_value has
    // run.
    vesk::column_value cv {};
    traits::to_value (&v, cv);
    EXPECT_EQ (cv.kind, kind);
    T back {};
    traits::from_value (cv, &back);
    EXPECT_TRUE (back == v);
  }

  TEST (query, column_value_conversions)
  {
    // An underlying type narrower than the canonical integer, with a negative value, checks that
    // the sign survives.
    enum class colour: short {red = 2, blue = -5};
    using cv = vesk::column_value;

    round_trip (true, cv::boolean);
    round_trip (false, cv::boolean);
    round_trip<int> (-42, cv::integer);
    round_trip<unsigned char> (200, cv::integer);
    round_trip<long long> (INT64_MIN, cv::integer);
    // Above the signed 64-bit range, yet it has to come back as the same number.
    round_trip<unsigned long long> (UINT64_MAX, cv::integer);
    round_trip (colour::blue, cv::integer);
    round_trip (2.5, cv::real);
    round_trip (1.25f, cv::real);
    // The length is given because the text has a zero byte in the middle: 7 characters, the zero
    // and 4 more make 12. A conversion that stops at the zero would lose the tail.
    round_trip (std::string ("O'Brien\0; --", 12), cv::text);
    round_trip (std::string (), cv::text);
    round_trip (std::vector<unsigned char> {0, 255, 1}, cv::blob);
    round_trip (std::optional<int> (3), cv::integer);
    // An optional without a value is the one case here whose kind is null and not that of its
    // type.
    round_trip (std::optional<int> (), cv::null_value);
    round_trip (std::optional<std::string> ("x"), cv::text);

    static_assert (vesk::column_traits<std::optional<double>>::type ==
                     cv::real,
                   "an optional column has its value's type");

    // A text points into the value it was converted from.
    std::string s ("abc");
    cv v {};
    vesk::column_traits<std::string>::to_value (&s, v);
    // The same address means that nothing was copied, so the canonical value is valid only as long
    // as s is neither changed nor destroyed.
    EXPECT_EQ (v.data, s.data ());
    EXPECT_EQ (v.size, 3u);

    // Null assigns the empty value to a plain type.
    int x (5);
    vesk::column_traits<int>::from_value (cv {}, &x);
    EXPECT_EQ (x, 0);
  }

  TEST (query_param, copy_and_assignment)
  {
    int x (1), y (2);
    vesk::query_param p (&x);
    EXPECT_EQ (p.value, &x);
    EXPECT_EQ (p._ref_count (), 1u);

    // Raises p's count to 2, so that copying it by mistake would show.
    p._inc_ref ();
    vesk::query_param q (p);
    EXPECT_EQ (q.value, &x);
    // A count belongs to the object and not to its value, so a copy starts again at 1.
    EXPECT_EQ (q._ref_count (), 1u);

    vesk::query_param r (&y);
    // Assignment takes the value pointer and leaves the count of 2 alone, because the references
    // to p still exist.
    p = r;
    EXPECT_EQ (p.value, &y);
    EXPECT_EQ (p._ref_count (), 2u);
    // False says that references remain: the count falls from 2 to 1.
    EXPECT_FALSE (p._dec_ref ());

    vesk::val_query_param<int> v (5);
    vesk::val_query_param<int> w (v);
    // A memberwise copy would leave value pointing into v; each copy has to point at its own
    // value_copy.
    EXPECT_EQ (w.value, &w.value_copy);
    EXPECT_EQ (w.value_copy, 5);
    vesk::val_query_param<int> u (6);
    u = v;
    EXPECT_EQ (u.value, &u.value_copy);
    EXPECT_EQ (u.value_copy, 5);
  }

  // Three expressions that each hold one value parameter of their own.
  class query_params: public ::testing::Test
  {
  protected:
    // Builds column, value, operator three times, each with its own operator kind, so that the
    // parts stay recognisable in a combined clause.
    void
    SetUp () override
    {
      a.append (&col_a);
      a.append_val (counted (1), &col_a);
      a.append (part::part_ext_16, 0);
      b.append (&col_b);
      b.append_val (counted (2), &col_b);
      b.append (part::part_ext_17, 0);
      c.append (&col_c);
      c.append_val (counted (3), &col_c);
      c.append (part::part_ext_18, 0);

      // Plain pointers without a reference, valid as long as some expression still holds the
      // parameter.
      pa = param (a, 1);
      pb = param (b, 1);
      pc = param (c, 1);

      // Noted last, so the objects made and copied while building the expressions don't count
      // against the test.
      made = counted::made;
      copies = counted::copies;
      destroyed = counted::destroyed;
    }

    // No value was made, copied or destroyed since SetUp.
    void
    expect_values_untouched ()
    {
      EXPECT_EQ (counted::made, made);
      EXPECT_EQ (counted::copies, copies);
      EXPECT_EQ (counted::destroyed, destroyed);
    }

    // Reads through pa, pb and pc, so it must not be called after one of the parameters has been
    // deleted.
    void
    expect_counts (std::size_t na, std::size_t nb, std::size_t nc)
    {
      EXPECT_EQ (pa->_ref_count (), na);
      EXPECT_EQ (pb->_ref_count (), nb);
      EXPECT_EQ (pc->_ref_count (), nc);
    }

    // Declared before the expressions, and so destroyed after them, as the parts hold the columns'
    // addresses.
    const vesk::query_column<int> col_a {"a"}, col_b {"b"}, col_c {"c"};
    query_base a, b, c;
    vesk::query_param* pa;
    vesk::query_param* pb;
    vesk::query_param* pc;
    int made, copies, destroyed;
  };

  TEST_F (query_params, value_parameter_holds_its_copy)
  {
    ASSERT_EQ (code (a), (std::vector<coded> {{k_col, 0}, {k_val, 0},
                                              {part::part_ext_16, 0}}));
    EXPECT_EQ (a.clause ()[1].native_info, &col_a);
    auto* v (dynamic_cast<vesk::val_query_param<counted>*> (pa));
    ASSERT_NE (v, nullptr);
    EXPECT_EQ (v->value, &v->value_copy);
    EXPECT_EQ (v->value_copy.value, 1);
    // The one reference is that of the expression; append_val keeps none for itself.
    expect_counts (1, 1, 1);
  }

  TEST_F (query_params, combining_shares_parameters)
  {
    // Compared as a difference, since the counter runs on across the whole program.
    std::size_t before (vesk_test::allocations);
    {
      query_base r ((a && b) || !c);

      // Three vectors of parts (a && b, !c, the result), nothing else: no
      // parameter is allocated and no value copied.
      EXPECT_EQ (vesk_test::allocations - before, 3u);
      expect_values_untouched ();
      expect_counts (2, 2, 2);

      // b's operator moves from 0 to 3, c's from 0 to 7. The && points to part 2, the end of a,
      // and the || to part 6, the && itself.
      ASSERT_EQ (code (r),
                 (std::vector<coded> {{k_col, 0}, {k_val, 0},
                                      {part::part_ext_16, 0}, {k_col, 0},
                                      {k_val, 0}, {part::part_ext_17, 3},
                                      {k_and, 2}, {k_col, 0}, {k_val, 0},
                                      {part::part_ext_18, 7}, {k_not, 0},
                                      {k_or, 6}}));
      EXPECT_EQ (param (r, 1), pa);
      EXPECT_EQ (param (r, 4), pb);
      EXPECT_EQ (param (r, 8), pc);
      EXPECT_EQ (r.clause ()[1].native_info, &col_a);
      EXPECT_EQ (r.clause ()[4].native_info, &col_b);
      EXPECT_EQ (r.clause ()[8].native_info, &col_c);
    }
    // r is gone, and with it the references it had added.
    expect_counts (1, 1, 1);
    expect_values_untouched ();
  }

  TEST_F (query_params, copies_share_until_the_last_release)
  {
    {
      query_base x (a);
      query_base y;
      y = x;
      y += b;
      // pa is held by a, x and y, pb by b and y. The assignment and += add references and copy no
      // value.
      expect_counts (3, 2, 1);
      EXPECT_EQ (param (y, 1), pa);

      query_base z (std::move (y)); // takes the references over
      EXPECT_TRUE (y.empty ());
      // The counts stay the same, because moving hands the references over without touching them.
      expect_counts (3, 2, 1);

      x.clear ();
      EXPECT_TRUE (x.empty ());
      expect_counts (2, 2, 1);

      // pa goes from 2 to 1 and pc from 1 to 2.
      a = c;       // drops a's reference to pa; z keeps it
      expect_counts (1, 2, 2);
      EXPECT_EQ (counted::destroyed, destroyed);

      z = query_base (); // last reference: pa is deleted
      EXPECT_EQ (counted::destroyed, destroyed + 1);
      EXPECT_EQ (counted::copies, copies);
      // pa no longer exists, so the other two are checked one by one and not through
      // expect_counts.
      EXPECT_EQ (pb->_ref_count (), 1u);
      EXPECT_EQ (pc->_ref_count (), 2u);
    }
  }

  TEST_F (query_params, self_assignment_changes_nothing)
  {
    query_base q (a || "x = 1");
    const std::vector<coded> parts (code (q));
    const std::vector<std::string> strings (q.strings ());

    // Assigning through a reference makes the same object both source and target without a plain q
    // = q, which compilers may warn about.
    query_base& r (q);
    q = r;
    EXPECT_EQ (code (q), parts);
    EXPECT_EQ (q.strings (), strings);
    EXPECT_EQ (param (q, 1), pa);
    // If assignment cleared the target before reading the source, the parts would be lost and the
    // count would fall to 1.
    expect_counts (2, 1, 1);

    query_base m (std::move (q));
    query_base& s (m);
    // Moving into itself must not leave m empty, as moving into another object does with its
    // source.
    m = std::move (s);
    EXPECT_EQ (code (m), parts);
    expect_counts (2, 1, 1);
    expect_values_untouched ();
  }

  TEST_F (query_params, clear_releases_and_empties)
  {
    // The references come from a and b themselves and from q; the intermediate expression a && "x
    // = 1" has released its own by the next line.
    query_base q (a && "x = 1" && b);
    expect_counts (2, 2, 1);

    q.clear ();
    EXPECT_TRUE (q.empty ());
    EXPECT_TRUE (q.strings ().empty ());
    expect_counts (1, 1, 1);

    q += "y";
    // The text index starts at 0 again, which it could not if clear had left the old text behind.
    EXPECT_EQ (code (q), (std::vector<coded> {{k_nat, 0}}));
    EXPECT_EQ (q.strings (), (std::vector<std::string> {"y"}));
  }

  TEST_F (query_params, reference_parameter_reads_the_variable)
  {
    int limit (10);
    query_base q;
    q.append (&col_a);
    // Stores the address of limit, so the variable has to live as long as any expression that
    // shares the parameter.
    q.append_ref (&limit, &col_a);
    q.append (part::part_ext_19, 0);

    ASSERT_EQ (code (q), (std::vector<coded> {{k_col, 0}, {k_ref, 0},
                                              {part::part_ext_19, 0}}));
    vesk::query_param* p (param (q, 1));
    EXPECT_EQ (q.clause ()[1].native_info, &col_a);
    EXPECT_EQ (p->value, &limit);
    EXPECT_EQ (p->_ref_count (), 1u);

    query_base r (q && a);
    // Joining shares the reference parameter as well, and with it the link to the variable.
    EXPECT_EQ (param (r, 1), p);
    EXPECT_EQ (p->_ref_count (), 2u);

    // Changed after both expressions were built, and still seen through r, as the value is read at
    // the time of use.
    limit = 42;
    EXPECT_EQ (*static_cast<const int*> (param (r, 1)->value), 42);
  }

  // A parameter whose owner keeps it through a release callback outlives
  // the last expression that refers to it.
  TEST_F (query_params, release_callback_decides_deletion)
  {
    // Reports its destructor through a flag and opens the inherited callback_ for setting, so the
    // test can take part in the release.
    struct kept_param: vesk::query_param
    {
      kept_param (const void* v, bool* deleted)
          : vesk::query_param (v), deleted_ (deleted)
      {
      }

      ~kept_param () override {*deleted_ = true;}

      void
      keep (vesk::details::release_callback* cb) {callback_ = cb;}

      bool* deleted_;
    };

    int calls (0);
    // Called when the last reference goes. Returning false says that the parameter must not be
    // deleted.
    vesk::details::release_callback cb {
      &calls, [] (void* a) {++*static_cast<int*> (a); return false;}};

    bool deleted (false);
    int v (7);
    kept_param* p (new kept_param (&v, &deleted));
    p->keep (&cb);
    {
      query_base q;
      // Takes over the reference p was created with, so the count is 1 here and 2 after the copy.
      q.append_val_ (p, &col_a);
      query_base r (q);
      EXPECT_EQ (p->_ref_count (), 2u);
      // Drops the count to 1; the end of the block then destroys r, and that last release makes
      // the single call.
      q.clear ();
    }
    EXPECT_EQ (calls, 1);
    EXPECT_FALSE (deleted);
    EXPECT_EQ (p->_ref_count (), 0u);

    // The owner deletes the parameter itself, since the callback had refused the deletion.
    delete p;
    EXPECT_TRUE (deleted);
  }

  TEST_F (query_params, append_grows_the_clause_once)
  {
    query_base q (true);
    // Three operands of 3 parts and two operators make 11. With no texts in them, the list of
    // strings needs no memory.
    query_base x (a || b || c); // 11 parts, no texts
    std::size_t before (vesk_test::allocations);
    q.append (x);
    // Room for all 11 parts is made in one step, not while they are added one at a time.
    EXPECT_EQ (vesk_test::allocations - before, 1u);
    EXPECT_EQ (q.clause ().size (), 12u);

    // Repeated appends stay linear: far fewer allocations than appends.
    before = vesk_test::allocations;
    for (int i (0); i != 1000; ++i)
      q += a;
    // The clause goes from 12 to 4012 parts. Doubling needs about 9 allocations and growth by half
    // about 15, but reserving the exact size at each append would need about 1000.
    EXPECT_LT (vesk_test::allocations - before, 20u);
    EXPECT_EQ (pa->_ref_count (), 3u + 1000u); // a, x, q's first copy
  }

  // A condition built in a loop from an rvalue left operand grows in place:
  // the allocations are those of a growing vector, not one copy per term.
  TEST_F (query_params, loops_over_rvalue_left_operands_stay_linear)
  {
    // A copy of a, so pa has two holders and the fixture's expression stays as it is.
    query_base q (a);
    std::size_t before (vesk_test::allocations);
    for (int i (0); i != 1000; ++i)
      q = std::move (q) && b;
    for (int i (0); i != 1000; ++i)
      q = std::move (q) || c;
    EXPECT_LT (vesk_test::allocations - before, 40u);
    // Each round adds the 3 parts of b or c and one operator, so 2000 rounds put 8000 parts behind
    // the first 3.
    EXPECT_EQ (q.clause ().size (), 3u + 2000u * 4u);
    // b and c gained one reference per round, and no step left an extra one behind.
    expect_counts (2, 1001, 1001);
    expect_values_untouched ();
  }

  TEST_F (query_params, failed_append_leaves_the_target_unchanged)
  {
    // A text too long for the short-string buffer, so that copying it
    // allocates.
    const std::string text (100, 'x');
    // The long text stands between two parameters, so a failure while copying it could leave
    // references already taken for a part of x.
    query_base x (a || text || b);
    query_base q (c);
    q.append ("first");
    const std::vector<coded> parts (code (q));

    // Capacity for everything, so that the copy of the text is the first
    // allocation of the append.
    query_base room (q);
    room.append (x);
    room.clear ();
    room.append (q);

    // Armed directly before the append, so that no other allocation uses up the failure.
    vesk_test::fail_next_allocation ();
    EXPECT_THROW (room.append (x), std::bad_alloc);
    // Disarms the failure before the checks, which allocate memory themselves.
    vesk_test::fail_at = 0;

    EXPECT_EQ (code (room), parts);
    EXPECT_EQ (room.strings (), (std::vector<std::string> {"first"}));
    // pc is held by c, q and room. pa and pb are held by their own expression and x, so the failed
    // append kept no reference.
    expect_counts (2, 2, 3);
    expect_values_untouched ();
  }

  TEST_F (query_params, shared_parameters_across_threads)
  {
    query_base q ((a && b) || c);

    // Both threads only read q, but copying it changes the counts of the parameters they share, so
    // that counting has to be atomic.
    auto work ([&q] {
      for (int i (0); i != 2000; ++i)
      {
        query_base x (q);
        // y takes two references to each parameter, one through x and one through q, and outlives
        // the clearing of x.
        query_base y (x && q);
        x.clear ();
      }
    });

    std::thread t1 (work), t2 (work);
    t1.join ();
    t2.join ();
    // Two are left, from the fixture's expression and q. A lost update in either thread would give
    // another number.
    expect_counts (2, 2, 2);
  }
}

namespace
{
  using vesk::query_base;
  using vesk::query_structure;
  typedef query_base::clause_part part;
  namespace qk = vesk::query_kind;

  const vesk::query_column<long long> id ("t", "id");

  // The regular expression that matches text literally.
  std::string
  literal (const std::string& text)
  {
    // Puts a backslash before each character with a meaning in regular expressions, so open.back
    // () turns into open\.back \(\).
    std::string r;
    for (char c: text)
    {
      if (std::string ("\\^$.|?*+()[]{}").find (c) != std::string::npos)
        r += '\\';
      r += c;
    }
    return r;
  }

  // The assertion is the exact text of the condition that must fail, so a row also fixes which
  // check comes first.
  struct malformed
  {
    const char* name;
    std::function<query_base ()> make;
    const char* assertion;
  };

  // Clauses built by hand that break the encoding, each with the check
  // that rejects it. None of them may make the check read outside the
  // clause (the sanitizer builds run them too).
  const std::vector<malformed>&
  malformed_clauses ()
  {
    // Built on the first call and kept, so the reference that is returned stays valid.
    static const std::vector<malformed> rows = {
      {"in with more items than operands",
       [] {
         query_base y (&id);
         // Claims five items, so with the column six operands, while only two are open: the text
         // and the column.
         y.append (qk::part_in, 5);
         return query_base ("1") && y;
       },
       "operands <= open.size ()"},
      {"in with a wrapping item count",
       [] {
         query_base y (&id);
         // Adding one for the column would wrap to 0 operands, which would always fit; the count
         // has to stay huge.
         y.append (qk::part_in, SIZE_MAX);
         return y;
       },
       "operands <= open.size ()"},
      {"index behind the operator",
       [] {
         query_base y ("b");
         // Joining moves the 5 to 6, while the operator itself stands at part 2.
         y.append (part::part_and, 5);
         return query_base ("a") && y;
       },
       "p.data < i"},
      {"index pointing at its own operator",
       [] {
         query_base y ("b");
         // Becomes 2 behind the text "a", and 2 is the operator's own position, so even an equal
         // index is rejected.
         y.append (part::part_and, 1);
         return query_base ("a") && y;
       },
       "p.data < i"},
      {"index at SIZE_MAX",
       [] {
         query_base y ("a");
         y.append ("b");
         // Adding 1 to this index would wrap to 0, so it must be compared with the position first.
         y.append (part::part_concat, SIZE_MAX);
         return y;
       },
       "p.data < i"},
      {"index skipping an operand: [a, b, c, and 0]",
       [] {
         query_base y ("a");
         y.append ("b");
         y.append ("c");
         // The right operand c starts at 2, so the left one must end at 1. An index of 0 would
         // leave b belonging to nothing.
         y.append (part::part_and, 0);
         return y;
       },
       "p.data + 1 == open.back ()"},
      {"index inside the right operand",
       [] {
         query_base y ("a");
         y.append (id == 1LL);
         // The right operand is the comparison in parts 1 to 3, so the left one ends at 0. Index 2
         // lies within the comparison.
         y.append (qk::part_less, 2);
         return y;
       },
       "p.data + 1 == open.back ()"},
      {"two-operand operator with one operand",
       [] {
         query_base y ("a");
         y.append (part::part_or, 0);
         return y;
       },
       "operands <= open.size ()"},
      {"operator first",
       [] {
         query_base y;
         // No operand is open yet. The index 0 is not before the operator either, but the number
         // of operands is checked first.
         y.append (part::part_and, 0);
         return y;
       },
       "operands <= open.size ()"},
      {"not without operand",
       [] {
         query_base y;
         y.append (part::part_not, 0);
         return y;
       },
       "operands <= open.size ()"},
      {"is_null without operand",
       [] {
         query_base y;
         y.append (qk::part_is_null, 0);
         return y;
       },
       "operands <= open.size ()"},
      {"between with two operands",
       [] {
         query_base y (&id);
         y.append_val<long long> (1, &id);
         // between takes the column and two bounds; one bound is missing here.
         y.append (qk::part_between, 0);
         return y;
       },
       "operands <= open.size ()"},
      {"like with an escape but no pattern",
       [] {
         query_base y (&id);
         y.append_val<long long> (1, &id);
         // Data 1 announces an escape and so three operands, but only the column and one value are
         // there.
         y.append (qk::part_like, 1);
         return y;
       },
       "operands <= open.size ()"},
      {"like with data 2",
       [] {
         query_base y (&id);
         y.append ("a");
         y.append ("b");
         y.append ("c");
         // There are enough operands on purpose, so that the data itself is what gets rejected.
         y.append (qk::part_like, 2);
         return y;
       },
       "p.data <= 1"},
      {"two expressions side by side",
       [] {
         query_base y ("a");
         // append adds no operator, so two separate expressions remain at the end instead of one.
         y.append ("b");
         return y;
       },
       "open.size () == 1"},
      {"operand left over below an operator",
       [] {
         query_base y ("a");
         y.append ("b");
         y.append ("c");
         // The operator joins b and c correctly; a is left over, which shows only after the last
         // part.
         y.append (part::part_and, 1);
         return y;
       },
       "open.size () == 1"},
      {"unknown kind",
       [] {
         query_base y ("a");
         // One above part_ext_20, the highest kind, whose value is 20.
         y.append (static_cast<part::kind_type> (21), 0);
         return y;
       },
       "p.kind <= part::part_ext_20"},
      {"column without a column",
       [] {
         query_base y;
         // This form of append takes no column, so native_info stays null.
         y.append (part::part_column, 0);
         return y;
       },
       "p.native_info != nullptr"},
      {"value parameter without a column",
       [] {
         query_base y (&id);
         // The parameter is a real one, so the missing column is all that is wrong with the part.
         y.append (part::part_value_param,
                   reinterpret_cast<std::size_t> (
                     new vesk::val_query_param<long long> (1)));
         y.append (part::part_equal, 0);
         return y;
       },
       "p.native_info != nullptr"},
      {"native text position outside strings ()",
       [] {
         query_base y;
         // There are no texts, so even position 0 is outside the list.
         y.append (part::part_native, 0);
         return y;
       },
       "p.data < strings"},
      {"native text position at SIZE_MAX",
       [] {
         query_base y ("a");
         y.append (part::part_native, SIZE_MAX);
         y.append (part::part_or, 0);
         return y;
       },
       "p.data < strings"}};
    return rows;
  }

  TEST (query_structure_death, malformed_clauses_are_rejected)
  {
    for (const malformed& m: malformed_clauses ())
    {
      SCOPED_TRACE (m.name);
      // Built outside the death statement: a failure while building would end the test itself and
      // not pass for the expected one.
      query_base q (m.make ());
      // The line end after the condition makes the match complete, so a longer condition that
      // begins alike isn't accepted.
      EXPECT_DEATH (query_structure s (q),
                    "assertion failed: " + literal (m.assertion) + "\n");
    }
  }

  // The starts of every subexpression, for clauses that the operators and
  // the typed columns build, and for the ones built by hand that are well
  // formed.
  TEST (query_structure, starts_of_well_formed_clauses)
  {
    // The items are texts and not parameters, which is allowed: data 2 with the column makes three
    // operands, and exactly three are open.
    query_base in_hand (&id);
    in_hand.append ("1");
    in_hand.append ("2");
    in_hand.append (qk::part_in, 2);

    // starts[e] is the index of the first part of the subexpression that ends at part e, so a part
    // without operands is its own start.
    struct row
    {
      const char* name;
      query_base q;
      std::vector<std::size_t> starts;
    };

    // In (a && b) || c the parts are a, b, &&, c, ||. Both operators reach back to part 0, while c
    // starts at its own index 3. The last entry is 0 in every clause that isn't empty, as the
    // whole expression begins there.
    const row rows[] = {
      {"empty", query_base (), {}},
      {"leaf", query_base (false), {0}},
      {"(a && b) || c", (query_base ("a") && "b") || "c", {0, 1, 0, 3, 0}},
      {"c || (a && b)", query_base ("c") || (query_base ("a") && "b"),
       {0, 1, 2, 1, 0}},
      {"!(id == 1) += x", !(id == 1LL) += "x", {0, 1, 0, 0, 4, 0}},
      {"in, like, between",
       id.in (1, 2) && id.like ("a", "!") && id.between (1, 2),
       {0, 1, 2, 0, 4, 5, 6, 4, 0, 9, 10, 11, 9, 0}},
      {"in nothing, is_null", id.in () || id.is_null (), {0, 0, 2, 2, 0}},
      {"in built by hand", in_hand, {0, 1, 2, 0}}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.name);
      query_structure s (r.q);
      // Has to stop the test on failure, because the loop uses the same index for both lists.
      ASSERT_EQ (s.size (), r.starts.size ());
      for (std::size_t e (0); e != s.size (); ++e)
        EXPECT_EQ (s.start (e), r.starts[e]) << "part " << e;
    }
  }

  // The operand counts that every backend relies on.
  TEST (query_structure, operand_counts)
  {
    // indexed tells whether the data is the position of the left operand; otherwise it is a count,
    // a flag, a text position or unused.
    struct row
    {
      part::kind_type kind;
      std::size_t data;
      std::size_t operands;
      bool indexed;
    };

    // in counts its column too, so 7 items give 8 operands, and SIZE_MAX stays SIZE_MAX instead of
    // wrapping to 0. like with data 2 also gives SIZE_MAX, more than any clause can have open.
    const row rows[] = {
      {part::part_column, 0, 0, false},  {part::part_native, 5, 0, false},
      {part::part_true, 0, 0, false},    {part::part_false, 0, 0, false},
      {part::part_concat, 3, 2, true},   {part::part_and, 3, 2, true},
      {part::part_or, 3, 2, true},       {part::part_not, 0, 1, false},
      {qk::part_is_null, 0, 1, false},   {qk::part_is_not_null, 0, 1, false},
      {qk::part_in, 0, 1, false},        {qk::part_in, 7, 8, false},
      {qk::part_in, SIZE_MAX, SIZE_MAX, false},
      {qk::part_like, 0, 2, false},      {qk::part_like, 1, 3, false},
      {qk::part_like, 2, SIZE_MAX, false},
      {qk::part_between, 0, 3, false},   {part::part_equal, 0, 2, true},
      {qk::part_not_equal, 0, 2, true},  {qk::part_greater_equal, 0, 2, true}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.kind);
      part p {r.kind, r.data, nullptr};
      EXPECT_EQ (query_structure::operand_count (p), r.operands);
      EXPECT_EQ (query_structure::indexed (r.kind), r.indexed);
    }
  }

  // The check is one pass: a chain of a million operators is checked
  // without recursion, and its last part spans the whole clause.
  TEST (query_structure, deep_chain)
  {
    // What || builds, without copying the chain at every step.
    query_base q (id == 0LL);
    for (long long i (1); i != 1000000; ++i)
    {
      // Taken before the append, so n - 1 is the last part of the chain so far. In the first round
      // n is 3 and the || gets data 2.
      std::size_t n (q.clause ().size ());
      q.append (id == i);
      q.append (part::part_or, n - 1);
    }

    query_structure s (q);
    EXPECT_EQ (s.size (), q.clause ().size ());
    // The last || closes a chain nested almost a million deep on its left, so the start must have
    // been carried along from operator to operator.
    EXPECT_EQ (s.start (s.size () - 1), 0u);
  }

  // A pattern is text on any column, so that its conversion reads the
  // std::string that the parameter holds.
  TEST (query, like_binds_its_pattern_as_text)
  {
    // The column holds integers, but pattern and escape are texts, so their parts can't carry the
    // column's own description.
    query_base q (id.like ("1%", "!"));
    // Parts 1 and 2 are the pattern and the escape; part 0 is the column.
    for (std::size_t i: {1, 2})
    {
      const part& p (q.clause ()[i]);
      ASSERT_NE (p.native_info, nullptr);
      EXPECT_EQ (p.native_info->type, vesk::column_value::text);

      vesk::column_value v {};
      // The conversion gets an untyped pointer and trusts the description. The integer conversion
      // of id would read the bytes of a std::string as a number.
      p.native_info->to_value (
        reinterpret_cast<const vesk::query_param*> (p.data)->value, v);
      EXPECT_EQ (std::string (v.data, v.size), i == 1 ? "1%" : "!");
    }
  }
}
