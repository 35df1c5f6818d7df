// Feeds process_select arbitrary text, entries, stride, quotes and flags. A
// broken contract must end in a contract violation; anything else must stay
// inside the inputs (the sanitizers watch), give an empty result when no
// entry is present and the flattened text when all are and joins are not
// optimized.
#include <cstddef>
#include <cstdint>
#include <string>

#include <vesk/details/assert.hpp>
#include <vesk/statement.hpp>

#include "fuzz-input.hpp"

extern "C" int
LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
  vesk_fuzz::input in (data, size);
  bool optimize_joins (in.flag (0));
  std::string r ("stale");

  try
  {
    vesk::statement::process_select (r, in.text (), in.bind (),
                                     in.bind_size (), in.bind_stride (),
                                     in.char1 (), in.char2 (), optimize_joins,
                                     in.flag (1));
  }
  catch (const vesk::details::contract_violation&)
  {
    return 0;
  }

  if (in.bind_size () == 0 && !r.empty ())
    vesk_fuzz::fail ("no entries, yet a result");

  if (in.bind_size () != 0 && in.all_present () && !optimize_joins &&
      r != in.flattened ())
    vesk_fuzz::fail ("all entries present, yet not the flattened text");

  return 0;
}
