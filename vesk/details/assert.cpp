/*
 * Ends a failed check by throwing or aborting, as the build selects.
 */
#include <vesk/details/assert.hpp>

#include <cstdio>
#include <cstdlib>

namespace vesk
{
  namespace details
  {
    void
    assertion_failed (const char* expression, const char* file, int line)
    {
#ifdef VESK_ASSERT_THROW
      (void) file;
      (void) line;
      throw contract_violation (expression);
#else
      std::fprintf (stderr, "%s:%d: assertion failed: %s\n", file, line,
                    expression);
      // abort () need not flush stdio buffers, so the line is pushed out first.
      std::fflush (stderr);
      std::abort ();
#endif
    }
  }
}
