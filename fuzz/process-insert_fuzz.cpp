// Feeds process_insert arbitrary text, entries, stride and markers. A
// broken contract must end in a contract violation; anything else must stay
// inside the inputs (the sanitizers watch) and give the flattened text when
// every entry is present.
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
  std::string r;

  try
  {
    vesk::statement::process_insert (r, in.text (), in.bind (),
                                     in.bind_size (), in.bind_stride (),
                                     in.char1 (), in.char2 ());
  }
  catch (const vesk::details::contract_violation&)
  {
    return 0;
  }

  if (in.bind_size () != 0 && in.all_present () && r != in.flattened ())
    vesk_fuzz::fail ("all entries present, yet not the flattened text");

  return 0;
}
