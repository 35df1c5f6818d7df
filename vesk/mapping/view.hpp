// Views: read-only classes mapped to a database view by name, or to a
// SELECT over a mapped class and its relations' targets (columns,
// aggregates, a condition, GROUP BY, HAVING), declared like a table and
// queried like one.
//
//   constexpr auto
//   vesk_mapping (const author_stats*)
//   {
//     return m::view<author_stats> ("author_stats",
//       m::column (&author_stats::name, "name",
//                  m::q<&book::author, &author::name>),
//       m::column (&author_stats::books, "books", m::count ()),
//       m::where ([] {return m::q<&book::year> > 1900;}),
//       m::group_by (m::q<&book::author, &author::name>));
//   }
//
//   m::query<author_stats> (db, m::q<&author_stats::books> > 1);
#ifndef VESK_MAPPING_VIEW_HPP
#define VESK_MAPPING_VIEW_HPP

#include <cstddef>
#include <tuple>
#include <type_traits>

#include <vesk/mapping/declaration.hpp>
#include <vesk/mapping/description.hpp>
#include <vesk/mapping/select.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // A column of a view over a SELECT: the member, its name in the view
      // and the expression (an m::q column or an aggregate) it reads.
      template <class C, class M, class X>
      struct view_column: column_element<C, M>
      {
        X expression;
      };

      // The view's condition and its groups' condition, made when the
      // view is queried by f (), a function without arguments that
      // returns a condition of m::q columns (a lambda without captures).
      template <class F>
      struct where_element
      {
        F make;
      };

      template <class F>
      struct having_element
      {
        F make;
      };

      // The declaration of a view: its name and columns (as a table's),
      // the class its SELECT reads (Root, void: the class of its first
      // column's expression, or none for a database view) and the clauses
      // of that SELECT.
      template <class Table, class Root, class... K>
      struct view_table: Table
      {
        typedef Root root_type;
        std::tuple<K...> clauses;
      };

      template <class Table, class Root, class... K>
      struct is_view_table<view_table<Table, Root, K...>>: std::true_type
      {
      };

      template <class Table, class Root, class... K>
      struct table_types<view_table<Table, Root, K...>>: table_types<Table>
      {
      };

      template <class E>
      constexpr auto
      view_columns_of (const E& e)
      {
        if constexpr (std::is_base_of_v<vesk::query_base, E>)
          return std::tuple<> ();
        else if constexpr (select_part<E>::clause)
          return std::tuple<> ();
        else
          return std::tuple<E> (e);
      }

      template <class F>
      constexpr auto
      view_columns_of (const where_element<F>&)
      {
        return std::tuple<> ();
      }

      template <class F>
      constexpr auto
      view_columns_of (const having_element<F>&)
      {
        return std::tuple<> ();
      }

      template <class E>
      constexpr auto
      view_clauses_of (const E& e)
      {
        if constexpr (is_group_by<E>::value)
          return std::tuple<E> (e);
        else
          return std::tuple<> ();
      }

      template <class F>
      constexpr auto
      view_clauses_of (const where_element<F>& e)
      {
        return std::tuple<where_element<F>> (e);
      }

      template <class F>
      constexpr auto
      view_clauses_of (const having_element<F>& e)
      {
        return std::tuple<having_element<F>> (e);
      }

      template <class Root, class Table, class... K>
      constexpr view_table<Table, Root, K...>
      make_view (const Table& t, const std::tuple<K...>& k)
      {
        return view_table<Table, Root, K...> {t, k};
      }
    }

    // A column of a view over a SELECT: the member, the column's name in
    // the view (which the view's conditions name through m::q) and the
    // expression it reads, of the SELECT's class: an m::q column (through
    // a relation too) or an aggregate. The member has the expression's
    // type or a std::optional of it, an aggregate's as its function
    // allows.
    template <class C, class M, class X>
    constexpr details::view_column<C, M, X>
    column (M C::*member, const char* name, const X& expression)
    {
      return details::view_column<C, M, X> {{member, name}, expression};
    }

    // The condition of a view's rows and of its groups, each given by a
    // function that makes it: m::where ([] {return m::q<&book::year> >
    // 1900;}).
    template <class F>
    constexpr details::where_element<F>
    where (F f)
    {
      return details::where_element<F> {f};
    }

    template <class F>
    constexpr details::having_element<F>
    having (F f)
    {
      return details::having_element<F> {f};
    }

    // The view of class T, named name, declared in T's vesk_mapping as a
    // table is. With columns m::column (&T::m, "name") alone it is the
    // database view (or table) of that name, which the application
    // creates. With columns m::column (&T::m, "name", expression) it is
    // the SELECT of those expressions over the rows of Root (by default
    // the class of the first column's expression), with the clauses among
    // e: m::where, m::group_by, m::having; its JOINs are those that the
    // expressions and clauses use. The schema creates no table for it.
    //
    // A view is read: m::query<T> and m::count<T> take it, with
    // conditions on its columns (m::q<&T::m>), and give new objects each
    // time (a view's rows have no identity: the session keeps none).
    // persist, load, update and erase do not compile for it.
    template <class T, class Root = void, class... E>
    constexpr auto
    view (const char* name, const E&... e)
    {
      return details::make_view<Root> (
        details::make_table<T> (name,
                                std::tuple_cat (details::view_columns_of (
                                  e)...)),
        std::tuple_cat (details::view_clauses_of (e)...));
    }
  }
}

#include <vesk/mapping/details/view-engine.hpp>

#endif // VESK_MAPPING_VIEW_HPP
