// vesk::mapping: m::to_one needs std::shared_ptr<U> or vesk::mapping::lazy_ptr<U>
#include "prelude.hpp"

// Maps a relation held by a raw pointer; author has its own mapping in the prelude, so only the
// pointer's type is at issue.
struct note
{
  long long id = 0;
  author* by = nullptr;
};

constexpr auto
vesk_mapping (const note*)
{
  return m::table<note> ("note",
    m::id (&note::id, "id"),
    m::to_one (&note::by, "by"));
}

void
f (vesk::sqlite::database& db)
{
  m::load<note> (db, 1);
}
