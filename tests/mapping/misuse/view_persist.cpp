// vesk::mapping: a view is read-only: persist, load, update and erase do not take it; read it with m::query or m::count
// only this error
#include "prelude.hpp"

struct names
{
  std::string name;
};

constexpr auto
vesk_mapping (const names*)
{
  return m::view<names> ("names", m::column (&names::name, "name"));
}

void
f (vesk::sqlite::database& db)
{
  names n;
  m::persist (db, n);
}
