/*
 * Allocates, copies and grows a raw block; both copy operations obtain a large enough block first,
 * then copy the bytes.
 */
#include <vesk/details/buffer.hpp>

#include <cstring>
#include <new>

namespace vesk
{
  namespace details
  {
    basic_buffer_base::
    basic_buffer_base (std::size_t n)
        : data_ (n != 0 ? ::operator new (n) : nullptr), capacity_ (n)
    {
    }

    basic_buffer_base::
    ~basic_buffer_base ()
    {
      if (data_ != nullptr)
        ::operator delete (data_);
    }

    basic_buffer_base::
    basic_buffer_base (const basic_buffer_base& x)
        : basic_buffer_base (x.capacity_)
    {
      // An empty source has a null block, which memcpy must not receive even for zero bytes.
      if (capacity_ != 0)
        std::memcpy (data_, x.data_, capacity_);
    }

    basic_buffer_base& basic_buffer_base::
    operator= (const basic_buffer_base& x)
    {
      if (this != &x)
      {
        // With 0 as used, grow () skips copying old bytes that would be overwritten below.
        capacity (x.capacity_, 0);

        if (x.capacity_ != 0)
          std::memcpy (data_, x.data_, x.capacity_);
      }

      return *this;
    }

    void basic_buffer_base::
    grow (std::size_t n, std::size_t used)
    {
      // From capacity 64, a request for 65 gives 128 and one for 200 gives 200.
      std::size_t c (capacity_ * 2 > n ? capacity_ * 2 : n);
      void* d (::operator new (c));

      if (data_ != nullptr)
      {
        if (used != 0)
          std::memcpy (d, data_, used);

        ::operator delete (data_);
      }

      data_ = d;
      capacity_ = c;
    }
  }
}
