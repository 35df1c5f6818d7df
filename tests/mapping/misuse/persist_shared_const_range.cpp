// vesk::mapping: persist stores the object's id (and version) in it: pass a non-const object
// only this error
#include "prelude.hpp"

#include <vector>

void
f (vesk::sqlite::database& db,
   const std::vector<std::shared_ptr<const author>>& as)
{
  m::persist (db, as);
}
