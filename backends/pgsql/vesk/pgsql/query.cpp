#include <vesk/pgsql/query.hpp>
#include <vesk/pgsql/value-codec.hpp>

#include <cctype>
#include <cstring>

#include <vesk/backend/query-text.hpp>
#include <vesk/details/assert.hpp>

namespace vesk
{
  namespace pgsql
  {
    namespace
    {
      typedef vesk::query_base::clause_part part;

      const char*
      binary_operator (part::kind_type k)
      {
        switch (k)
        {
        case part::part_and: return " AND ";
        case part::part_or: return " OR ";
        case part::part_equal: return " = ";
        case query_kind::part_not_equal: return " <> ";
        case query_kind::part_less: return " < ";
        case query_kind::part_greater: return " > ";
        case query_kind::part_less_equal: return " <= ";
        case query_kind::part_greater_equal: return " >= ";
        default: return nullptr;
        }
      }

      // Renders a checked clause as infix SQL in one pass over the output,
      // top down with a stack of tasks: the depth of an expression costs
      // heap, never call stack, and every byte is written once, at the end
      // of the text (a chain of a million operators, nested either way,
      // renders in linear time). Operands are found through the
      // structure's starts. The output follows the parts' order, so the
      // markers are numbered as they are written.
      class renderer
      {
      public:
        renderer (const vesk::query_base& q,
                  std::string& sql,
                  std::vector<query_parameter>& params,
                  std::size_t first)
            : q_ (q), structure_ (q), out_ (sql), params_ (params),
              next_ (first)
        {
        }

        void
        render ()
        {
          if (q_.clause ().empty ())
            return;

          tasks_.push_back (task {expand, q_.clause ().size () - 1, nullptr});

          while (!tasks_.empty ())
          {
            task t (tasks_.back ());
            tasks_.pop_back ();

            switch (t.action)
            {
            case expand:
              expand_part (t.value);
              break;
            case write:
              out_.emit (t.text);
              break;
            case binary_right:
              {
                // The left operand is written: the operator, then the right
                // one, leaving one task per level of a left-nested chain.
                out_.emit (binary_operator (q_.clause ()[t.value].kind));
                tasks_.push_back (task {write, 0, ")"});
                tasks_.push_back (task {expand, t.value - 1, nullptr});
                break;
              }
            case concat_right:
              out_.concat_left_done (t.index, t.value);
              tasks_.push_back (task {concat_end, t.index, nullptr});
              tasks_.push_back (task {expand, t.index, nullptr});
              break;
            case concat_end:
              out_.concat_done (t.value);
              break;
            }
          }
        }

      private:
        enum action_type: unsigned char
        {
          expand,       // value: the part whose subexpression to write
          write,        // text
          binary_right, // value: the two-operand operator
          concat_right, // value: where the left side began; index: the
                        // right side's last part
          concat_end    // value: the right side's last part
        };

        struct task
        {
          action_type action;
          std::size_t value;
          const char* text;
          std::size_t index;

          task (action_type a, std::size_t v, const char* t,
                std::size_t i = 0)
              : action (a), value (v), text (t), index (i)
          {
          }
        };

