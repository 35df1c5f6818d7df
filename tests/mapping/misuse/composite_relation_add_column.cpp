// vesk::mapping: m::add_column adds one column; a relation to a class with a composite id comes with its table (m::add_table)
#include "prelude.hpp"

#include <vesk/mapping/schema.hpp>

struct parcel
{
  long long id = 0;
  m::lazy_ptr<order_line> content;
};

constexpr auto
vesk_mapping (const parcel*)
{
  return m::table<parcel> ("parcel",
    m::id (&parcel::id, "id"),
    m::to_one (&parcel::content, "content_order", "content_position"));
}

void
f (m::step& s)
{
  s.pre (m::add_column (&parcel::content));
}
