// vesk::mapping: m::update_query takes one m::set or more, then the condition
// only this error
#include "prelude.hpp"

void
f (vesk::sqlite::database& db)
{
  m::update_query<rating> (db, m::set (m::q<&rating::stars>, 2),
                           m::set (m::q<&rating::stars>, 3));
}
