// vesk::mapping: m::many_to_many needs vesk::mapping::lazy_many<U> of its target U
#include "prelude.hpp"

#include <vector>

// A plain vector keeps no record of the links as stored.
struct reading_list
{
  long long id = 0;
  std::vector<std::shared_ptr<author>> authors;
};

constexpr auto
vesk_mapping (const reading_list*)
{
  return m::table<reading_list> ("reading_list",
    m::id (&reading_list::id, "id"),
    m::many_to_many (&reading_list::authors, "reading_list_author"));
}

void
f (vesk::sqlite::database& db)
{
  m::load<reading_list> (db, 1);
}
