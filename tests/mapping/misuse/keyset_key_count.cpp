// vesk::mapping: m::keyset takes one value per term of its order: the last row's key
// only this error
#include "prelude.hpp"

void
f (vesk::sqlite::database& db)
{
  auto by (m::order_by (m::q<&rating::stars>.desc (), m::q<&rating::id>));
  m::query<rating> (db, m::keyset (by, 3), m::limit (10));
}
