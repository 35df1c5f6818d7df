// vesk::mapping: a condition's value must have the column's type or convert to it without loss
// only this error
#include "prelude.hpp"

void
f (vesk::sqlite::database& db)
{
  m::query<rating> (db, m::q<&rating::stars> < 0.5);
}
