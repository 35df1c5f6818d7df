// vesk::mapping: the backend traits lack the dialect (quote_open, quote_close, param_marker, param_marker2, alias_with_as)
#include "prelude.hpp"

struct half_traits
{
  static constexpr vesk::database_id id = vesk::id_sqlite;
};

void
f (vesk::database& db, author& a)
{
  m::with<half_traits> (db).persist (a);
}
