// vesk::mapping: a condition's value must have the column's type or convert to it without loss
#include "prelude.hpp"

void
f (vesk::sqlite::database& db)
{
  auto by (m::order_by (m::q<&rating::stars>.desc (), m::q<&rating::id>));
  m::query<rating> (db, m::keyset (by, 2.5, 7LL), m::limit (10));
}
