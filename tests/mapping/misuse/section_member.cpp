// vesk::mapping: m::section needs a vesk::section member
#include "prelude.hpp"

// Gives m::section a bool as its first argument; text is mapped only inside the section, so the
// type of details is the one mistake.
struct note
{
  long long id = 0;
  bool details = false;
  std::string text;
};

constexpr auto
vesk_mapping (const note*)
{
  return m::table<note> ("note",
    m::id (&note::id, "id"),
    m::section (&note::details, m::column (&note::text, "text")));
}

void
f (vesk::sqlite::database& db)
{
  m::load<note> (db, 1);
}
