// vesk::mapping: persist stores the object's id (and version) in it: pass a non-const object
// only this error
#include "prelude.hpp"

void
f (vesk::sqlite::database& db, const std::shared_ptr<const author>& a)
{
  m::persist (db, a);
}
