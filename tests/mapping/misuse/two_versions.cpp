// vesk::mapping: a class has at most one m::version column
#include "prelude.hpp"

struct page
{
  long long id = 0;
  int version = 0;
  int edition = 0;
};

constexpr auto
vesk_mapping (const page*)
{
  return m::table<page> ("page",
    m::id (&page::id, "id"),
    m::version (&page::version, "version"),
    m::version (&page::edition, "edition"));
}

void
f (vesk::sqlite::database& db, page& p)
{
  m::persist (db, p);
}
