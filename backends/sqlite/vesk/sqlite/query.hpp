// Dynamic queries (vesk::query_base) in SQLite SQL.
//
// Conditions are written with the core's database-independent columns:
//
//   constexpr vesk::query_column<long long> age ("person", "age");
//   constexpr vesk::query_column<std::string> last ("person", "last");
//   std::string who ("O'Brien; --");
//   vesk::query_base q (age >= 18LL && last == vesk::sqlite::ref (who));
//
// Translation quotes each column as "table"."column" (an embedded " is
// doubled), writes every parameter as a ? marker and binds its value when
// the query runs: a value parameter binds its own copy, a reference
// parameter reads the caller's variable at each execution. No value is ever
// pasted into the text; native text pieces are the application's own SQL
// and are copied as they are.
//
// Every operator is rendered in parentheses so that the postfix grouping
// survives: part_and (x AND y), part_or (x OR y), part_not (NOT x),
// part_equal (x = y), the kinds of vesk::query_kind as that namespace
// describes them, part_true TRUE, part_false FALSE, and part_concat the two
// texts joined by a space (none when one side already has one there). An
// IN with an empty list is (0): false whatever its left operand is, NULL
// included, and so its negation is true; the left operand, parameters and
// all, is left out.
//
// Translation takes time and memory linear in the number of parts, and
// no call stack beyond its own frame, however deep the expression.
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
      bool null;
    };

    // The core's reference parameters and operator kinds, under the names
    // that single-database code uses.
    using vesk::ref;
    using vesk::ref_wrapper;
    namespace query_kind = vesk::query_kind;

    // One ? marker of a translated query, in text order.
    struct query_parameter
    {
      const vesk::query_param* param;
      const vesk::native_column_info* column;
    };

    // Fills b from the value of parameter p, converted through its column
    // into s: text and blobs are copied there, since a reference
    // parameter's variable may change while rows are read.
    VESK_SQLITE_EXPORT void
    bind_parameter (const query_parameter& p, bind& b, param_slot& s);

    // Translates q's condition. sql receives the condition (empty for an
    // empty q), params its parameters in marker order, one per ? marker. The
    // clause is checked by vesk::query_structure before any part of it is
    // read: a clause that breaks the postfix encoding is a caller error,
    // asserted there (sql and params are left empty when the assertion
    // throws).
    VESK_SQLITE_EXPORT void
    translate (const vesk::query_base& q,
               std::string& sql,
               std::vector<query_parameter>& params);

    // head, then q's condition: after " WHERE " unless the condition is
    // empty or starts with a clause of its own (ORDER BY, GROUP BY, LIMIT,
    // HAVING, WINDOW or WHERE), which only gets a space. The keyword is
    // recognised in any case and only as a whole word: a letter, digit, _,
    // $ or non-ASCII byte after it makes it part of a name, so that
    // group_id = 2 or order_no > 1 are conditions.
    VESK_SQLITE_EXPORT std::string
    query_text (const std::string& head,
                const vesk::query_base& q,
                std::vector<query_parameter>& params);
  }
}

#endif // VESK_SQLITE_QUERY_HPP
