// vesk::mapping: this class declares no section
#include "prelude.hpp"

#include <vesk/section.hpp>

void
f (vesk::sqlite::database& db, author& a, const vesk::section& s)
{
  m::load (db, a, s);
}
