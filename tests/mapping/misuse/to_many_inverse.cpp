// vesk::mapping: m::to_many's inverse is not an m::to_one relation of its target to this class
#include "prelude.hpp"

#include <vector>

// rating::by is a relation to author, not to critic.
struct critic
{
  long long id = 0;
  std::vector<std::shared_ptr<rating>> ratings;
};

constexpr auto
vesk_mapping (const critic*)
{
  return m::table<critic> ("critic",
    m::id (&critic::id, "id"),
    m::to_many (&critic::ratings, &rating::by));
}

void
f (vesk::sqlite::database& db)
{
  m::load<critic> (db, 1);
}
