// vesk::mapping: an m::version column cannot be in a section (every update writes it)
#include "prelude.hpp"

#include <vesk/section.hpp>

struct page
{
  long long id = 0;
  vesk::section extra;
  int version = 0;
};

constexpr auto
vesk_mapping (const page*)
{
  return m::table<page> ("page",
    m::id (&page::id, "id"),
    m::section (&page::extra, m::version (&page::version, "version")));
}

void
f (vesk::sqlite::database& db, page& p)
{
  m::persist (db, p);
}
