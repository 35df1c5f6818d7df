// vesk::mapping: m::hierarchy lists each class once, after its bases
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

struct gold_card: card
{
};

constexpr auto
vesk_mapping (const card*)
{
  return m::table<card> ("card", m::id (&payment::id, "id"),
                         m::column (&card::number, "number"));
}

constexpr auto
vesk_mapping (const gold_card*)
{
  return m::table<gold_card> ("gold_card", m::id (&payment::id, "id"));
}

constexpr auto
vesk_hierarchy (const payment*)
{
  return m::hierarchy<payment, gold_card, card> ();
}

void
f (vesk::sqlite::database& db)
{
  m::load<payment> (db, 1);
}
