// vesk::mapping: a mapped member must be assignable (loads assign it)
#include "prelude.hpp"

struct note
{
  long long id = 0;
  const std::string a;
};

constexpr auto
vesk_mapping (const note*)
{
  return m::table<note> ("note",
    m::id (&note::id, "id"),
    m::column (&note::a, "a"));
}

void
f (vesk::sqlite::database& db)
{
  m::find<note> (db, 1);
}
