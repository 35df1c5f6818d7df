// vesk::mapping: the table of a derived class has its base's id: m::id (&B::id, name)
// only this error
#include "hierarchy-prelude.hpp"

struct gift: payment
{
  long long code = 0;
};

constexpr auto
vesk_mapping (const gift*)
{
  return m::table<gift> ("gift", m::id (&gift::code, "id"));
}

constexpr auto
vesk_hierarchy (const payment*)
{
  return m::hierarchy<payment, gift> ();
}

void
f (vesk::sqlite::database& db)
{
  m::load<payment> (db, 1);
}
