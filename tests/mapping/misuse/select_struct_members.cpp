// vesk::mapping: the result struct's members do not take the selected columns, one member per column in order
// only this error
#include "prelude.hpp"

struct named
{
  std::string name;
  long long id;
  int extra;
};

void
f (vesk::sqlite::database& db)
{
  m::select<named> (db, m::q<&author::name>, m::q<&author::id>);
}
