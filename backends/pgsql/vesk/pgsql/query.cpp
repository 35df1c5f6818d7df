/*
 * Turns a query's condition into SQL text with $n markers, and its parameters' values into bind
 * records. translate and query_text leave the rendering to the core, giving it this backend's
 * dialect, and fill params. For an execution, bind_parameter reads an entry's current value
 * through its column and keeps the converted form in a param_slot. It passes a list on to
 * bind_list, which builds one array image in the slot and calls bind_parameter back for elements
 * that are not int8.
 */
#include <vesk/pgsql/query.hpp>
#include <vesk/pgsql/value-codec.hpp>
#include <vesk/pgsql/details/wire.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <vesk/backend/query-text.hpp>
#include <vesk/details/assert.hpp>

namespace vesk
{
  namespace pgsql
  {
    bind::buffer_type
    parameter_type (const vesk::native_column_info& c)
    {
      switch (c.type)
      {
      case vesk::column_value::boolean: return bind::boolean;
      case vesk::column_value::integer: return bind::int8;
      case vesk::column_value::real: return bind::float8;
      case vesk::column_value::blob: return bind::bytea;
      case vesk::column_value::timestamp: return bind::timestamptz;
      case vesk::column_value::date: return bind::date;
      case vesk::column_value::time: return bind::time;
      case vesk::column_value::uuid: return bind::uuid;
      case vesk::column_value::decimal: return bind::numeric;
      case vesk::column_value::json: return bind::jsonb;
      // A column declared null_value shares text's type, so a bind type comes out even where no
      // value type is known.
      case vesk::column_value::text:
      case vesk::column_value::null_value:
        break;
      }
      return bind::text;
    }

    namespace
    {
      void
      bind_list (const query_parameter& p, bind& b, param_slot& s);

      // The value bound as an int8.
      long long
      integer_of (const vesk::column_value& v)
      {
        // The cast drops a real's fraction towards zero: 2.9 becomes 2 and -2.9 becomes -2.
        return v.kind == vesk::column_value::real
                 ? static_cast<long long> (v.real_value)
                 : v.int_value;
      }
    }

    void
    bind_parameter (const query_parameter& p, bind& b, param_slot& s)
    {
      VESK_ASSERT (p.column != nullptr);

      // Tested before param is read as a single value. bind_list calls back with a null list, so
      // the recursion ends after one level.
      if (p.list != nullptr)
      {
        bind_list (p, b, s);
        return;
      }

      vesk::column_value v {};
      p.column->to_value (p.param->value, v);

      b.type = parameter_type (*p.column);
      // b only points into s, here and for the buffer below. The slot has to stay at its address,
      // with its text unchanged, until the statement has read b.
      b.is_null = &s.null;
      b.size = &s.size;
      s.null = v.kind == vesk::column_value::null_value;
      s.size = 0;

      // The value in the column's declared type (a conversion only when
      // the column's traits produce another kind).
      switch (b.type)
      {
      case bind::boolean:
        s.boolean = v.kind == vesk::column_value::real ? v.real_value != 0
                                                       : v.int_value != 0;
        b.buffer = &s.boolean;
        return;
      case bind::int8:
        s.integer = integer_of (v);
        b.buffer = &s.integer;
        return;
      case bind::float8:
        s.real = v.kind == vesk::column_value::real
                   ? v.real_value
                   : static_cast<double> (v.int_value);
        b.buffer = &s.real;
        return;
      case bind::timestamptz:
        // PostgreSQL's binary timestamps count microseconds from 2000-01-01, so a value equal to
        // epoch_microseconds is sent as 0. Dates are shifted in the same way below, in days.
        s.integer = v.int_value - value_codec::epoch_microseconds;
        b.buffer = &s.integer;
        return;
      case bind::time:
        s.integer = v.int_value;
        b.buffer = &s.integer;
        return;
      case bind::date:
        s.days = static_cast<int> (v.int_value - value_codec::epoch_days);
        b.buffer = &s.days;
        return;
      case bind::numeric:
        // A NULL takes the else branch: the encoded "0" only gives the buffer valid content, while
        // s.null marks the value as absent.
        if (v.kind == vesk::column_value::decimal)
          value_codec::encode_numeric (std::string_view (v.data, v.size),
                                       s.text);
        else
          value_codec::encode_numeric ("0", s.text);
        s.size = s.text.size ();
        b.buffer = &s.text[0];
        return;
      case bind::jsonb:
        // The binary form of jsonb starts with a version byte, 1, before the JSON text: {} is sent
        // as three bytes.
        s.text.assign (1, '\1');
        if (v.kind != vesk::column_value::null_value)
          s.text.append (v.data, v.size);
        s.size = s.text.size ();
        b.buffer = &s.text[0];
        return;
      default:
        if (v.kind == vesk::column_value::text ||
            v.kind == vesk::column_value::blob ||
            v.kind == vesk::column_value::uuid)
          s.text.assign (v.data, v.size);
        else
          s.text.clear ();
        s.size = s.text.size ();
        // A non-null buffer even for an empty value: null means absent.
        b.buffer = &s.text[0];
        return;
      }
    }

