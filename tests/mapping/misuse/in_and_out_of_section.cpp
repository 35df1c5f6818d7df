// vesk::mapping: a member is mapped twice
#include "prelude.hpp"

#include <vesk/section.hpp>

// Maps text both directly and inside the section details; the column names differ, text and body,
// so only the member repeats, not a name.
struct note
{
  long long id = 0;
  vesk::section details;
  std::string text;
};

constexpr auto
vesk_mapping (const note*)
{
  return m::table<note> ("note",
    m::id (&note::id, "id"),
    m::column (&note::text, "text"),
    m::section (&note::details, m::column (&note::text, "body")));
}

void
f (vesk::sqlite::database& db, note& n)
{
  m::update (db, n);
}
