// vesk::mapping: a composite id lists pairs of a member and its column's name
#include "prelude.hpp"

struct line
{
  long long order_no = 0;
  int position = 0;
  int part = 0;
};

constexpr auto
vesk_mapping (const line*)
{
  return m::table<line> ("line",
    m::id (&line::order_no, "order_no", &line::position, "position",
           &line::part));
}

void
f (vesk::sqlite::database& db)
{
  m::count<line> (db);
}
