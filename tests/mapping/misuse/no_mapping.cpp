// vesk::mapping: this class has no mapping; declare constexpr auto vesk_mapping (const T*) in its namespace
#include "prelude.hpp"

struct unmapped
{
  long long id = 0;
};

void
f (vesk::sqlite::database& db, unmapped& x)
{
  m::persist (db, x);
}
