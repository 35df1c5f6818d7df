// vesk::mapping: every class of m::hierarchy<B, D...> derives from B
// only this error
#include "prelude.hpp"

struct payment
{
  virtual ~payment () = default;
  long long id = 0;
};

struct card: payment
{
  std::string number;
};

constexpr auto
vesk_mapping (const payment*)
{
  return m::table<payment> ("payment", m::id (&payment::id, "id"));
}

constexpr auto
vesk_mapping (const card*)
{
  return m::table<card> ("card", m::id (&payment::id, "id"),
                         m::column (&card::number, "number"));
}

constexpr auto
vesk_hierarchy (const payment*)
{
  return m::hierarchy<payment, card, author> ();
}

void
f (vesk::sqlite::database& db)
{
  m::load<payment> (db, 1);
}
