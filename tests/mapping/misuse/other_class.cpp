// vesk::mapping: a column's member belongs to another class
#include "prelude.hpp"

struct note
{
  long long id = 0;
};

constexpr auto
vesk_mapping (const note*)
{
  return m::table<note> ("note",
    m::id (&note::id, "id"),
    m::column (&author::name, "name"));
}

void
f (vesk::sqlite::database& db)
{
  m::load<note> (db, 1);
}
