// vesk::mapping: m::add_container names a member that is not a mapped container
#include "prelude.hpp"

#include <vesk/mapping-schema.hpp>

void
f (m::step& s)
{
  s.pre (m::add_container (&author::name));
}
