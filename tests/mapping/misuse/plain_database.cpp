// vesk::mapping: pass the backend's database type, or use vesk::mapping::with<Traits> (db)
#include "prelude.hpp"

void
f (vesk::database& db, author& a)
{
  m::persist (db, a);
}
