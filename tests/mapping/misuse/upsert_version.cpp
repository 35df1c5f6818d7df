// vesk::mapping: m::upsert writes over the row unseen; a class with an m::version is written by persist, or by load and update
// only this error
#include "prelude.hpp"

struct page
{
  long long id = 0;
  int version = 0;
};

constexpr auto
vesk_mapping (const page*)
{
  return m::table<page> ("page",
    m::id (&page::id, "id"),
    m::version (&page::version, "version"));
}

void
f (vesk::sqlite::database& db, page& p)
{
  m::upsert (db, p);
}
