// vesk::mapping: m::q names a member that is not a stored column
// only this error
#include "prelude.hpp"

struct note
{
  long long id = 0;
  std::string unmapped;
};

constexpr auto
vesk_mapping (const note*)
{
  return m::table<note> ("note", m::id (&note::id, "id"));
}

void
f (vesk::sqlite::database& db)
{
  m::query<note> (db, m::q<&note::unmapped> == "x");
}
