// vesk::mapping: a condition's value must have the column's type or convert to it without loss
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
  m::query<note> (db, m::q<&note::stars> < 0.5);
}
