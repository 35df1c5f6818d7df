// The backend kit's part of query translation: how a translated condition
// is written (quoted names, the space between the sides of a part_concat)
// and where it goes in a query's text. Every backend writes and joins its
// conditions with these rules, so that they cannot drift between them:
//
//   static const char* const own[] = {"WHERE", "ORDER", "GROUP", "LIMIT"};
//   std::string text (vesk::backend::join_condition (head, condition, own));
#ifndef VESK_BACKEND_QUERY_TEXT_HPP
#define VESK_BACKEND_QUERY_TEXT_HPP

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include <vesk/details/assert.hpp>
#include <vesk/details/export.hpp>
#include <vesk/query.hpp>

namespace vesk
{
  namespace backend
  {
    // Whether c is white space (in the C locale).
    VESK_EXPORT bool
    is_space (char c);

    // Appends name as an identifier in double quotes, an embedded quote
    // doubled.
    VESK_EXPORT void
    append_quoted (std::string& sql, const char* name);

    // name as an identifier in double quotes, an embedded quote doubled.
    VESK_EXPORT std::string
    quote_identifier (const std::string& name);

    // Appends c as "table"."column", or "column" when c names no table.
    VESK_EXPORT void
    append_column (std::string& sql, const vesk::native_column_info& c);

    // Writes a condition at the end of a text, with the spacing of a
    // part_concat: one space between its two sides, none where a side has
    // one there. The space is owed once the left side ends in something
    // other than a space, paid by the right side's first byte unless that
    // is a space, and forgotten when the right side writes nothing; so
    // every byte is written once, at the end, whichever way concatenations
    // nest. A renderer writes every byte through emit (or pay first).
    class VESK_EXPORT clause_writer
    {
    public:
      explicit clause_writer (std::string& sql): sql_ (sql) {}

      std::string&
      text () {return sql_;}

      // Pays an owed space before a byte first that is about to be written.
      void
      pay (char first)
      {
        if (pending_ != none)
        {
          if (!is_space (first))
            sql_ += ' ';
          pending_ = none;
        }
      }

      void
      emit (const char* s, std::size_t n)
      {
        if (n != 0)
        {
          pay (s[0]);
          sql_.append (s, n);
        }
      }

      void
      emit (const char* s);

      void
      emit (const std::string& s) {emit (s.data (), s.size ());}

      void
      emit_column (const vesk::native_column_info& c)
      {
        pay ('"');
        append_column (sql_, c);
      }

      // The left side of the part_concat at e, begun at position begin of
      // the text, is written: a space is owed unless it ends in one or
      // wrote nothing.
      void
      concat_left_done (std::size_t e, std::size_t begin)
      {
        if (sql_.size () != begin && !is_space (sql_.back ()))
          pending_ = e;
      }

      // The right side of the part_concat at e is written: a space it still
      // owes is forgotten.
      void
      concat_done (std::size_t e)
      {
        if (pending_ == e)
          pending_ = none;
      }

    private:
      static constexpr std::size_t none = static_cast<std::size_t> (-1);

      std::string& sql_;
      std::size_t pending_ = none;
    };

    // Whether byte c continues an SQL word: letters, digits, _, $ and every
    // byte of a multi-byte UTF-8 character, as the SQL tokenizers of the
    // supported systems read identifiers.
    VESK_EXPORT bool
    is_word_byte (char c);

    // Whether s begins, after white space, with the word k (upper case),
    // in any case and followed by something that is not part of a word:
    // group_id, order$x or orderé do not begin with GROUP or ORDER.
    VESK_EXPORT bool
    starts_with_keyword (const std::string& s, const char* k);

    // head, then condition: nothing more when condition is empty; a space
    // when condition starts with one of the n keywords (upper case) that
    // begin a clause of its own (ORDER BY ..., WHERE ...); otherwise
    // " WHERE ".
    VESK_EXPORT std::string
    join_condition (const std::string& head,
                    const std::string& condition,
                    const char* const* keywords,
                    std::size_t n);

    template <std::size_t N>
    inline std::string
    join_condition (const std::string& head,
                    const std::string& condition,
                    const char* const (&keywords)[N])
    {
      return join_condition (head, condition, keywords, N);
    }