    namespace
    {
      void
      bind_list (const query_parameter& p, bind& b, param_slot& s)
      {
        // One dimension (none for no element), the null flag at 4, set
        // once the elements are known, and the element type; then each
        // element as the single value would be sent.
        using namespace wire;

        Oid t (type_oid (parameter_type (*p.column)));
        std::string& w (s.text);
        // Three int8 values take 20 + 3 * 12 = 56 bytes, each element being a 4-byte length and 8
        // bytes of value.
        std::size_t o (p.count != 0 ? 20 : 12); // the header's size
        w.resize (o + 12 * p.count); // int8's size: one allocation
        put_be (&w[0], p.count != 0 ? 1 : 0, 4);
        // Written explicitly because the slot's text may still hold an earlier image, whose bytes
        // resize keeps.
        put_be (&w[4], 0, 4);
        put_be (&w[8], t, 4);
        if (p.count != 0)
        {
          put_be (&w[12], p.count, 4);
          // The lower bound of the dimension; PostgreSQL's subscripts start at 1 by default.
          put_be (&w[16], 1, 4);
        }

        bool nulls (false);
        if (t == oid_int8)
        {
          // The ids' case, element by element without the records: the
          // value, or NULL, in 12 bytes or 4.
          for (std::size_t i (0); i != p.count; ++i)
          {
            const vesk::query_base::clause_part& x (p.list[i]);
            vesk::column_value v {};
            x.native_info->to_value (
              reinterpret_cast<const vesk::query_param*> (x.data)->value, v);
            if (v.kind == vesk::column_value::null_value)
            {
              // A length of -1 stands for NULL and no value bytes follow, so o moves by 4 only.
              put_be (&w[o], static_cast<std::uint32_t> (-1), 4);
              o += 4;
              nulls = true;
              continue;
            }
            put_be (&w[o], 8, 4);
            put_be (&w[o + 4], static_cast<std::uint64_t> (integer_of (v)), 8);
            o += 12;
          }
        }

        param_slot es {};
        std::string scratch;
        // The test of t skips this loop when the int8 loop has already written the elements. es
        // and scratch are reused from one element to the next, so a value's bytes must be copied
        // into w within its own turn.
        for (std::size_t i (0); t != oid_int8 && i != p.count; ++i)
        {
          const vesk::query_base::clause_part& x (p.list[i]);
          bind eb {};
          bind_parameter (
            query_parameter {
              reinterpret_cast<const vesk::query_param*> (x.data),
              x.native_info, nullptr, 0},
            eb, es);

          char fixed[8];
          const char* v;
          int n;
          encode_value (eb, fixed, scratch, v, n);

          // o is the image's length so far; w grows only for a value
          // longer than an int8.
          std::size_t m (v != nullptr ? static_cast<std::size_t> (n) : 0);
          // Doubling keeps the number of reallocations low. With two texts w starts at 44 bytes; a
          // first one of 40 bytes needs 20 + 4 + 40 = 64, so w grows to 88.
          if (w.size () < o + 4 + m)
            w.resize (std::max (2 * w.size (), o + 4 + m));
          put_be (&w[o], v != nullptr ? static_cast<std::uint32_t> (n)
                                      : static_cast<std::uint32_t> (-1), 4);
          if (m != 0)
            std::memcpy (&w[o + 4], v, m);
          o += 4 + m;
          nulls = nulls || v == nullptr;
        }
        // Cuts off the unused tail, since the size sent is w's: three int8 values with one NULL
        // end at 48 of the 56 bytes.
        w.resize (o);
        if (nulls)
          put_be (&w[4], 1, 4);

        b.type = bind::array;
        b.is_null = &s.null;
        b.size = &s.size;
        // The array itself is present even if elements in it are NULL.
        s.null = false;
        s.size = w.size ();
        // Taken after the last resize, which could have moved the text's storage.
        b.buffer = &w[0];
      }
    }

    namespace
    {
      // The empty list's text needs its AND FALSE: x IN (NULL) alone yields NULL, and so would a
      // NOT over it, whereas NULL AND FALSE is false and its negation true.
      const vesk::backend::clause_dialect dialect {
        '$', " <> ", " IN (NULL) AND FALSE)", true, " = ANY (", " <> ALL ("};

      const char* const clauses[] = {
        "WHERE", "ORDER", "GROUP", "LIMIT", "OFFSET", "FETCH", "FOR",
        "HAVING", "WINDOW"};
    }

    void
    translate (const vesk::query_base& q,
               std::string& sql,
               std::vector<query_parameter>& params,
               std::size_t first)
    {
      vesk::backend::render_clause (q, sql, params, dialect, first);
    }

    // With the clauses above, a condition x = $1 follows the head after " WHERE ", while one
    // starting with ORDER BY is joined by a space. Numbering starts at $1, so a head with markers
    // of its own would clash with the condition's.
    std::string
    query_text (const std::string& head,
                const vesk::query_base& q,
                std::vector<query_parameter>& params)
    {
      return vesk::backend::query_text (head, q, params, dialect, clauses);
    }
  }
}
