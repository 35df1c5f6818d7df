// vesk::mapping: m::set's value must have the column's type or convert to it without loss
// only this error
#include "prelude.hpp"

void
f (vesk::sqlite::database& db)
{
  m::update_query<rating> (db, m::set (m::q<&rating::stars>, 2.5),
                           m::q<&rating::stars> > 1);
}
