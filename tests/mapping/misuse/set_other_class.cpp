// vesk::mapping: m::set assigns a column of another class than the update's
// only this error
#include "prelude.hpp"

void
f (vesk::sqlite::database& db)
{
  m::update_query<rating> (db, m::set (m::q<&author::name>, "x"),
                           m::q<&rating::stars> > 1);
}