        void
        expand_part (std::size_t e)
        {
          const part& p (q_.clause ()[e]);

          switch (p.kind)
          {
          case part::part_column:
            {
              out_.emit_column (*p.native_info);
              return;
            }
          case part::part_value_param:
          case part::part_ref_param:
            params_.push_back (query_parameter {
              reinterpret_cast<const vesk::query_param*> (p.data),
              p.native_info});
            out_.emit ('$' + std::to_string (next_++));
            return;
          case part::part_native:
            out_.emit (q_.strings ()[p.data]);
            return;
          case part::part_true:
            out_.emit ("TRUE");
            return;
          case part::part_false:
            out_.emit ("FALSE");
            return;
          case part::part_concat:
            tasks_.push_back (
              task {concat_right, out_.text ().size (), nullptr, e - 1});
            tasks_.push_back (task {expand, p.data, nullptr});
            return;
          default:
            break;
          }

          out_.emit ("(");

          if (binary_operator (p.kind) != nullptr)
          {
            tasks_.push_back (task {binary_right, e, nullptr});
            tasks_.push_back (task {expand, p.data, nullptr});
            return;
          }

          // The operands' ends, last first: the last ends just before the
          // operator, each earlier one just before the next one starts.
          std::size_t n (vesk::query_structure::operand_count (p));
          ends_.resize (n);
          for (std::size_t k (n), x (e); k != 0; --k)
          {
            ends_[k - 1] = x - 1;
            x = structure_.start (x - 1);
          }

          // What follows operand k (0-based), pushed last to first.
          auto after = [&p, n] (std::size_t k) -> const char*
          {
            switch (p.kind)
            {
            case part::part_not: return ")";
            case query_kind::part_is_null: return " IS NULL)";
            case query_kind::part_is_not_null: return " IS NOT NULL)";
            case query_kind::part_in:
              return n == 1 ? " IN (NULL) AND FALSE)"
                     : k == 0 ? " IN ("
                     : k + 1 == n ? "))"
                                  : ", ";
            case query_kind::part_like:
              return k == 0 ? " LIKE " : k + 1 == n ? ")" : " ESCAPE ";
            case query_kind::part_between:
              return k == 0 ? " BETWEEN " : k == 1 ? " AND " : ")";
            default:
              return ")";
            }
          };

          for (std::size_t k (n); k != 0; --k)
          {
            tasks_.push_back (task {write, 0, after (k - 1)});
            tasks_.push_back (task {expand, ends_[k - 1], nullptr});
          }

          if (p.kind == part::part_not)
            out_.emit ("NOT ");
        }

        const vesk::query_base& q_;
        const vesk::query_structure structure_;
        vesk::backend::clause_writer out_;
        std::vector<query_parameter>& params_;
        std::size_t next_;
        std::vector<task> tasks_;
        std::vector<std::size_t> ends_;
      };
    }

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
      case vesk::column_value::text:
      case vesk::column_value::null_value:
        break;
      }
      return bind::text;
    }

    void
    bind_parameter (const query_parameter& p, bind& b, param_slot& s)
    {
      VESK_ASSERT (p.column != nullptr);

      vesk::column_value v {};
      p.column->to_value (p.param->value, v);

      b.type = parameter_type (*p.column);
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
        s.integer = v.kind == vesk::column_value::real
                      ? static_cast<long long> (v.real_value)
                      : v.int_value;
        b.buffer = &s.integer;
        return;
      case bind::float8:
        s.real = v.kind == vesk::column_value::real
                   ? v.real_value
                   : static_cast<double> (v.int_value);
        b.buffer = &s.real;
        return;
      case bind::timestamptz:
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
        if (v.kind == vesk::column_value::decimal)
          value_codec::encode_numeric (std::string_view (v.data, v.size),
                                       s.text);
        else
          value_codec::encode_numeric ("0", s.text);
        s.size = s.text.size ();
        b.buffer = &s.text[0];
        return;
      case bind::jsonb:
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

    void
    translate (const vesk::query_base& q,
               std::string& sql,
               std::vector<query_parameter>& params,
               std::size_t first)
    {
      sql.clear ();
      params.clear ();
      renderer (q, sql, params, first).render ();
    }

    std::string
    query_text (const std::string& head,
                const vesk::query_base& q,
                std::vector<query_parameter>& params)
    {
      std::string c;
      translate (q, c, params);

      static const char* const clauses[] = {
        "WHERE", "ORDER", "GROUP", "LIMIT", "OFFSET", "FETCH", "FOR",
        "HAVING", "WINDOW"};
      return vesk::backend::join_condition (head, c, clauses);
    }
  }
}
