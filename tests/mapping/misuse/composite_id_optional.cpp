// vesk::mapping: a composite id's members cannot be std::optional (a primary key column is never NULL)
#include "prelude.hpp"

#include <optional>

struct line
{
  long long order_no = 0;
  std::optional<int> position;
};

constexpr auto
vesk_mapping (const line*)
{
  return m::table<line> ("line",
    m::id (&line::order_no, "order_no", &line::position, "position"));
}

void
f (vesk::sqlite::database& db)
{
  m::count<line> (db);
}
