// The machinery of m::select: its compile-time checks, the text of its
// select list and clauses, and its statements, cached per select list and
// structure of condition.
#ifndef VESK_MAPPING_DETAILS_SELECT_ENGINE_HPP
#define VESK_MAPPING_DETAILS_SELECT_ENGINE_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <vesk/database.hpp>
#include <vesk/mapping/details/query-engine.hpp>
#include <vesk/mapping/details/result-row.hpp>
#include <vesk/mapping/details/schema-ddl.hpp>
#include <vesk/query.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // A class derived from vesk::query_base that is no clause of its own counts as
      // vesk::query_base itself, so that one select_part serves such conditions. Both operands are
      // instantiated whatever A is, so select_part<A>::clause has to exist for every argument
      // type.
      template <class A>
      using clause_type_t = std::conditional_t<
        std::is_base_of_v<vesk::query_base, A> && !select_part<A>::clause,
        vesk::query_base, A>;

      // add_group asks this about its deduced argument type, which has neither const nor
      // reference, and names a.columns only when it is true.
      template <class X>
      struct is_group_by: std::false_type
      {
      };

      template <class... C>
      struct is_group_by<group_by_clause<C...>>: std::true_type
      {
      };

      template <class X>
      struct is_having: std::false_type
      {
      };

      template <class... C>
      struct is_having<having_clause<C...>>: std::true_type
      {
      };

      // A one-element or empty tuple, so that joining the lists of all the arguments drops those
      // that are not expressions.
      template <class X>
      using expression_list_t =
        std::conditional_t<select_part<X>::expression, std::tuple<X>,
                           std::tuple<>>;

      template <class... X>
      using expressions_t = classes_t<expression_list_t<X>...>;

      template <class L>
      struct expression_count;

      template <class... X>
      struct expression_count<std::tuple<X...>>
      {
        static constexpr std::size_t value = sizeof... (X);
      };

      template <class R, class L, class = std::make_index_sequence<
                                    expression_count<L>::value>>
      struct elements_read;

      template <class R, class... X, std::size_t... I>
      struct elements_read<R, std::tuple<X...>, std::index_sequence<I...>>
      {
        typedef typename result_types<R, X...>::type read;

        static constexpr bool
        count ()
        {
          return std::tuple_size_v<read> == sizeof... (X);
        }

        static constexpr bool
        types ()
        {
          // The sizes are compared first because std::tuple_element_t does not compile past the
          // end: with three columns and a tuple of two, index 2 would give a library error instead
          // of the message in select_checks.
          if constexpr (count ())
            return (element_reads<X, std::tuple_element_t<I, read>> () &&
                    ...);
          else
            return false;
        }

        static constexpr bool
        fits_struct ()
        {
          // The natural types are passed in select order, since a struct's members are matched to
          // the columns by position.
          return struct_fits<R, typename select_part<X>::natural...> ();
        }

        static constexpr bool
        columns_ok ()
        {
          return (select_part<X>::ok && ...);
        }
      };

      template <class X>
      using page_list_t_of =
        std::conditional_t<is_page_part<X>::value, std::tuple<X>,
                           std::tuple<>>;

      template <class... X>
      using page_list_t = classes_t<page_list_t_of<X>...>;

      // Turns the tuple of page parts back into a pack for check_page.
      template <class T, class L>
      struct pages_check;

      // A select without order, limit or offset passes here, and check_page is never instantiated
      // with an empty pack.
      template <class T>
      struct pages_check<T, std::tuple<>>
      {
        static constexpr bool
        ok () {return true;}
      };

      template <class T, class... P>
      struct pages_check<T, std::tuple<P...>>
      {
        static constexpr bool
        ok () {return check_page<T, P...> ();}
      };

      // The checks of m::select<R, T> (db, X...), each failure one message.
      template <class R, class T, class DB, class... X>
      constexpr bool
      select_checks ()
      {
        // Goes first, as the steps below name traits_of<DB>, and leaves the rest uninstantiated
        // when the database type fails.
        if constexpr (!database_checks<DB>::ok)
          return false;
        else
        {
          constexpr bool parts (
            ((select_part<X>::expression || select_part<X>::clause) && ...));
          static_assert (parts, "vesk::mapping: m::select takes m::q "
                                "columns, aggregates, a condition, "
                                "m::group_by, m::having, m::order_by, "
                                "m::limit and m::offset");
          typedef expressions_t<X...> expressions;
          constexpr bool some (expression_count<expressions>::value != 0);
          // The !parts here, like the !parts and !some below, holds back this message when an
          // earlier check has failed already, so that one mistake gives one message.
          static_assert (!parts || some,
                         "vesk::mapping: m::select needs at least one column "
                         "or aggregate");
          constexpr bool named (!parts || !some || !std::is_void_v<T>);
          static_assert (named, "vesk::mapping: m::select names no column "
                                "of a class; name it: m::select<R, T>");
          // A failed static_assert does not stop the instantiation of what follows, so each
          // failure also returns here, before the later checks use a T that is void or a list that
          // is empty.
          if constexpr (!parts || !some || !named)
            return false;
          else if constexpr (!ready_with<T, typename traits_of<DB>::type> ())
            return false;
          else if constexpr (!classes_check<T, classes_t<typename select_part<
                                                   X>::classes...>>::ok ())
            return false;
          else if constexpr (!pages_check<T, page_list_t<X...>>::ok ())
            return false;
          else
          {
            typedef elements_read<R, expressions> e;
            // No message is given at this point; returning false keeps the comparison with R from
            // adding errors about a column that is already known to be bad.
            if constexpr (!e::columns_ok ())
              return false;
            else if constexpr (result_kind<R>::plain)
            {
              constexpr bool fits (e::fits_struct ());
              static_assert (fits,
                             "vesk::mapping: the result struct's members do "
                             "not take the selected columns, one member per "
                             "column in order");
              return fits;
            }
            else
            {
              constexpr bool count (e::count ());
              static_assert (count,
                             "vesk::mapping: the result tuple has another "
                             "number of elements than the select has "
                             "columns");
              // True when the count is wrong, since that has had its message; the return below
              // still fails on count.
              constexpr bool types (!count || e::types ());
              static_assert (types,
                             "vesk::mapping: a result element has not the "
                             "type of its column (or a std::optional of it; "
                             "an aggregate's as its function allows)");
              return count && types;
            }
          }
        }
      }

      // The text of a select list, quoted with Tr's quotes.
      template <class Tr>
      struct select_text
      {
        static void
        name (std::string& s, const char* n) {quote_name<Tr> (s, n);}

        static void
        column (std::string& s, const vesk::native_column_info& c)
        {
          // A column without a table is written by its name alone, otherwise as table, dot,
          // column, each part quoted separately.
          if (c.table != nullptr)
          {
            name (s, c.table);
            s += '.';
          }
          name (s, c.column);
        }

        // The expression read into a W. The counts, sums and averages are
        // cast to W's column type, so that every backend returns the type
        // the row reads (a sum of BIGINT is NUMERIC on PostgreSQL, say).
        template <class W, class V, class C, aggregate_kind K>
        static void
        item (std::string& s, const aggregate<V, C, K>& a)
        {
          // min and max are left uncast.
          constexpr bool cast (K != aggregate_kind::min &&
                               K != aggregate_kind::max);
          // Indexed by the numeric value of aggregate_kind, so the entries must stay in the order
          // of that enumeration. Each text includes its opening parenthesis, which the code below
          // closes after the column.
          static constexpr const char* function[] = {
            "count(", "count(", "count(DISTINCT ", "sum(", "min(", "max(",
            "avg("};
          if (cast)
            s += "CAST(";
          s += function[static_cast<unsigned> (K)];
          // An aggregate over no column has a null pointer here and takes the star, as in
          // count(*).
          if (a.column != nullptr)
            column (s, *a.column);
          else
            s += '*';
          s += ')';
          if (cast)
          {
            s += " AS ";
            // With a W whose sql_type is BIGINT, a sum over column c of table t becomes
            // CAST(sum(t.c) AS BIGINT), with t and c quoted.
            s += Tr::template value<W>::sql_type;
            s += ')';
          }
        }

        template <class W, class V, class C, bool Ok>
        static void
        item (std::string& s, const typed_column<V, C, Ok>& c)
        {
          column (s, c);
        }
      };

      // The key of the selects over T that read rows of the tuple type
      // R: one type of cached entry per key.
      template <class R, class T, class Tr>
      struct select_key
      {
        // Only the address serves as the key; the value is never read. As cached casts what it
        // finds to the caller's entry type, entries of different row types must not share a key,
        // which is why R is a parameter.
        static constexpr char value = 0;
      };

      // A select prepared for one select list and structure of condition.
      template <class Tr, class Row>
      struct select_entry: cached_statement
      {
        // Members are initialised in the order of their declaration, not of this list: head, qp
        // and row must be declared before st, which is built from all three. Destruction runs the
        // other way, so st goes while the parameters and the row still exist.
        select_entry (typename Tr::connection_type& c, std::string h,
                      const vesk::query_base& q,
                      const std::array<bool, Row::n>& check)
            : head (std::move (h)), shape (q, Tr::query_params::arrays),
              row (check),
              st (c, condition_text (head.c_str (), qp, q), true, true,
                  qp.param (), row.result)
        {
        }

        std::string head;
        // Kept to tell, on a later lookup, whether a condition with the same hash really has the
        // same structure.
        condition_shape shape;
        typename Tr::query_params qp;
        Row row;
        typename Tr::select_statement st;
      };

      // The cached statement of head and q's structure on c (cls: the
      // select's type), bound to q's parameters; a new one held by own for
      // a condition too long to keep.
      template <class E, class Tr, class... A>
      E&
      select_entry_of (typename Tr::connection_type& c, const void* cls,
                       const std::string& head, const vesk::query_base& q,
                       std::unique_ptr<E>& own, const A&... a)
      {
        // Filled in by hash, beside the value it returns.
        std::size_t parts;
        std::uint64_t h (
          condition_shape::hash (q, Tr::query_params::arrays, parts));
        if (parts > condition_shape::max_parts)
        {
          // The entry belongs to the caller through own and never enters the cache, so the
          // reference is good only as long as own is.
          own.reset (new E (c, head, q, a...));
          return *own;
        }

        // The select list is mixed into the hash because two selects can share row type, class and
        // condition and still name different columns. The cast to unsigned char keeps a byte of
        // 128 or more from being sign-extended where char is signed, which would change the upper
        // bits.
        for (char x: head)
          h = (h ^ static_cast<unsigned char> (x)) * 1099511628211ULL;
        // Captures by reference, which is enough because cached calls it, if at all, before
        // returning. The cache takes ownership of the pointer.
        auto make = [&] () -> cached_statement* {return new E (c, head, q,
                                                               a...);};
        E* e (&cached<E, Tr> (c, cls, 0, h, make));
        // Equal hashes do not prove equal statements, so the text and the structure are compared
        // in full. Only then can the prepared statement be kept and just the parameters be
        // replaced.
        if (e->head == head && e->shape.same (q))
          e->qp.rebind (q);
        else
        {
          // On a collision the old entry has to go first: it sits under the same key, and a second
          // lookup would return it again. After the drop e dangles until the next line assigns it.
          cache_of<Tr> (c).drop (statement_key {cls, 0, h});
          e = &cached<E, Tr> (c, cls, 0, h, make);
        }
        return *e;
      }

      // The rows of st read through row into R, each converted by f; a
      // row of the row's own tuple type is read in place.
      template <class R, class Row, class Statement, class F>
      std::vector<R>
      read_rows (Statement& st, Row& row, F f)
      {
        std::vector<R> r;
        // Outside the try block, so free_result is not called when the execution itself throws.
        st.execute ();
        try
        {
          while (row.next (st))
          {
            if constexpr (std::is_same_v<R, typename Row::value_type>)
            {
              // The row is read straight into the new element, which saves building a tuple and
              // moving it. If reading throws, the half-filled element goes with the vector.
              r.emplace_back ();
              row.get (r.back ());
            }
            else
              r.push_back (f (row.get ()));
          }
        }
        catch (...)
        {
          // The statement may be a cached one that the next select executes again, so its result
          // is released on failure as well as at the normal end.
          st.free_result ();
          throw;
        }
        st.free_result ();
        return r;
      }

      // R from the tuple of values a row reads.
      template <class R, class Tuple>
      R
      result_of (Tuple&& t)
      {
        // The lambda in run is compiled for every R, so each kind of result needs a branch here,
        // even one that read_rows reads in place without calling it.
        if constexpr (result_kind<R>::tuple)
          return std::forward<Tuple> (t);
        else if constexpr (result_kind<R>::plain)
          return struct_of<R> (
            t, std::make_index_sequence<
                 std::tuple_size_v<std::remove_reference_t<Tuple>>> ());
        else
          return std::move (std::get<0> (t));
      }

      // Unpacks the tuple of read types into the parameter pack that result_row takes.
      template <class Tr, class L>
      struct row_of;

      template <class Tr, class... E>
      struct row_of<Tr, std::tuple<E...>>
      {
        typedef result_row<Tr, E...> type;
      };

      template <class R, class L>
      struct read_of;

      template <class R, class... X>
      struct read_of<R, std::tuple<X...>>
      {
        typedef read_tuple_t<R, X...> type;
      };

      // A pointer to an expression, or nothing for other arguments, so that std::tuple_cat leaves
      // the expressions only. For a column, a condition and an aggregate the result holds two
      // pointers, with the aggregate at index 1. Nothing is copied: the arguments must outlive the
      // tuple, as they do within run.
      template <class A>
      auto
      expression_ref (const A& a)
      {
        if constexpr (select_part<clause_type_t<A>>::expression)
          return std::tuple<const A*> (&a);
        else
          return std::tuple<> ();
      }

      // The clauses in the order of the statement: the conditions (one
      // WHERE of them all), GROUP BY, HAVING, then the others'.
      template <class A>
      void
      add_where (vesk::query_base& q, const A& a)
      {
        typedef clause_type_t<A> X;
        if constexpr (std::is_base_of_v<vesk::query_base, X>)
        {
          const vesk::query_base& c (a);
          // The first condition is taken as it is, and later ones are joined to it: a, b and c
          // give (a && b) && c. Since run applies this to all arguments before any other clause, a
          // condition may stand anywhere in the argument list.
          if (q.empty ())
            q = c;
          else
            q = std::move (q) && c;
        }
      }

      template <class A>
      void
      add_group (vesk::query_base& q, const A& a)
      {
        if constexpr (is_group_by<A>::value)
        {
          q += "GROUP BY";
          for (std::size_t i (0); i != a.columns.size (); ++i)
          {
            // The comma goes before every column but the first, so two columns give one comma and
            // none trails.
            if (i != 0)
              q += ",";
            q += vesk::query_base (a.columns[i]);
          }
        }
      }

      template <class A>
      void
      add_having (vesk::query_base& q, const A& a)
      {
        if constexpr (is_having<A>::value)
        {
          q += "HAVING";
          q += a.condition;
        }
      }

      // Works as expression_ref does, for the order, limit and offset parts.
      template <class A>
      auto
      page_ref (const A& a)
      {
        if constexpr (is_page_part<A>::value)
          return std::tuple<const A*> (&a);
        else
          return std::tuple<> ();
      }

      // The order, the limit and the offset among a.
      template <class... A>
      void
      add_pages (vesk::query_base& q, const A&... a)
      {
        // The parts are gathered first because paged takes them all in one call, wherever they
        // stood among the arguments.
        auto pages (std::tuple_cat (page_ref (a)...));
        if constexpr (std::tuple_size_v<decltype (pages)> != 0)
          q += std::apply ([] (const auto*... p)
                           {
                             // Built on an empty query and appended to q as a whole, after any
                             // WHERE, GROUP BY and HAVING already there.
                             return paged (vesk::query_base (), *p...);
                           },
                           pages);
      }

      template <class A>
      void
      add_tail (vesk::query_base& q, const A& a)
      {
        // a.tail () is named only for types that have it. As run calls this last, the text follows
        // the order, limit and offset.
        if constexpr (has_tail<A>::value)
          q += a.tail ();
      }

      template <class R, class T, class Tr>
      struct select_ops
      {
        // Builds the select list in head and everything after the joins in tail, gets a statement
        // for the two from select_entry_of, and converts its rows to R. The split lets head be
        // compared as text while tail is compared by structure, its values being rebound.
        template <class... A>
        static std::vector<R>
        run (vesk::database& db, const A&... a)
        {
          typedef expressions_t<clause_type_t<A>...> expressions;
          typedef typename read_of<R, expressions>::type read;
          typedef typename row_of<Tr, read>::type row_type;
          constexpr std::size_t n (row_type::n);

          // The select list, then the class's FROM and JOIN lines: the
          // processing keeps the JOINs that the columns and clauses use.
          std::string head ("SELECT\n");
          // All false at first. It is not compared on a cache hit and need not be: it depends only
          // on the aggregate functions, whose names are part of head.
          std::array<bool, n> check {};
          auto items (std::tuple_cat (expression_ref (a)...));
          each<n> (
            [&head, &check, &items] (auto k)
            {
              // Taken from the type of k, because a function parameter is not a constant
              // expression even when its type carries the value.
              constexpr std::size_t I (decltype (k)::value);
              // The cast in item needs the column type of the value, so W is taken through
              // is_optional and not directly from the element.
              typedef typename is_optional<
                std::tuple_element_t<I, read>>::value_type W;
              const auto& x (*std::get<I> (items));
              typedef std::remove_cv_t<
                std::remove_reference_t<decltype (x)>>
                X;
              if (I != 0)
                head += ",\n";
              select_text<Tr>::template item<W> (head, x);
              // In SQL these four give NULL when there is no value to work on, for example over no
              // rows, while a count gives 0. Counts and plain columns stay false.
              if constexpr (is_aggregate_v<X>)
                check[I] = X::kind == aggregate_kind::sum ||
                           X::kind == aggregate_kind::min ||
                           X::kind == aggregate_kind::max ||
                           X::kind == aggregate_kind::avg;
            });
          // The class's count text is used from its FROM line on, including the newline that ends
          // the select list. That text must contain such a line, as std::strstr returns null
          // otherwise.
          head += std::strstr (texts<T, Tr>::count, "\nFROM ");

          vesk::query_base tail;
          (add_where (tail, a), ...);
          (add_group (tail, a), ...);
          (add_having (tail, a), ...);
          add_pages (tail, a...);
          (add_tail (tail, a), ...);

          typedef select_entry<Tr, row_type> entry;
          // Declared here so that an entry too long to cache lives until read_rows has returned.
          std::unique_ptr<entry> own;
          entry& e (select_entry_of<entry, Tr> (
            Tr::connection (db), &select_key<read, T, Tr>::value, head, tail,
            own, check));
          // The entry is used at once, with no other statement looked up in between, since a
          // lookup may evict it.
          return read_rows<R> (e.st, e.row, [] (read&& v)
                               {
                                 return result_of<R> (std::move (v));
                               });
        }
      };
    }
  }
}

#endif // VESK_MAPPING_DETAILS_SELECT_ENGINE_HPP
