// vesk::mapping: m::to_many (...).order_by names a member that is not a stored column of its target
#include "prelude.hpp"

#include <vector>

struct fan;

struct ranked
{
  long long id = 0;
  int stars = 0;
  int cached = 0; // not mapped
  std::shared_ptr<fan> by;
};

struct fan
{
  long long id = 0;
  std::vector<std::shared_ptr<ranked>> ranks;
};

constexpr auto
vesk_mapping (const ranked*)
{
  return m::table<ranked> ("ranked",
    m::id (&ranked::id, "id"),
    m::column (&ranked::stars, "stars"),
    m::to_one (&ranked::by, "by"));
}

constexpr auto
vesk_mapping (const fan*)
{
  return m::table<fan> ("fan",
    m::id (&fan::id, "id"),
    m::to_many (&fan::ranks, &ranked::by).order_by (&ranked::cached));
}

void
f (vesk::sqlite::database& db)
{
  m::load<fan> (db, 1);
}
