// The server's binary forms of the value types of <vesk/types.hpp> and of
// instants, which the mapping traits (<vesk/pgsql/mapping.hpp>) and the
// query parameters (<vesk/pgsql/query.hpp>) bind with the bind types
// timestamptz, date, time, uuid, numeric and jsonb:
//
//   timestamptz  int8: microseconds since 2000-01-01 00:00 UTC
//   date         int4: days since 2000-01-01
//   time         int8: microseconds since midnight
//   uuid         the 16 bytes
//   numeric      int16 digit count, int16 weight, uint16 sign, int16
//                display scale, then the base-10000 digits (int16 each),
//                the first one worth 10000^weight
//   jsonb        the format version (1), then the document's text
//
// Every function is exact: no value passes through binary floating point.
#ifndef VESK_PGSQL_VALUE_CODEC_HPP
#define VESK_PGSQL_VALUE_CODEC_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <vesk/types.hpp>

namespace vesk
{
  namespace pgsql
  {
    namespace value_codec
    {
      // 2000-01-01 00:00 UTC after 1970-01-01 00:00 UTC.
      constexpr long long epoch_microseconds = 946684800000000LL;
      constexpr int epoch_days = 10957;

      inline void
      put16 (std::string& s, unsigned v)
      {
        s += static_cast<char> ((v >> 8) & 0xff);
        s += static_cast<char> (v & 0xff);
      }

      inline unsigned
      get16 (const char* p)
      {
        return static_cast<unsigned> (static_cast<unsigned char> (p[0]) << 8 |
                                      static_cast<unsigned char> (p[1]));
      }

      // The binary numeric of the canonical decimal text t (as
      // vesk::decimal::str () writes it), into out.
      inline void
      encode_numeric (std::string_view t, std::string& out)
      {
        bool negative (!t.empty () && t[0] == '-');
        if (negative)
          t.remove_prefix (1);
        std::size_t point (t.find ('.'));
        std::string_view ip (t.substr (0, point));
        std::string_view fp (point == std::string_view::npos
                               ? std::string_view ()
                               : t.substr (point + 1));

        // Groups of four digits aligned on the point.
        std::size_t lead ((4 - ip.size () % 4) % 4);
        std::size_t ig ((ip.size () + lead) / 4);
        std::size_t fg ((fp.size () + 3) / 4);
        auto digit = [&] (std::size_t g)
        {
          unsigned v (0);
          for (std::size_t k (0); k != 4; ++k)
          {
            char c ('0');
            if (g < ig)
            {
              std::size_t i (g * 4 + k);
              if (i >= lead)
                c = ip[i - lead];
            }
            else
            {
              std::size_t i ((g - ig) * 4 + k);
              if (i < fp.size ())
                c = fp[i];
            }
            v = v * 10 + static_cast<unsigned> (c - '0');
          }
          return v;
        };

        std::size_t b (0), e (ig + fg);
        while (b != e && digit (b) == 0)
          ++b;
        while (e != b && digit (e - 1) == 0)
          --e;
        int weight (b == e ? 0 : static_cast<int> (ig) - 1 -
                                 static_cast<int> (b));

        out.clear ();
        put16 (out, static_cast<unsigned> (e - b));
        put16 (out, static_cast<unsigned> (weight) & 0xffff);
        put16 (out, negative && b != e ? 0x4000 : 0);
        put16 (out, static_cast<unsigned> (fp.size ()));
        for (std::size_t g (b); g != e; ++g)
          put16 (out, digit (g));
      }

      // The canonical decimal text of the binary numeric at p (n bytes),
      // into out; false for NaN, an infinity or a malformed value.
      inline bool
      decode_numeric (const char* p, std::size_t n, std::string& out)
      {
        if (n < 8)
          return false;
        std::size_t count (get16 (p));
        int weight (static_cast<std::int16_t> (get16 (p + 2)));
        unsigned sign (get16 (p + 4));
        std::size_t scale (get16 (p + 6));
        if ((sign != 0 && sign != 0x4000) || n != 8 + 2 * count)
          return false;
        auto digit = [&] (long i) -> unsigned
        {
          return i >= 0 && static_cast<std::size_t> (i) < count
                   ? get16 (p + 8 + 2 * i)
                   : 0;
        };

        out.clear ();
        if (sign == 0x4000 && count != 0)
          out += '-';
        if (weight < 0)
          out += '0';
        else
        {
          std::string ip;
          for (long i (0); i <= weight; ++i)
            vesk::details::append_number (ip, digit (i), 4);
          std::size_t z (ip.find_first_not_of ('0'));
          out.append (z == std::string::npos ? std::string ("0")
                                             : ip.substr (z));
        }
        if (scale != 0)
        {
          out += '.';
          std::string fp;
          for (long i (weight + 1); fp.size () < scale; ++i)
            vesk::details::append_number (fp, digit (i), 4);
          out.append (fp, 0, scale);
        }
        return true;
      }
    }
  }
}

#endif // VESK_PGSQL_VALUE_CODEC_HPP
