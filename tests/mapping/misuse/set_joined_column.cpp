// vesk::mapping: m::set assigns a column of the class's own table, not one reached through a relation
// only this error
#include "prelude.hpp"

void
f (vesk::sqlite::database& db)
{
  m::update_query<rating> (db, m::set (m::q<&rating::by, &author::name>, "x"),
                           m::q<&rating::stars> > 1);
}
