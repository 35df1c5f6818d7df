#include <vesk/details/shared-ptr.hpp>

#include <cstdint>

#include <vesk/exceptions.hpp>

namespace vesk
{
  namespace details
  {
    const share shared (1);
    const share exclusive (2);

    namespace bits
    {
      // The check reads the word in front of p, which for an object that was
      // not allocated in the shared form lies outside the object (in the heap
      // block's header or an AddressSanitizer redzone). That read is the
      // point of the check, so it is kept out of the sanitizer's reach.
#if defined(__clang__) || defined(__GNUC__)
      __attribute__ ((no_sanitize ("address")))
#endif
      std::size_t* locator_common::
      counter (void* p)
      {
        std::size_t* w (static_cast<std::size_t*> (p));

        if (*static_cast<volatile std::size_t*> (w - 1) != bits::shared_marker)
          throw not_shared ();

        return w - 2;
      }
    }
  }
}

void*
operator new (std::size_t n, vesk::details::share s)
{
  if (s == vesk::details::shared)
  {
    std::size_t* p (static_cast<std::size_t*> (::operator new (n + 16)));
    p[0] = 1;
    p[1] = vesk::details::bits::shared_marker;
    return p + 2;
  }

  return ::operator new (n);
}

void
operator delete (void* p, vesk::details::share s) noexcept
{
  if (s == vesk::details::shared)
    ::operator delete (static_cast<char*> (p) - 16);
  else
    ::operator delete (p);
}
