// vesk::mapping: the result tuple has another number of elements than the select has columns
// only this error
#include <tuple>

#include "prelude.hpp"

void
f (vesk::sqlite::database& db)
{
  m::select<std::tuple<std::string>> (db, m::q<&author::name>, m::count ());
}
