// Contract assertions.
//
// VESK_ASSERT checks a contract between the library and its callers (backends,
// generated code). It is active in every build type and never depends on NDEBUG.
// A failure writes one line to standard error naming the source file, the line
// and the checked expression exactly as written, then calls std::abort().
//
//   VESK_ASSERT (bind_size != 0);   // reports "bind_size != 0"
//
// Fuzzing builds (VESK_ASSERT_THROW) throw vesk::details::contract_violation
// instead, so that a fuzz target can reject the input and go on.
#ifndef VESK_DETAILS_ASSERT_HPP
#define VESK_DETAILS_ASSERT_HPP

#include <stdexcept>

#include <vesk/details/export.hpp>

namespace vesk
{
  namespace details
  {
    // Thrown by failed assertions in fuzzing builds only.
    struct VESK_EXPORT contract_violation: std::logic_error
    {
      using std::logic_error::logic_error;
    };

    // Reports a failed assertion; does not return.
    [[noreturn]] VESK_EXPORT void
    assertion_failed (const char* expression, const char* file, int line);
  }
}

#define VESK_ASSERT(expression)                                               \
  ((expression) ? static_cast<void> (0)                                       \
                : ::vesk::details::assertion_failed (#expression, __FILE__,   \
                                                     __LINE__))

#endif // VESK_DETAILS_ASSERT_HPP
