// vesk::mapping: this class derives from the base of an m::hierarchy that does not list it
// only this error
#include "hierarchy-prelude.hpp"

constexpr auto
vesk_hierarchy (const payment*)
{
  return m::hierarchy<payment> ();
}

void
f (vesk::sqlite::database& db)
{
  card c;
  m::persist (db, c);
}
