// vesk::mapping: only an integral id can be assigned by the database; mark it .assigned ()
#include "prelude.hpp"

struct label
{
  std::string code;
};

constexpr auto
vesk_mapping (const label*)
{
  return m::table<label> ("label", m::id (&label::code, "code"));
}

void
f (vesk::sqlite::database& db, label& l)
{
  m::persist (db, l);
}
