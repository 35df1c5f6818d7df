// vesk::mapping: the base of an m::hierarchy is polymorphic: give it a virtual destructor
// only this error
#include "prelude.hpp"

struct payment
{
  long long id = 0;
};

struct card: payment
{
  std::string number;
};

constexpr auto
vesk_mapping (const payment*)
{
  return m::table<payment> ("payment", m::id (&payment::id, "id"));
}

constexpr auto
vesk_mapping (const card*)
{
  return m::table<card> ("card", m::id (&payment::id, "id"),
                         m::column (&card::number, "number"));
}

constexpr auto
vesk_hierarchy (const payment*)
{
  return m::hierarchy<payment, card> ();
}

void
f (vesk::sqlite::database& db)
{
  m::load<payment> (db, 1);
}
