// vesk::mapping: m::upsert, m::try_persist and m::update_query take a class of its own, not one of an m::hierarchy
// only this error
#include "hierarchy-prelude.hpp"

constexpr auto
vesk_hierarchy (const payment*)
{
  return m::hierarchy<payment, card> ();
}

void
f (vesk::sqlite::database& db)
{
  card c;
  m::upsert (db, c);
}
