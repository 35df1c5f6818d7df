// Class hierarchies: a base class and the classes derived from it, each
// class in a table of its own that holds its own columns and is joined by
// id to its base's table.
//
//   constexpr auto
//   vesk_hierarchy (const payment*)
//   {
//     return m::hierarchy<payment, card_payment, transfer> ();
//   }
//
// The declaration is found by argument-dependent lookup from every class of
// the hierarchy (a pointer to a derived class converts to one to the
// base). Each class keeps its own m::table; a derived class's table has
// its base's id member (m::id (&payment::id, "id")), never assigned by the
// database: the base's row gives it. The classes are listed after their
// bases, the base first; a class derived from a listed one may be listed
// too (a chain of tables then).
//
// The dynamic type of a row is found from the rows themselves: a load or a
// query of class S reads S's table joined to the tables of S's bases and
// LEFT JOINed to the tables of the classes derived from S, in one
// statement, and the row is an object of the most derived class whose
// table has a row for the id. No discriminator column is stored: nothing
// can disagree with the tables, and reading the class costs the joins on
// primary keys that reading the object's columns needs anyway.
#ifndef VESK_MAPPING_HIERARCHY_HPP
#define VESK_MAPPING_HIERARCHY_HPP

namespace vesk
{
  namespace mapping
  {
    // The classes of a hierarchy: the base B, then the classes derived
    // from it, each after its own bases.
    template <class B, class... D>
    struct hierarchy_element
    {
    };

    template <class B, class... D>
    constexpr hierarchy_element<B, D...>
    hierarchy ()
    {
      return hierarchy_element<B, D...> ();
    }
  }
}

#endif // VESK_MAPPING_HIERARCHY_HPP
