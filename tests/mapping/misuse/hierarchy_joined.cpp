// vesk::mapping: a relation to a class of an m::hierarchy is not .joined (): its target is loaded as its most derived class
// only this error
#include "hierarchy-prelude.hpp"

constexpr auto
vesk_hierarchy (const payment*)
{
  return m::hierarchy<payment, card> ();
}

struct receipt
{
  long long id = 0;
  std::shared_ptr<payment> paid;
};

constexpr auto
vesk_mapping (const receipt*)
{
  return m::table<receipt> ("receipt", m::id (&receipt::id, "id"),
                            m::to_one (&receipt::paid, "paid").joined ());
}

void
f (vesk::sqlite::database& db)
{
  m::query<receipt> (db);
}
