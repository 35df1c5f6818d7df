// vesk: a condition's value must have the column's type or convert to it without loss
// only this error
#include <vesk/query.hpp>

// The core's typed columns refuse a lossy value as the layer's do.
vesk::query_base
f ()
{
  static constexpr vesk::query_column<long long> count ("t", "count");
  return count < 0.5;
}
