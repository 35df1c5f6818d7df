// vesk::mapping: a reference parameter (vesk::ref) must have the column's type
// only this error
#include "prelude.hpp"

void
f (vesk::sqlite::database& db)
{
  int n = 1;
  m::query<author> (db, m::q<&author::name> == vesk::ref (n));
}
