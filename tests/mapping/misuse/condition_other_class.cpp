// vesk::mapping: the condition names a column of another class than the query's; reach it through a relation
// only this error
#include "prelude.hpp"

void
f (vesk::sqlite::database& db)
{
  m::count<author> (db, m::q<&author::name> == "x" &&
                          m::q<&rating::stars> > 1);
}
