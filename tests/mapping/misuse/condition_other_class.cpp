// vesk::mapping: the condition names a column of another class than the query's; reach it through a relation
// only this error
#include "prelude.hpp"

struct note
{
  long long id = 0;
  int stars = 0;
};

constexpr auto
vesk_mapping (const note*)
{
  return m::table<note> ("note",
    m::id (&note::id, "id"),
    m::column (&note::stars, "stars"));
}

void
f (vesk::sqlite::database& db)
{
  m::count<author> (db, m::q<&author::name> == "x" &&
                          m::q<&note::stars> > 1);
}
