// vesk::mapping: m::q names a member that is not a stored column
#include "prelude.hpp"

struct note
{
  long long id = 0;
  int unmapped = 0;
};

constexpr auto
vesk_mapping (const note*)
{
  return m::table<note> ("note", m::id (&note::id, "id"));
}

void
f (vesk::sqlite::database& db)
{
  m::query<note> (db, m::q<&note::unmapped> == 1);
}
