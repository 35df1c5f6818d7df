/*
 * Builds SQL text: quotes names, joins a condition to a statement's head, and renders a clause,
 * whose parts are stored with an operator after its operands. render_clause starts at the last
 * part, the root, and the renderer works down from it with its own stack of tasks instead of
 * recursion. A parameter is reported to the caller's callback just before its marker is written,
 * so the callback sees parameters in marker order. Spellings that differ between databases come
 * from a clause_dialect, held by reference while rendering.
 */
#include <vesk/backend/query-text.hpp>

#include <cctype>
#include <cstring>
#include <vector>

namespace vesk
{
  namespace backend
  {
    // The cast is needed because std::isspace is undefined for negative values other than EOF, and
    // a plain char may be negative.
    bool
    is_space (char c)
    {
      return std::isspace (static_cast<unsigned char> (c)) != 0;
    }

    // A quote inside the name is doubled so that it can't end the identifier: a"b becomes "a""b".
    // name must not be null.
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

    std::string
    quote_identifier (const std::string& name)
    {
      std::string r;
      r.reserve (name.size () + 2);
      r += '"';
      for (char c: name)
      {
        if (c == '"')
          r += '"';
        r += c;
      }
      r += '"';
      return r;
    }

    void
    append_column (std::string& sql, const vesk::native_column_info& c)
    {
      if (c.table != nullptr && *c.table != '\0')
      {
        append_quoted (sql, c.table);
        sql += '.';
      }
      append_quoted (sql, c.column);
    }

    void clause_writer::
    emit (const char* s)
    {
      emit (s, std::strlen (s));
    }

    // Bytes from 0x80 up count as word bytes, so a keyword followed directly by a UTF-8 letter
    // isn't taken for the keyword alone.
    bool
    is_word_byte (char c)
    {
      unsigned char u (static_cast<unsigned char> (c));
      return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
             (u >= '0' && u <= '9') || u == '_' || u == '$' || u >= 0x80;
    }

    // k must be in upper case, since only the letters of s are converted. Spaces inside k must
    // match exactly: "order by x" starts with "ORDER BY", but not with two spaces between the
    // words.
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
      {
        char c (s[i + j]);
        if (c >= 'a' && c <= 'z')
          c = static_cast<char> (c - 'a' + 'A');
        if (c != k[j])
          return false;
      }

      // The keyword must end at a word boundary: "ORDERS = 1" doesn't start with "ORDER". The
      // length test comes first, so s[i + n] is read only where there is such a byte.
      return s.size () - i == n || !is_word_byte (s[i + n]);
    }

    // With "ORDER BY" among the n keywords, "ORDER BY x" follows head after a space, while "x = 1"
    // gets " WHERE " in between. An empty condition leaves head as it is.
    std::string
    join_condition (const std::string& head,
                    const std::string& condition,
                    const char* const* keywords,
                    std::size_t n)
    {
      std::string r (head);
      if (condition.empty ())
        return r;

      bool own (false);
      for (std::size_t i (0); i != n && !own; ++i)
        own = starts_with_keyword (condition, keywords[i]);

      r += own ? " " : " WHERE ";
      r += condition;
      return r;
    }

    typedef vesk::query_base::clause_part part;

    // For a part_in, data is the number of list elements. With three elements and e = 4, the
    // elements are parts 1 to 3 and the operand ends at part 0. An element of several parts ends
    // in an operator, which is no parameter, so such a list is refused.
    bool
    in_list_as_array (const vesk::query_base& q, std::size_t e)
    {
      // Each element being a whole operand by itself, the elements are the
      // parts just before e.
      const part& p (q.clause ()[e]);
      if (p.kind != query_kind::part_in || p.data == 0 || p.data >= e)
        return false;

      const vesk::native_column_info* first (
        q.clause ()[e - p.data].native_info);
      for (std::size_t i (e - p.data); i != e; ++i)
      {
        const part& x (q.clause ()[i]);
        // first may be null, but the first pass checks that same pointer as x.native_info before
        // first->type is read.
        if ((x.kind != part::part_value_param &&
             x.kind != part::part_ref_param) ||
            x.native_info == nullptr || x.native_info->type != first->type)
          return false;
      }
      return true;
    }

