// vesk::mapping: a relation to a class with a composite id names one column per part of the id
#include "prelude.hpp"

struct parcel
{
  long long id = 0;
  std::shared_ptr<order_line> content;
};

constexpr auto
vesk_mapping (const parcel*)
{
  return m::table<parcel> ("parcel",
    m::id (&parcel::id, "id"),
    m::to_one (&parcel::content, "content"));
}

void
f (vesk::sqlite::database& db)
{
  m::count<parcel> (db);
}
