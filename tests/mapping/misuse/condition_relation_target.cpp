// vesk::mapping: m::q<&T::relation, &U::member>: the member is not one of the relation's target class
// only this error
#include "prelude.hpp"

struct note
{
  long long id = 0;
  int stars = 0;
  std::shared_ptr<author> by;
};

constexpr auto
vesk_mapping (const note*)
{
  return m::table<note> ("note",
    m::id (&note::id, "id"),
    m::column (&note::stars, "stars"),
    m::to_one (&note::by, "by"));
}

void
f (vesk::sqlite::database& db)
{
  m::query<note> (db, m::q<&note::by, &note::stars> == 1);
}
