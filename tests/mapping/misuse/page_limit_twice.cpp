// vesk::mapping: a query takes at most one order (m::order_by or m::keyset), one m::limit and one m::offset
// only this error
#include "prelude.hpp"

void
f (vesk::sqlite::database& db)
{
  m::query<rating> (db, m::order_by (m::q<&rating::id>), m::limit (10),
                    m::limit (20));
}
