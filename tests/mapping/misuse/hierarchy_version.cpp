// vesk::mapping: the classes of an m::hierarchy have no m::version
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

struct gift: payment
{
  int version = 0;
};

constexpr auto
vesk_mapping (const gift*)
{
  return m::table<gift> ("gift", m::id (&payment::id, "id"),
                         m::version (&gift::version, "version"));
}

constexpr auto
vesk_hierarchy (const payment*)
{
  return m::hierarchy<payment, gift> ();
}

void
f (vesk::sqlite::database& db)
{
  m::load<payment> (db, 1);
}
