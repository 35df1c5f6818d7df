// The wire codecs of vesk-pgsql: type OIDs, PostgreSQL's binary forms of
// the bind types, and the big-endian integers they are made of. Internal to
// the library (statements, the bulk pipeline and COPY share them).
#ifndef VESK_PGSQL_DETAILS_WIRE_HPP
#define VESK_PGSQL_DETAILS_WIRE_HPP

#include <cstdint>
#include <cstring>
#include <string>

#include <libpq-fe.h>

#include <vesk/pgsql/statement.hpp>

namespace vesk
{
  namespace pgsql
  {
    namespace wire
    {
      // Type OIDs (pg_type.dat); stable across server versions.
      constexpr Oid oid_bool = 16;
      constexpr Oid oid_bytea = 17;
      constexpr Oid oid_char = 18;
      constexpr Oid oid_name = 19;
      constexpr Oid oid_int8 = 20;
      constexpr Oid oid_int2 = 21;
      constexpr Oid oid_int4 = 23;
      constexpr Oid oid_text = 25;
      constexpr Oid oid_oid = 26;
      constexpr Oid oid_json = 114;
      constexpr Oid oid_float4 = 700;
      constexpr Oid oid_float8 = 701;
      constexpr Oid oid_unknown = 705;
      constexpr Oid oid_bpchar = 1042;
      constexpr Oid oid_varchar = 1043;
      constexpr Oid oid_int8_array = 1016;
      constexpr Oid oid_date = 1082;
      constexpr Oid oid_time = 1083;
      constexpr Oid oid_timestamptz = 1184;
      constexpr Oid oid_numeric = 1700;
      constexpr Oid oid_uuid = 2950;
      constexpr Oid oid_jsonb = 3802;

      // The wire's big-endian integers of n (2, 4 or 8) bytes: a byte swap
      // and one copy where the compiler has the swap, else byte by byte.
#if defined(__GNUC__) && defined(__BYTE_ORDER__) &&                           \
  __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      inline void
      put_be (char* p, std::uint64_t v, int n)
      {
        switch (n)
        {
        case 8:
          v = __builtin_bswap64 (v);
          std::memcpy (p, &v, 8);
          return;
        case 4:
          {
            std::uint32_t x (
              __builtin_bswap32 (static_cast<std::uint32_t> (v)));
            std::memcpy (p, &x, 4);
            return;
          }
        default:
          {
            std::uint16_t x (
              __builtin_bswap16 (static_cast<std::uint16_t> (v)));
            std::memcpy (p, &x, 2);
            return;
          }
        }
      }

      inline std::uint64_t
      get_be (const char* p, int n)
      {
        switch (n)
        {
        case 8:
          {
            std::uint64_t x;
            std::memcpy (&x, p, 8);
            return __builtin_bswap64 (x);
          }
        case 4:
          {
            std::uint32_t x;
            std::memcpy (&x, p, 4);
            return __builtin_bswap32 (x);
          }
        default:
          {
            std::uint16_t x;
            std::memcpy (&x, p, 2);
            return __builtin_bswap16 (x);
          }
        }
      }
#else
      inline void
      put_be (char* p, std::uint64_t v, int n)
      {
        for (int i (n - 1); i >= 0; --i)
        {
          p[i] = static_cast<char> (v & 0xff);
          v >>= 8;
        }
      }

      inline std::uint64_t
      get_be (const char* p, int n)
      {
        std::uint64_t v (0);
        for (int i (0); i != n; ++i)
          v = (v << 8) | static_cast<unsigned char> (p[i]);
        return v;
      }
#endif

      // The OID of the array type whose elements have type OID e; 0 for an
      // element type that no bind type sends.
      Oid
      array_oid (Oid e);

      // The type OID of a parameter b: its bind type's, or for an array
      // the array of the element type that its image names (0 when the
      // image is shorter than its header).
      Oid
      parameter_oid (const bind& b);

      // The integer in a binary value of type t (n bytes); false when t is
      // not an integer type or n is not its size.
      bool
      read_integer (Oid t, const char* v, int n, long long& r);

      // The number in a binary value of a float or integer type t.
      bool
      read_real (Oid t, const char* v, int n, double& r);

      // Whether a column of type t reads into a text buffer.
      bool
      text_like (Oid t);

      // The binary form of b's value: v and n point at the image itself
      // (text, bytea), at s (8 bytes, fixed-size types) or at w (arrays);
      // v is null for NULL. An int8_array of no elements is the empty
      // array, whatever its buffer.
      void
      encode_value (const bind& b, char* s, std::string& w, const char*& v,
                    int& n);
    }
  }
}

#endif // VESK_PGSQL_DETAILS_WIRE_HPP
