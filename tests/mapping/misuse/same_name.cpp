// vesk::mapping: two columns of one table share a name
#include "prelude.hpp"

struct note
{
  long long id = 0;
  std::string a, b;
};

constexpr auto
vesk_mapping (const note*)
{
  return m::table<note> ("note",
    m::id (&note::id, "id"),
    m::column (&note::a, "text"),
    m::column (&note::b, "text"));
}

void
f (vesk::sqlite::database& db, note& n)
{
  m::update (db, n);
}
