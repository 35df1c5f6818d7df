// vesk::mapping: m::hierarchy lists each class once, after its bases
// only this error
#include "hierarchy-prelude.hpp"

struct gold_card: card
{
};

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
