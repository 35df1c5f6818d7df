// vesk::mapping: an index needs at least one column
#include "prelude.hpp"

struct note
{
  long long id = 0;
  std::string text;
};

constexpr auto
vesk_mapping (const note*)
{
  return m::table<note> ("note",
    m::id (&note::id, "id"),
    m::column (&note::text, "text"),
    m::index ("note_by_nothing"));
}

void
f (vesk::sqlite::database& db, note& n)
{
  m::persist (db, n);
}