    namespace
    {
      // Null means that k takes another path in expand_part, so d.not_equal must not be null. LIKE
      // is left to that path because it may have a third operand, after ESCAPE.
      const char*
      binary_operator (part::kind_type k, const clause_dialect& d)
      {
        switch (k)
        {
        case part::part_and: return " AND ";
        case part::part_or: return " OR ";
        case part::part_equal: return " = ";
        case query_kind::part_not_equal: return d.not_equal;
        case query_kind::part_less: return " < ";
        case query_kind::part_greater: return " > ";
        case query_kind::part_less_equal: return " <= ";
        case query_kind::part_greater_equal: return " >= ";
        default: return nullptr;
        }
      }

      // The renderer of render_clause. Operands are found through the
      // structure's starts. A two-operand operator leaves one task behind
      // while its left operand renders, so that a chain that nests to the
      // left (what || and && build) keeps the stack at one small task per
      // level.
      class renderer
      {
      public:
        renderer (const vesk::query_base& q,
                  std::string& sql,
                  const clause_dialect& d,
                  std::size_t first,
                  void (*param) (void*, const part&, std::size_t),
                  void* arg)
            : q_ (q), structure_ (q), out_ (sql), d_ (d), next_ (first),
              param_ (param), arg_ (arg)
        {
        }

