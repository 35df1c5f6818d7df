// vesk::mapping: this class has no mapping; declare constexpr auto vesk_mapping (const T*) in its namespace
#include "prelude.hpp"

struct publisher
{
  long long id = 0;
};

struct book
{
  long long id = 0;
  std::shared_ptr<publisher> by;
};

constexpr auto
vesk_mapping (const book*)
{
  return m::table<book> ("book",
    m::id (&book::id, "id"),
    m::to_one (&book::by, "by"));
}

void
f (vesk::sqlite::database& db)
{
  m::load<book> (db, 1);
}
