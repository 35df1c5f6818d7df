// vesk::mapping: this column's type has no operator==; add .compared_by (f) or .always_written ()
#include "prelude.hpp"

struct code
{
  long long value;
};

namespace vesk
{
  namespace sqlite
  {
    template <>
    struct mapping_value<code>: mapping_value<long long>
    {
    };
  }
}

struct note
{
  long long id = 0;
  code c;
};

constexpr auto
vesk_mapping (const note*)
{
  return m::table<note> ("note",
    m::id (&note::id, "id"),
    m::column (&note::c, "c"));
}

void
f (vesk::sqlite::database& db, note& n)
{
  m::update (db, n);
}
