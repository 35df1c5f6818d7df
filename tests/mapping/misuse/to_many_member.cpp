// vesk::mapping: m::to_many needs std::vector<std::shared_ptr<U>> or vesk::mapping::lazy_many<U> of its target U
#include "prelude.hpp"

#include <vector>

struct shelf
{
  long long id = 0;
  std::vector<rating> ratings;
};

constexpr auto
vesk_mapping (const shelf*)
{
  return m::table<shelf> ("shelf",
    m::id (&shelf::id, "id"),
    m::to_many (&shelf::ratings, &rating::by));
}

void
f (vesk::sqlite::database& db)
{
  m::load<shelf> (db, 1);
}
