// vesk::mapping: m::order_by names a column of another class than the query's; reach it through a relation
// only this error
#include "prelude.hpp"

void
f (vesk::sqlite::database& db)
{
  m::query<rating> (db, m::q<&rating::stars> > 1,
                    m::order_by (m::q<&author::name>), m::limit (10));
}
