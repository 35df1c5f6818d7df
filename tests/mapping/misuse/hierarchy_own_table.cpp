// vesk::mapping: each class of an m::hierarchy declares a table of its own: constexpr auto vesk_mapping (const D*)
// only this error
#include "hierarchy-prelude.hpp"

struct coupon: payment
{
  std::string code;
};

constexpr auto
vesk_hierarchy (const payment*)
{
  return m::hierarchy<payment, card, coupon> ();
}

void
f (vesk::sqlite::database& db)
{
  m::load<payment> (db, 1);
}
