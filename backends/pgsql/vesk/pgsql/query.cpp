#include <vesk/pgsql/query.hpp>

#include <cctype>
#include <cstring>

#include <vesk/details/assert.hpp>

namespace vesk
{
  namespace pgsql
  {
    namespace
    {
      typedef vesk::query_base::clause_part part;

      bool
      is_space (char c)
      {
        return std::isspace (static_cast<unsigned char> (c)) != 0;
      }

      void
      append_quoted (std::string& sql, const char* name)
      {
        sql += '"';
        for (const char* p (name); *p != '\0'; ++p)
        {
          if (*p == '"')
            sql += '"';
          sql += *p;
        }
        sql += '"';
      }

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

      // The postfix clause evaluated on a stack of rendered operands. Each
      // operand appears in the text in the order of its parts, so the
      // markers are numbered as the parts come.
      class renderer
      {
      public:
        renderer (const vesk::query_base& q,
                  std::vector<query_parameter>& params,
                  std::size_t first)
            : q_ (q), params_ (params), next_ (first)
        {
        }

        std::string
        render ()
        {
          // The core's check of the postfix encoding: past it every
          // operator finds its operands on the stack, and each column and
          // parameter part has its column.
          vesk::query_structure checked (q_);
          (void) checked;

          const std::vector<part>& c (q_.clause ());

          for (const part& p: c)
            step (p);

          if (stack_.empty ())
            return std::string ();

          return std::move (stack_.back ());
        }

      private:
        void
        push (std::string t)
        {
          stack_.push_back (std::move (t));
        }

        // The n operands on top of the stack, first operand first, taken
        // off it.
        std::vector<std::string>
        pop (std::size_t n)
        {
          std::vector<std::string> r (n);
          for (std::size_t k (n); k != 0; --k)
          {
            r[k - 1] = std::move (stack_.back ());
            stack_.pop_back ();
          }
          return r;
        }

        void
        step (const part& p)
        {
          switch (p.kind)
          {
          case part::part_column:
            {
              std::string t;
              const vesk::native_column_info& c (*p.native_info);
              if (c.table != nullptr && *c.table != '\0')
              {
                append_quoted (t, c.table);
                t += '.';
              }
              append_quoted (t, c.column);
              push (std::move (t));
              return;
            }
          case part::part_value_param:
          case part::part_ref_param:
            params_.push_back (query_parameter {
              reinterpret_cast<const vesk::query_param*> (p.data),
              p.native_info});
            push ("$" + std::to_string (next_++));
            return;
          case part::part_native:
            push (q_.strings ()[p.data]);
            return;
          case part::part_true:
            push ("TRUE");
            return;
          case part::part_false:
            push ("FALSE");
            return;
          default:
            break;
          }

          if (const char* op = binary_operator (p.kind))
          {
            std::vector<std::string> o (pop (2));
            push ("(" + o[0] + op + o[1] + ")");
            return;
          }

          if (p.kind == part::part_concat)
          {
            std::vector<std::string> o (pop (2));
            std::string t (std::move (o[0]));
            if (!t.empty () && !o[1].empty () && !is_space (t.back ()) &&
                !is_space (o[1][0]))
              t += ' ';
            t += o[1];
            push (std::move (t));
            return;
          }

          std::size_t n (vesk::query_structure::operand_count (p));
          std::vector<std::string> o (pop (n));
          std::string t ("(");

          switch (p.kind)
          {
          case part::part_not:
            t += "NOT " + o[0];
            break;
          case query_kind::part_is_null:
            t += o[0] + " IS NULL";
            break;
          case query_kind::part_is_not_null:
            t += o[0] + " IS NOT NULL";
            break;
          case query_kind::part_in:
            if (n == 1)
              // x IN (NULL) is null, never true; AND FALSE makes it false
              // while x keeps its markers.
              t += o[0] + " IN (NULL) AND FALSE";
            else
            {
              t += o[0] + " IN (";
              for (std::size_t k (1); k != n; ++k)
              {
                if (k != 1)
                  t += ", ";
                t += o[k];
              }
              t += ')';
            }
            break;
          case query_kind::part_like:
            t += o[0] + " LIKE " + o[1];
            if (n == 3)
              t += " ESCAPE " + o[2];
            break;
          case query_kind::part_between:
            t += o[0] + " BETWEEN " + o[1] + " AND " + o[2];
            break;
          default:
            break;
          }

          t += ')';
          push (std::move (t));
        }

        const vesk::query_base& q_;
        std::vector<query_parameter>& params_;
        std::size_t next_;
        std::vector<std::string> stack_;
      };

      bool
      starts_with_keyword (const std::string& s, const char* k)
      {
        std::size_t i (0);
        while (i != s.size () && is_space (s[i]))
          ++i;

        std::size_t n (std::strlen (k));
        if (s.size () - i < n)
          return false;

        for (std::size_t j (0); j != n; ++j)
          if (std::toupper (static_cast<unsigned char> (s[i + j])) != k[j])
            return false;

        return s.size () - i == n ||
               !std::isalnum (static_cast<unsigned char> (s[i + n]));
      }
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
      default:
        if (v.kind == vesk::column_value::text ||
            v.kind == vesk::column_value::blob)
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
      params.clear ();
      sql = renderer (q, params, first).render ();
    }

    std::string
    query_text (const std::string& head,
                const vesk::query_base& q,
                std::vector<query_parameter>& params)
    {
      std::string c;
      translate (q, c, params);

      std::string r (head);
      if (c.empty ())
        return r;

      static const char* const clauses[] = {
        "WHERE", "ORDER", "GROUP", "LIMIT", "OFFSET", "FETCH", "FOR",
        "HAVING", "WINDOW"};

      bool own (false);
      for (const char* k: clauses)
      {
        if (starts_with_keyword (c, k))
        {
          own = true;
          break;
        }
      }

      r += own ? " " : " WHERE ";
      r += c;
      return r;
    }
  }
}
