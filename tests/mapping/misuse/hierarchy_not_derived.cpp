// vesk::mapping: every class of m::hierarchy<B, D...> derives from B
// only this error
#include "hierarchy-prelude.hpp"

constexpr auto
vesk_hierarchy (const payment*)
{
  return m::hierarchy<payment, card, author> ();
}

void
f (vesk::sqlite::database& db)
{
  m::load<payment> (db, 1);
}
