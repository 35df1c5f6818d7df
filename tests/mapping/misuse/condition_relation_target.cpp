// vesk::mapping: m::q<&T::relation, &U::member>: the member is not one of the relation's target class
// only this error
#include "prelude.hpp"

void
f (vesk::sqlite::database& db)
{
  m::query<rating> (db, m::q<&rating::by, &rating::stars> == 1);
}
