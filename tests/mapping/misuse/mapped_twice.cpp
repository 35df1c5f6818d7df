// vesk::mapping: a member is mapped twice
#include "prelude.hpp"

// Maps a to two columns of different names, so only the member repeats; the erase in f makes the
// compiler check it.
struct note
{
  long long id = 0;
  std::string a;
};

constexpr auto
vesk_mapping (const note*)
{
  return m::table<note> ("note",
    m::id (&note::id, "id"),
    m::column (&note::a, "a"),
    m::column (&note::a, "b"));
}

void
f (vesk::sqlite::database& db, note& n)
{
  m::erase (db, n);
}
