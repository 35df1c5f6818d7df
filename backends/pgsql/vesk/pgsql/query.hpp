// Dynamic queries (vesk::query_base) in PostgreSQL SQL.
//
// Conditions are written with the core's database-independent columns:
//
//   constexpr vesk::query_column<long long> age ("person", "age");
//   constexpr vesk::query_column<std::string> last ("person", "last");
//   std::string who ("O'Brien'); DROP TABLE person; --");
//   vesk::query_base q (age >= 18LL && last == vesk::pgsql::ref (who));
//
// Translation quotes each column as "table"."column" (an embedded " is
// doubled), writes every parameter as a $n marker numbered in text order
// and binds its value when the query runs, as the type that the column
// declares (boolean as bool, integer as int8, real as float8, text as text,
// blob as bytea, timestamp as timestamptz, date, time, uuid, decimal as
// numeric, json as jsonb: all in binary), so that the server infers
// nothing. A value parameter
// binds its own copy, a reference parameter reads the caller's variable at
// each execution. No value is ever pasted into the text; native text
// pieces are the application's own SQL and are copied as they are.
//
// Every operator is rendered in parentheses so that the postfix grouping
// survives: part_and (x AND y), part_or (x OR y), part_not (NOT x),
// part_equal (x = y), the kinds of vesk::query_kind as that namespace
// describes them (an empty IN list is false), part_true TRUE, part_false
// FALSE, and part_concat the two texts joined by a space (none when one
// side already has one there).
//
// A part_in whose list is one or more parameters of columns of one type
// (what query_column::in and in_range build) is written (x = ANY ($n)),
// and NOT directly over it (x <> ALL ($n)): its values are bound as one
// binary array of that type, one marker whatever the list's length, so
// that one statement text serves lists of every length; NULL elements
// keep the IN list's meaning. Other lists are written (x IN (a, b, ...)),
// the empty one (x IN (NULL) AND FALSE).
#ifndef VESK_PGSQL_QUERY_HPP
#define VESK_PGSQL_QUERY_HPP

#include <cstddef>
#include <string>
#include <vector>

#include <vesk/query.hpp>

#include <vesk/pgsql/details/export.hpp>
#include <vesk/pgsql/forward.hpp>
#include <vesk/pgsql/statement.hpp>

namespace vesk
{
  namespace pgsql
  {
    // Where a parameter's value is turned into a bind record: its own
    // storage for the converted value, alive until the next execution.
    struct param_slot
    {
      long long integer;
      int days; // a date's
      double real;
      bool boolean;
      std::string text;
      std::size_t size;
      bool null;
    };

    // The core's reference parameters and operator kinds, under the names
    // that single-database code uses.
    using vesk::ref;
    using vesk::ref_wrapper;
    namespace query_kind = vesk::query_kind;

    // One $n marker of a translated query: the n-th in text order. For a
    // list bound as one array, list is its first element's part in the
    // translated query's clause and count the number of elements (each a
    // parameter part, in order from list on); param and column are the
    // first element's, so that whoever binds the same structure of another
    // condition re-points list at that condition's part of param (the
    // query outlives the parameter). list is null for a single value.
    struct query_parameter
    {
      const vesk::query_param* param;
      const vesk::native_column_info* column;
      const vesk::query_base::clause_part* list = nullptr;
      std::size_t count = 0;
    };

    // The bind type of a parameter compared with column c: its declared
    // canonical type, fixed when the statement is prepared.
    VESK_PGSQL_EXPORT bind::buffer_type
    parameter_type (const vesk::native_column_info& c);

    // Fills b (of parameter_type (column)) from the value of parameter p,
    // converted through its column into s: text and bytes are copied
    // there, since a reference parameter's variable may change while rows
    // are read. A list is encoded into s as one array image (bind::array)
    // of its elements' type.
    VESK_PGSQL_EXPORT void
    bind_parameter (const query_parameter& p, bind& b, param_slot& s);

    // Translates q's condition. sql receives the condition (empty for an
    // empty q), params its parameters in marker order, numbered from first
    // (the markers of the head before it). A clause that breaks the
    // postfix encoding (an operand missing) is a caller error, asserted.
    VESK_PGSQL_EXPORT void
    translate (const vesk::query_base& q,
               std::string& sql,
               std::vector<query_parameter>& params,
               std::size_t first = 1);

    // head, then q's condition: after " WHERE " unless the condition is
    // empty or starts with a clause of its own (ORDER BY, GROUP BY, LIMIT,
    // OFFSET, FETCH, FOR, HAVING, WINDOW or WHERE), which only gets a
    // space. The head has no markers of its own.
    VESK_PGSQL_EXPORT std::string
    query_text (const std::string& head,
                const vesk::query_base& q,
                std::vector<query_parameter>& params);
  }
}

#endif // VESK_PGSQL_QUERY_HPP
