// A growable block of raw bytes.
//
// The buffer owns its block and grows on request, keeping a prefix of its
// contents that the caller names; it never shrinks:
//
//   basic_buffer_base b (64);
//   b.capacity (n, used);     // at least n bytes, the first used kept
#ifndef VESK_DETAILS_BUFFER_HPP
#define VESK_DETAILS_BUFFER_HPP

#include <cstddef>

#include <vesk/details/assert.hpp>
#include <vesk/details/export.hpp>

namespace vesk
{
  namespace details
  {
    // Owns its block and frees it on destruction; no two buffers ever share
    // one. The contents are not initialised. Used by one thread at a time.
    class VESK_EXPORT basic_buffer_base
    {
    public:
      // Allocates n bytes; no block when n is 0.
      explicit basic_buffer_base (std::size_t n);

      ~basic_buffer_base ();

      // Copying gives the target a block of its own holding the source's
      // whole block: all capacity() bytes of it, whatever the source's
      // caller has used. The copy's capacity is the source's.
      basic_buffer_base (const basic_buffer_base& x);

      // The target grows as capacity (x.capacity (), 0) grows it, so it
      // keeps its own block when that is large enough, then receives a copy
      // of all x.capacity () bytes of x's block at its start; bytes of the
      // target beyond that are left as they were. If the growth fails, the
      // target is unchanged. Assigning a buffer to itself changes nothing.
      basic_buffer_base&
      operator= (const basic_buffer_base& x);

      std::size_t
      capacity () const {return capacity_;}

      // Makes the block at least n bytes long, keeping its first used bytes
      // (used must not exceed the current capacity); bytes beyond used are
      // not carried over. A growing block takes the larger of n and twice
      // the old capacity, so growth one request at a time reallocates a
      // logarithmic number of times. The new block is allocated before
      // anything changes: on failure the buffer keeps its block, contents
      // and capacity.
      //
      // Inline, so that the common request that fits costs one comparison.
      void
      capacity (std::size_t n, std::size_t used)
      {
        VESK_ASSERT (used <= capacity_);

        if (n > capacity_)
          grow (n, used);
      }

      // Null when the capacity is 0.
      void*
      data () {return data_;}

      const void*
      data () const {return data_;}

    protected:
      void* data_;
      std::size_t capacity_;

    private:
      // capacity (n, used) for an n beyond the capacity.
      void
      grow (std::size_t n, std::size_t used);
    };
  }
}

#endif // VESK_DETAILS_BUFFER_HPP
