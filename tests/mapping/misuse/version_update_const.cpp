// vesk::mapping: an object with an m::version is updated through a non-const reference (the update stores its new version)
#include "prelude.hpp"

struct page
{
  long long id = 0;
  std::string text;
  int version = 0;
};

constexpr auto
vesk_mapping (const page*)
{
  return m::table<page> ("page",
    m::column (&page::text, "text"),
    m::id (&page::id, "id"),
    m::version (&page::version, "version"));
}

void
f (vesk::sqlite::database& db, const std::shared_ptr<const page>& p)
{
  m::update (db, *p);
}
