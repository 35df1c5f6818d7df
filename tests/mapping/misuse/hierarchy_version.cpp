// vesk::mapping: the classes of an m::hierarchy have no m::version
// only this error
#include "hierarchy-prelude.hpp"

struct gift: payment
{
  int version = 0;
};

constexpr auto
vesk_mapping (const gift*)
{
  return m::table<gift> ("gift", m::id (&payment::id, "id"),
                         m::version (&gift::version, "version"));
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
