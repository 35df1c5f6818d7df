// The queries of a view: the checks of its declaration, its texts (a
// database view by name, or a derived table of its SELECT) and its
// statements, cached per structure of condition as a class's queries are.
#ifndef VESK_MAPPING_DETAILS_VIEW_ENGINE_HPP
#define VESK_MAPPING_DETAILS_VIEW_ENGINE_HPP

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <vesk/database.hpp>
#include <vesk/mapping/details/select-engine.hpp>
#include <vesk/query.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // An element that is not a view_column has no expression and adds no classes, so in
      // view_desc it counts as a plain column of a database view.
      template <class E>
      struct view_expression
      {
        static constexpr bool has = false;
        typedef std::tuple<> classes;
      };

      // The classes come from the expression X itself, so a class used only inside a column's
      // expression still reaches the view's class list.
      template <class C, class M, class X>
      struct view_expression<view_column<C, M, X>>
      {
        static constexpr bool has = true;
        typedef X type;
        typedef typename select_part<X>::classes classes;
      };

      template <class K>
      struct clause_classes
      {
        typedef typename select_part<K>::classes type;
      };

      // The element holds a callable that makes its condition. The classes are taken from the type
      // the call would return, so nothing runs here.
      template <class F>
      struct clause_classes<where_element<F>>
      {
        typedef typename select_part<decltype (std::declval<F> () ())>::classes
          type;
      };

      template <class F>
      struct clause_classes<having_element<F>>: clause_classes<where_element<F>>
      {
      };

      // With is_having_element below, this sorts the declaration's clauses by type: view_where and
      // view_having are called on each clause and do nothing for the kinds they don't handle.
      template <class K>
      struct is_where: std::false_type
      {
      };

      template <class F>
      struct is_where<where_element<F>>: std::true_type
      {
      };

      template <class K>
      struct is_having_element: std::false_type
      {
      };

      template <class F>
      struct is_having_element<having_element<F>>: std::true_type
      {
      };

      template <class V, class Tr,
                class S = std::make_index_sequence<desc<V>::size>>
      struct view_desc;

      template <class V, class Tr, std::size_t... I>
      struct view_desc<V, Tr, std::index_sequence<I...>>
      {
        typedef desc<V> d;
        typedef typename d::table_type table_type;

        template <std::size_t J>
        using element_t = typename d::template element_type<J>;

        template <std::size_t J>
        using member_t = std::remove_cv_t<typename element_t<J>::member_type>;

        template <class L>
        struct clauses_of;

        template <class... K>
        struct clauses_of<std::tuple<K...>>
        {
          typedef classes_t<typename clause_classes<K>::type...> classes;
        };

        typedef std::remove_cv_t<decltype (table_type::clauses)> clauses_type;

        // One column with an expression is enough to make this a view over a SELECT. With
        // expressions on two columns of three, over_select is true and all_expressions false,
        // which ok () refuses.
        static constexpr bool over_select =
          (view_expression<element_t<I>>::has || ...);
        static constexpr bool all_expressions =
          (view_expression<element_t<I>>::has && ...);

        typedef classes_t<typename view_expression<element_t<I>>::classes...,
                          typename clauses_of<clauses_type>::classes>
          classes;

        // A root named in the declaration wins; otherwise first_class picks one from the classes
        // gathered above, the columns' ahead of the clauses'. Both alternatives are named
        // whichever is chosen, so first_class needs a type for an empty list too; ok () tests the
        // result for void.
        typedef std::conditional_t<
          std::is_void_v<typename table_type::root_type>,
          typename first_class<classes>::type,
          typename table_type::root_type>
          root;

        typedef result_row<Tr, member_t<I>...> row_type;

        // Whether member J can take the value of its expression. A column without an expression
        // passes, as there is no type here to compare it with.
        template <std::size_t J>
        static constexpr bool
        reads ()
        {
          if constexpr (view_expression<element_t<J>>::has)
            return element_reads<typename view_expression<element_t<J>>::type,
                                 member_t<J>> ();
          else
            return true;
        }

        // Each check counts as passed once an earlier one has failed, so a wrong declaration gets
        // one message rather than a cascade: with stored false, whole and rooted are both true.
        // The if constexpr chain likewise keeps the later checks from being instantiated on types
        // that failed the earlier ones.
        static constexpr bool
        ok ()
        {
          constexpr bool stored ((has_value<Tr, member_t<I>>::value && ...));
          static_assert (stored,
                         "vesk::mapping: the backend has no column type for "
                         "this C++ type; give it m::column (...).type (...) "
                         "and a value traits specialisation");
          constexpr bool whole (!stored || !over_select || all_expressions);
          static_assert (whole, "vesk::mapping: every column of a view over "
                                "a SELECT reads an expression");
          constexpr bool rooted (!stored || !whole || !over_select ||
                                 !std::is_void_v<root>);
          static_assert (rooted, "vesk::mapping: the view names no column of "
                                 "a class; name it: m::view<T, Root>");
          if constexpr (!stored || !whole || !rooted)
            return false;
          else if constexpr (!over_select)
            return true;
          else if constexpr (!ready_with<root, Tr> ())
            return false;
          else if constexpr (!classes_check<root, classes>::ok ())
            return false;
          else
          {
            constexpr bool typed ((reads<I> () && ...));
            static_assert (typed,
                           "vesk::mapping: a view column's member has not "
                           "the type of its expression (or a std::optional "
                           "of it; an aggregate's as its function allows)");
            return typed;
          }
        }

        // The view's text up to its condition: its columns (or count (*))
        // from its name, or from the derived table of its SELECT (whose
        // FROM and JOIN lines are the outer text's, so that the processing
        // keeps the JOINs that its expressions and clauses use).
        static std::string
        head (bool count)
        {
          typedef select_text<Tr> text;
          const char* name (d::value.name);
          std::string r ("SELECT\n");
          if (count)
            r += "count(*)";
          else
            each<d::size> (
              [&r, name] (auto k)
              {
                constexpr std::size_t J (decltype (k)::value);
                if (J != 0)
                  r += ",\n";
                text::name (r, name);
                r += '.';
                text::name (r, d::template element<J> ().name);
              });
          // Quoting aside, a view v with one column n over a SELECT gives FROM (SELECT expression
          // AS n FROM and so on. The parenthesis stays open here; tail closes it after the view's
          // own clauses, so the two texts must be used together.
          r += "\nFROM ";
          if constexpr (!over_select)
            text::name (r, name);
          else
          {
            r += "(SELECT ";
            each<d::size> (
              [&r] (auto k)
              {
                constexpr std::size_t J (decltype (k)::value);
                if constexpr (view_expression<element_t<J>>::has)
                {
                  // Testing J alone places the commas correctly because ok () has already required
                  // an expression on every column once one has it, so no column is skipped.
                  if (J != 0)
                    r += ", ";
                  const auto& e (d::template element<J> ());
                  text::template item<
                    typename is_optional<member_t<J>>::value_type> (
                    r, e.expression);
                  // The alias must be the element's name, since the outer column list and the
                  // caller's condition reach the derived table's column by it.
                  r += " AS ";
                  text::name (r, e.name);
                }
              });
            r += ' ';
            // The root's count text must contain a line that begins with FROM. Adding 1 steps over
            // the newline that was matched, so the copy starts at the word FROM.
            r += std::strstr (texts<root, Tr>::count, "\nFROM ") + 1;
          }
          return r;
        }

        // The condition after head: q's for a database view; for a SELECT
        // its own clauses, the end of the derived table, then q's.
        static vesk::query_base
        tail (const vesk::query_base& q)
        {
          // The clauses are walked three times so that the text comes out in SQL's order, WHERE,
          // then grouping, then HAVING, in whatever order the declaration lists them. With
          // conditions a and b and a caller's condition c, the result reads a, HAVING b, ) AS v
          // WHERE c.
          if constexpr (!over_select)
            return q;
          else
          {
            vesk::query_base t;
            std::apply ([&t] (const auto&... k) {(view_where (t, k), ...);},
                        d::value.clauses);
            // Without a WHERE of its own the view gets a condition that is true, so that a
            // condition still comes ahead of the grouping or the closing parenthesis.
            if (t.empty ())
              t = vesk::query_base (true);
            std::apply ([&t] (const auto&... k) {(add_group (t, k), ...);},
                        d::value.clauses);
            std::apply ([&t] (const auto&... k) {(view_having (t, k), ...);},
                        d::value.clauses);
            std::string end (") AS ");
            select_text<Tr>::name (end, d::value.name);
            t += end;
            if (!q.empty ())
            {
              // The leading condition of t belongs to the inner SELECT, so the outer WHERE has to
              // be written by hand. A q that is only ORDER BY or LIMIT follows the alias directly.
              if (!starts_clause (q))
                t += "WHERE";
              t += q;
            }
            return t;
          }
        }

        template <class K>
        static void
        view_where (vesk::query_base& t, const K& k)
        {
          if constexpr (is_where<K>::value)
          {
            const vesk::query_base& c (k.make ());
            // An empty t marks the first condition, which is taken as it is; later ones are joined
            // with AND.
            if (t.empty ())
              t = c;
            else
              t = std::move (t) && c;
          }
        }

        template <class K>
        static void
        view_having (vesk::query_base& t, const K& k)
        {
          if constexpr (is_having_element<K>::value)
          {
            t += "HAVING";
            t += k.make ();
          }
        }

        // Whether q begins with a clause of its own (ORDER BY, LIMIT...),
        // which takes no WHERE.
        static bool
        starts_clause (const vesk::query_base& q)
        {
          // Reading the front part requires a q that is not empty, which tail tests before
          // calling.
          const auto& p (q.clause ().front ());
          if (p.kind != vesk::query_base::clause_part::part_native)
            return false;
          const std::string& s (q.strings ()[p.data]);
          static constexpr const char* words[] = {"ORDER", "LIMIT", "OFFSET",
                                                  "FETCH"};
          std::size_t b (s.find_first_not_of (" \t\n"));
          if (b == std::string::npos)
            return false;
          for (const char* w: words)
          {
            // Clearing bit 0x20 turns a lower-case ASCII letter into its capital, 'o' (0x6F) into
            // 'O' (0x4F), so "order by" matches too. The bound on b + i stops a text shorter than
            // the word from being read past its end.
            std::size_t n (std::strlen (w)), i (0);
            while (i != n && b + i < s.size () &&
                   (s[b + i] & ~0x20) == w[i])
              ++i;
            if (i == n)
              return true;
          }
          return false;
        }

        // Moves the row's values into the object, so t must not be read afterwards.
        static void
        assign (V& o, typename row_type::value_type&& t)
        {
          each<d::size> (
            [&o, &t] (auto k)
            {
              constexpr std::size_t J (decltype (k)::value);
              o.*(d::template element<J> ().member) =
                std::move (std::get<J> (t));
            });
        }
      };

      // A query or count of view V prepared for one structure of condition.
      template <class V, class Tr, class Row, bool Count>
      struct view_entry: cached_statement
      {
        typedef view_desc<V, Tr> vd;

        view_entry (typename Tr::connection_type& c, const vesk::query_base& q)
            : shape (q, Tr::query_params::arrays), row (checks ()),
              st (c, condition_text (head ().c_str (), qp, q), true, true,
                  qp.param (), row.result)
        {
        }

        // The head doesn't depend on the condition, so it is built once for each instantiation, on
        // first use, and shared by its entries. Count is a template argument, which keeps the two
        // heads apart.
        static const std::string&
        head ()
        {
          static const std::string h (vd::head (Count));
          return h;
        }

        static std::array<bool, Row::n>
        checks ()
        {
          std::array<bool, Row::n> r;
          r.fill (!Count);
          return r;
        }

        // Members are constructed in this order, whatever the initialiser list says: st comes last
        // because its constructor is given qp and row.
        condition_shape shape;
        typename Tr::query_params qp;
        Row row;
        typename Tr::select_statement st;
      };

      template <class V, class Tr>
      struct view_ops
      {
        typedef view_desc<V, Tr> vd;

        static std::vector<std::shared_ptr<V>>
        query (vesk::database& db, const vesk::query_base& q)
        {
          // When the declaration fails its checks the body shrinks to an empty result, so the
          // compiler reports the message of ok () and not errors from the engine beneath.
          if constexpr (!vd::ok ())
            return {};
          else
          {
            typedef view_entry<V, Tr, typename vd::row_type, false> entry;
            // The view's clauses are part of t, so the entry is looked up by the whole condition
            // and not by the caller's q alone.
            vesk::query_base t (vd::tail (q));
            // Declared before e and alive until the rows are read, so an entry that is handed to
            // own outlasts its use.
            std::unique_ptr<entry> own;
            entry& e (entry_of<entry, Tr> (Tr::connection (db),
                                           &class_key<V, Tr>, 0, t, own));
            return read_rows<std::shared_ptr<V>> (
              e.st, e.row, [] (typename vd::row_type::value_type&& x)
              {
                // V must be default constructible: the object is made first and its members
                // assigned from the row.
                std::shared_ptr<V> o (std::make_shared<V> ());
                vd::assign (*o, std::move (x));
                return o;
              });
          }
        }

        static std::size_t
        count (vesk::database& db, const vesk::query_base& q)
        {
          if constexpr (!vd::ok ())
            return 0;
          else
          {
            typedef view_entry<V, Tr, result_row<Tr, long long>, true> entry;
            vesk::query_base t (vd::tail (q));
            std::unique_ptr<entry> own;
            // The 1 here, against 0 in query, keeps a count's entry apart from a query's under the
            // same class key; the two are different types, with different rows.
            entry& e (entry_of<entry, Tr> (Tr::connection (db),
                                           &class_key<V, Tr>, 1, t, own));
            std::vector<long long> n (read_rows<long long> (
              e.st, e.row, [] (std::tuple<long long>&& x)
              {
                return std::get<0> (x);
              }));
            // Counting is done over the view's rows: a view grouped into 3 groups counts 3. The
            // result can be empty when q ends in a clause such as LIMIT 0, which drops the single
            // count row, and the answer is then 0.
            return n.empty () ? 0 : static_cast<std::size_t> (n[0]);
          }
        }
      };
    }
  }
}

#endif // VESK_MAPPING_DETAILS_VIEW_ENGINE_HPP
