// The column table of a mapped class: one entry per column of its row image
// (where the column's backend image lies in it, and the functions that bind
// it and grow its buffer), built once per class and backend, and the loops
// over it, compiled once per backend. The image's binding and growth cost
// one small function per value type instead of one unrolled body per class.
#ifndef VESK_MAPPING_DETAILS_COLUMN_TABLE_HPP
#define VESK_MAPPING_DETAILS_COLUMN_TABLE_HPP

#include <cstddef>
#include <cstdint>

#include <vesk/mapping/details/noinline.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      template <class B>
      struct column_entry
      {
        std::size_t offset;          // Of the column's image in the row's.
        std::size_t update_position; // Among an update's parameters.
        void (*bind) (void* image, B&);
        bool (*grow) (void* image);
      };

      template <class V, class B>
      void
      bind_column (void* i, B& b)
      {
        V::bind (*static_cast<typename V::image_type*> (i), b);
      }

      template <class V>
      bool
      grow_column (void* i)
      {
        return V::grow (*static_cast<typename V::image_type*> (i));
      }

      template <class Tr>
      struct column_loops
      {
        typedef typename Tr::bind_type bind_t;
        typedef column_entry<bind_t> entry;

        // The n columns of the image at i to b, in declaration order.
        VESK_MAPPING_NOINLINE static void
        bind (unsigned char* i, const entry* c, std::size_t n, bind_t* b)
        {
          for (std::size_t k (0); k != n; ++k)
            c[k].bind (i + c[k].offset, b[k]);
        }

        // The columns to their update positions in b, those of optional
        // (the columns an update may leave out) outside present absent.
        VESK_MAPPING_NOINLINE static void
        bind_update (unsigned char* i, const entry* c, std::size_t n,
                     bind_t* b, std::uint64_t optional, std::uint64_t present)
        {
          for (std::size_t k (0); k != n; ++k)
          {
            bind_t& x (b[c[k].update_position]);
            c[k].bind (i + c[k].offset, x);
            std::uint64_t bit (std::uint64_t (1) << k);
            if ((optional & bit) != 0 && (present & bit) == 0)
              Tr::absent (x);
          }
        }

        VESK_MAPPING_NOINLINE static void
        grow (unsigned char* i, const entry* c, std::size_t n)
        {
          for (std::size_t k (0); k != n; ++k)
            c[k].grow (i + c[k].offset);
        }
      };
    }
  }
}

#endif // VESK_MAPPING_DETAILS_COLUMN_TABLE_HPP
