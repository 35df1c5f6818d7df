// vesk::mapping: an abstract class is stored only as the base of an m::hierarchy that lists its derived classes
// only this error
#include "prelude.hpp"

struct shape
{
  virtual ~shape () = default;
  virtual double area () const = 0;

  long long id = 0;
};

constexpr auto
vesk_mapping (const shape*)
{
  return m::table<shape> ("shape", m::id (&shape::id, "id"));
}

void
f (vesk::sqlite::database& db)
{
  m::load<shape> (db, 1);
}
