// vesk::mapping: a view column's member has not the type of its expression (or a std::optional of it; an aggregate's as its function allows)
// only this error
#include "prelude.hpp"

struct name_count
{
  std::string name;
  std::string count;
};

constexpr auto
vesk_mapping (const name_count*)
{
  return m::view<name_count> ("name_count",
    m::column (&name_count::name, "name", m::q<&author::name>),
    m::column (&name_count::count, "count", m::count ()),
    m::group_by (m::q<&author::name>));
}

void
f (vesk::sqlite::database& db)
{
  m::query<name_count> (db);
}
