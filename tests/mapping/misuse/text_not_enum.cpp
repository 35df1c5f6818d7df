// vesk::mapping: .as_text () stores an enumeration by its names; this member is not an enumeration
#include "prelude.hpp"

struct note
{
  long long id = 0;
  int level = 0;
};

constexpr auto
vesk_mapping (const note*)
{
  return m::table<note> ("note",
    m::id (&note::id, "id"),
    m::column (&note::level, "level").as_text ());
}

void
f (vesk::sqlite::database& db, note& n)
{
  m::persist (db, n);
}
