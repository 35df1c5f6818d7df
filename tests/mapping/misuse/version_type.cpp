// vesk::mapping: an m::version member must be of an integral type other than bool
#include "prelude.hpp"

struct page
{
  long long id = 0;
  std::string version;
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
  m::persist (db, p);
}
