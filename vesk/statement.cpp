/*
 * Defines the pure virtual destructor, which every derived statement's destructor still calls.
 */
#include <vesk/statement.hpp>

namespace vesk
{
  statement::
  ~statement ()
  {
  }
}
