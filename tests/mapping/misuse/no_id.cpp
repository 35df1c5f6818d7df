// vesk::mapping: a mapped class needs exactly one m::id column
#include "prelude.hpp"

struct note
{
  long long id = 0;
  std::string text;
};

constexpr auto
vesk_mapping (const note*)
{
  return m::table<note> ("note", m::column (&note::text, "text"));
}

void
f (vesk::sqlite::database& db)
{
  m::query<note> (db);
}
