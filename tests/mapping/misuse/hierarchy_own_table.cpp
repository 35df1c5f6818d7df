// vesk::mapping: each class of an m::hierarchy declares a table of its own: constexpr auto vesk_mapping (const D*)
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
vesk_hierarchy (const payment*)
{
  return m::hierarchy<payment, card> ();
}

void
f (vesk::sqlite::database& db)
{
  m::load<payment> (db, 1);
}