    // What a backend's SQL writes its own way in a rendered condition.
    struct clause_dialect
    {
      // The parameter marker: '?' for every parameter, or '$' for $n, n
      // counting up in text order from the first number given.
      char marker;

      // The two-operand operator part_not_equal (" != ", " <> ").
      const char* not_equal;

      // An IN of an empty list, false whatever its operand is, NULL
      // included (so that its negation is true). With operand, written as
      // (x<empty_in>, the operand x first (its parameters included);
      // without, empty_in stands alone and x is left out with its
      // parameters.
      const char* empty_in;
      bool empty_in_operand;

      // A list sent as one array parameter: a part_in of one element or
      // more, each a parameter of a column of one type, is written
      // (x<in_array>marker), and a part_not directly over such a list
      // (x<not_in_array>marker) (" = ANY (", " <> ALL ("; the closing
      // parenthesis is the renderer's). One marker whatever the list's
      // length, so that one text serves lists of every length; the empty
      // list stays empty_in. Null: every list is written element by
      // element, (x IN (a, b, ...)).
      const char* in_array;
      const char* not_in_array;
    };

    // Whether the part at e of q's checked clause is a part_in whose list
    // a dialect with in_array sends as one array: one element or more,
    // each a parameter of a column of one type (its elements are then the
    // parts just before e).
    VESK_EXPORT bool
    in_list_as_array (const vesk::query_base& q, std::size_t e);

    // Whether Parameter has a member list: the parameter of a backend
    // that sends lists as arrays names the list's first part there.
    template <class Parameter, class = void>
    struct has_list: std::false_type
    {
    };

    template <class Parameter>
    struct has_list<Parameter,
                    std::void_t<decltype (&Parameter::list)>>: std::true_type
    {
    };

    // Writes the checked clause of q (vesk::query_structure) at the end of
    // sql as infix SQL in d's dialect, in one pass with a stack of tasks:
    // the depth of an expression costs heap, never call stack, and every
    // byte is written once, at the end of the text (a chain of a million
    // operators, nested either way, renders in linear time). Calls param
    // (arg, part) for each parameter as its marker is written, in text
    // order: count is 0 for a single parameter p, and for a list sent as
    // one array its number of elements, p the first of them (the others
    // follow it in the clause).
    VESK_EXPORT void
    render_clause (const vesk::query_base& q,
                   std::string& sql,
                   const clause_dialect& d,
                   std::size_t first,
                   void (*param) (void* arg,
                                  const vesk::query_base::clause_part& p,
                                  std::size_t count),
                   void* arg);

    // The same into sql and params (both cleared first): each parameter as
    // the backend's Parameter {query_param, its column}, a list as
    // Parameter {its first element's query_param and column, the first
    // element's part, the count} (a dialect with in_array needs a
    // Parameter with list and count; a single one has list null).
    template <class Parameter>
    inline void
    render_clause (const vesk::query_base& q,
                   std::string& sql,
                   std::vector<Parameter>& params,
                   const clause_dialect& d,
                   std::size_t first = 1)
    {
      sql.clear ();
      params.clear ();
      render_clause (
        q, sql, d, first,
        [] (void* a, const vesk::query_base::clause_part& p, std::size_t n)
        {
          const vesk::query_param* v (
            reinterpret_cast<const vesk::query_param*> (p.data));
          std::vector<Parameter>& r (*static_cast<std::vector<Parameter>*> (a));
          if constexpr (has_list<Parameter>::value)
            r.push_back (
              Parameter {v, p.native_info, n != 0 ? &p : nullptr, n});
          else
          {
            VESK_ASSERT (n == 0);
            r.push_back (Parameter {v, p.native_info});
          }
        },
        &params);
    }

    // The text of a query: head, then q's condition rendered in d's
    // dialect, joined as join_condition does with the backend's clause
    // keywords; params receives the condition's parameters in text order.
    template <class Parameter, std::size_t N>
    inline std::string
    query_text (const std::string& head,
                const vesk::query_base& q,
                std::vector<Parameter>& params,
                const clause_dialect& d,
                const char* const (&keywords)[N])
    {
      std::string c;
      render_clause (q, c, params, d);
      return join_condition (head, c, keywords, N);
    }
  }
}

#endif // VESK_BACKEND_QUERY_TEXT_HPP
