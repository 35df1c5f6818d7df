// vesk::mapping: m::upsert<&T::m...>: the members are not a unique key that the class declares (.unique (), m::unique or a unique m::index)
// only this error
#include "prelude.hpp"

void
f (vesk::sqlite::database& db, rating& r)
{
  m::upsert<&rating::stars> (db, r);
}
