// vesk::mapping: an index names a member that is not a column of its class
#include "prelude.hpp"

struct note
{
  long long id = 0;
  std::string text;
  int unmapped = 0;
};

constexpr auto
vesk_mapping (const note*)
{
  return m::table<note> ("note",
    m::id (&note::id, "id"),
    m::column (&note::text, "text"),
    m::index ("note_by_text", m::asc (&note::text), m::desc (&note::unmapped)));
}

void
f (vesk::sqlite::database& db, note& n)
{
  m::persist (db, n);
}
