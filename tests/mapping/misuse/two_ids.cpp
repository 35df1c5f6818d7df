// vesk::mapping: a mapped class needs exactly one m::id column
#include "prelude.hpp"

struct note
{
  long long id = 0;
  long long other = 0;
};

constexpr auto
vesk_mapping (const note*)
{
  return m::table<note> ("note",
    m::id (&note::id, "id"),
    m::id (&note::other, "other"));
}

void
f (vesk::sqlite::database& db)
{
  m::count<note> (db);
}