        void
        render ()
        {
          // Without this, size () - 1 would wrap for an empty clause.
          if (q_.clause ().empty ())
            return;

          tasks_.push_back (task {expand, q_.clause ().size () - 1, nullptr});

          while (!tasks_.empty ())
          {
            // A copy, because the cases below push tasks, which may reallocate the vector.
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
            // For a column, a value and part_equal at e = 2 with data 0, expand_part has written
            // "(" and the column. Here " = " follows, then part 1 is expanded above the waiting
            // ")", giving ("a" = $1).
            case binary_right:
              {
                // The left operand is written: the operator, then the right
                // one.
                out_.emit (binary_operator (q_.clause ()[t.value].kind, d_));
                tasks_.push_back (task {write, 0, ")"});
                tasks_.push_back (task {expand, t.value - 1, nullptr});
                break;
              }
            // concat_end is pushed below the right side's task, so concat_done runs only once that
            // side is written.
            case concat_right:
              out_.concat_left_done (t.index, t.value);
              tasks_.push_back (task {concat_end, t.index, nullptr});
              tasks_.push_back (task {expand, t.index, nullptr});
              break;
            case concat_end:
              out_.concat_done (t.value);
              break;
            case array_marker:
              {
                // The operand is written: the list's one marker.
                const part& p (q_.clause ()[t.value]);
                out_.emit (t.text);
                // Only the first element is passed, with the element count; the others are the
                // parts right after it. A single parameter has count 0, which tells it from a list
                // of one.
                param_ (arg_, q_.clause ()[t.value - p.data], p.data);
                marker ();
                // One parenthesis was opened by expand_part, the other must be left open by the
                // dialect's text.
                out_.emit ("))");
                break;
              }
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
          concat_end,   // value: the right side's last part
          array_marker  // value: the part_in whose list is one array;
                        // text: what comes before the marker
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

        // e is the last part of the subexpression. Operands are written at once; operators push
        // their tasks in reverse, since the last one pushed runs first.
        void
        expand_part (std::size_t e)
        {
          const part& p (q_.clause ()[e]);

          switch (p.kind)
          {
          case part::part_column:
            out_.emit_column (*p.native_info);
            return;
          case part::part_value_param:
          case part::part_ref_param:
            param_ (arg_, p, 0);
            marker ();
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
          case query_kind::part_in:
            // The operand is dropped here along with the list, so parameters inside it are neither
            // reported nor numbered.
            if (p.data == 0 && !d_.empty_in_operand)
            {
              out_.emit (d_.empty_in);
              return;
            }
            break;
          default:
            break;
          }

          out_.emit ("(");

          // A list as one array, alone or under a NOT: its operand, then
          // the marker.
          const char* array (
            p.kind == query_kind::part_in && array_list (e) ? d_.in_array
            : p.kind == part::part_not && array_list (e - 1)
              ? d_.not_in_array
              : nullptr);
          if (array != nullptr)
          {
            // A NOT directly over the list is absorbed into the dialect's text, so no "NOT " is
            // written. The operand ends just before the first element: with in = 4 and three
            // elements, at part 0.
            std::size_t in (p.kind == part::part_not ? e - 1 : e);
            tasks_.push_back (task {array_marker, in, array});
            tasks_.push_back (
              task {expand, in - q_.clause ()[in].data - 1, nullptr});
            return;
          }

          if (binary_operator (p.kind, d_) != nullptr)
          {
            tasks_.push_back (task {binary_right, e, nullptr});
            tasks_.push_back (task {expand, p.data, nullptr});
            return;
          }

          // The operands' ends, last first: the last ends just before the
          // operator, each earlier one just before the next one starts.
          std::size_t n (vesk::query_structure::operand_count (p));
          // With operands at part 0, parts 1 to 3 and part 4, and e = 5, the ends come out as 4, 3
          // and 0. The vector is reused between calls, which works because its values are copied
          // into tasks before another part is expanded.
          ends_.resize (n);
          for (std::size_t k (n), x (e); k != 0; --k)
          {
            ends_[k - 1] = x - 1;
            x = structure_.start (x - 1);
          }

          // What follows operand k (0-based), pushed last to first.
          const clause_dialect& d (d_);
          // With two elements n is 3, giving ("x" IN ($1, $2)). With none, the dialect's empty_in
          // follows the operand and must itself close the parenthesis.
          auto after = [&p, &d, n] (std::size_t k) -> const char*
          {
            switch (p.kind)
            {
            case part::part_not: return ")";
            case query_kind::part_is_null: return " IS NULL)";
            case query_kind::part_is_not_null: return " IS NOT NULL)";
            case query_kind::part_in:
              return n == 1 ? d.empty_in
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

          // The pushed tasks run only after this returns, so the word still lands before the
          // operand.
          if (p.kind == part::part_not)
            out_.emit ("NOT ");
        }

        // With '$' and a first number of 3, the markers are $3, $4 and so on, an array taking one
        // number for its whole list. Another marker byte is repeated unnumbered.
        void
        marker ()
        {
          if (d_.marker == '$')
            out_.emit ('$' + std::to_string (next_++));
          else
            out_.emit (&d_.marker, 1);
        }

        // Whether the part at e is a list that goes as one array.
        bool
        array_list (std::size_t e) const
        {
          return d_.in_array != nullptr && in_list_as_array (q_, e);
        }

        const vesk::query_base& q_;
        const vesk::query_structure structure_;
        clause_writer out_;
        const clause_dialect& d_;
        std::size_t next_;
        void (*param_) (void*, const part&, std::size_t);
        void* arg_;
        std::vector<task> tasks_;
        std::vector<std::size_t> ends_;
      };
    }

    // The text is appended to sql, and first lets '$' markers continue the numbering of parameters
    // already there.
    void
    render_clause (const vesk::query_base& q,
                   std::string& sql,
                   const clause_dialect& d,
                   std::size_t first,
                   void (*param) (void* arg, const part& p,
                                  std::size_t count),
                   void* arg)
    {
      renderer (q, sql, d, first, param, arg).render ();
    }
  }
}
