// vesk::mapping: an index names a member that is not a column of its class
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
    m::unique (&note::text, &author::name));
}

void
f (vesk::sqlite::database& db, note& n)
{
  m::persist (db, n);
}
