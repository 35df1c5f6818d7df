// One term of an ORDER BY: the typed column it sorts by, its direction and
// where its NULLs go; made by m::q<...>.asc () and .desc ()
// (<vesk/mapping/query-columns.hpp>) and read by m::order_by
// (<vesk/mapping/order.hpp>).
#ifndef VESK_MAPPING_DETAILS_ORDER_TERM_HPP
#define VESK_MAPPING_DETAILS_ORDER_TERM_HPP

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      template <class V, class C, bool Ok>
      struct typed_column;

      // Where a term puts the rows whose value is NULL: where the database
      // puts them by default (SQLite first in ascending order, PostgreSQL
      // last), or first or last whichever the direction.
      enum class nulls_order: unsigned char
      {
        unspecified,
        first,
        last
      };

      // A term of an order, on a column of class C (the query's, or a
      // relation's target reached through it) whose values are of type V.
      // It refers to the column object, which is m::q's own constant.
      template <class V, class C, bool Ok>
      struct order_term
      {
        typedef V value_type;
        typedef C class_type;
        static constexpr bool ok = Ok;

        const typed_column<V, C, Ok>* column;
        bool descending;
        nulls_order nulls;

        constexpr order_term
        nulls_first () const {return {column, descending, nulls_order::first};}

        constexpr order_term
        nulls_last () const {return {column, descending, nulls_order::last};}
      };
    }
  }
}

#endif // VESK_MAPPING_DETAILS_ORDER_TERM_HPP
