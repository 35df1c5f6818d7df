// vesk::mapping: the backend has no column type for this C++ type; give it m::column (...).type (...) and a value traits specialisation
#include "prelude.hpp"

struct point
{
  double x, y;
  bool operator== (const point&) const;
};

struct note
{
  long long id = 0;
  point at;
};

constexpr auto
vesk_mapping (const note*)
{
  return m::table<note> ("note",
    m::id (&note::id, "id"),
    m::column (&note::at, "at"));
}

void
f (vesk::sqlite::database& db, note& n)
{
  m::persist (db, n);
}
