// vesk::mapping: m::container needs vesk::mapping::vector<E> or std::vector<E>
#include "prelude.hpp"

#include <list>

// Hands m::container a std::list, whose std::string elements would suit a vector too; the load in
// f makes the compiler check the mapping.
struct note
{
  long long id = 0;
  std::list<std::string> tags;
};

constexpr auto
vesk_mapping (const note*)
{
  return m::table<note> ("note",
    m::id (&note::id, "id"),
    m::container (&note::tags, "note_tags"));
}

void
f (vesk::sqlite::database& db)
{
  m::load<note> (db, 1);
}
