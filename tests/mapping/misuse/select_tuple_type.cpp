// vesk::mapping: a result element has not the type of its column (or a std::optional of it; an aggregate's as its function allows)
// only this error
#include <tuple>

#include "prelude.hpp"

void
f (vesk::sqlite::database& db)
{
  m::select<std::tuple<std::string, double>> (db, m::q<&author::name>,
                                              m::count ());
}
