/*
 * Translates between C++ values and the server's binary format, whose numbers are big-endian. For
 * parameters, parameter_oid gives the type to declare and encode_value gives the pointer and
 * length to send; both start from the same bind, so a type added to one needs its counterpart in
 * the other. For results, read_integer and read_real convert a column by the type the server
 * reports and return false for a type they do not handle.
 */
#include <vesk/pgsql/details/wire.hpp>

namespace vesk
{
  namespace pgsql
  {
    namespace wire
    {
      bool
      read_integer (Oid t, const char* v, int n, long long& r)
      {
        switch (t)
        {
        case oid_bool:
          r = n == 1 && v[0] != 0;
          return true;
        case oid_int2:
          // The cast through the signed type of the same width restores the sign: the bytes ff fe
          // read as 65534 and become -2.
          r = static_cast<std::int16_t> (get_be (v, 2));
          return n == 2;
        case oid_int4:
          r = static_cast<std::int32_t> (get_be (v, 4));
          return n == 4;
        case oid_oid:
          // Goes through the unsigned type, as an OID has no sign: ff ff ff ff is 4294967295, not
          // -1.
          r = static_cast<long long> (static_cast<std::uint32_t> (
            get_be (v, 4)));
          return n == 4;
        case oid_int8:
          r = static_cast<long long> (get_be (v, 8));
          return n == 8;
        default:
          return false;
        }
      }

      bool
      read_real (Oid t, const char* v, int n, double& r)
      {
        if (t == oid_float8 && n == 8)
        {
          std::uint64_t b (get_be (v, 8));
          // Copies the bit pattern; a cast would convert the integer's value instead.
          std::memcpy (&r, &b, 8);
          return true;
        }

        if (t == oid_float4 && n == 4)
        {
          std::uint32_t b (static_cast<std::uint32_t> (get_be (v, 4)));
          float f;
          std::memcpy (&f, &b, 4);
          r = f;
          return true;
        }

        long long i;
        // Integer columns are accepted and widened, booleans are not. An int8 beyond 2^53 may be
        // rounded, as a double has 53 bits of precision.
        if (t != oid_bool && read_integer (t, v, n, i))
        {
          r = static_cast<double> (i);
          return true;
        }

        return false;
      }

      // Maps an element type to the fixed number of its array type in the server's catalog, or to
      // 0 when the element type is not listed.
      Oid
      array_oid (Oid e)
      {
        switch (e)
        {
        case oid_bool: return 1000;
        case oid_bytea: return 1001;
        case oid_int2: return 1005;
        case oid_int4: return 1007;
        case oid_text: return 1009;
        case oid_int8: return oid_int8_array;
        case oid_float4: return 1021;
        case oid_float8: return 1022;
        case oid_date: return 1182;
        case oid_time: return 1183;
        case oid_timestamptz: return 1185;
        case oid_numeric: return 1231;
        case oid_uuid: return 2951;
        case oid_jsonb: return 3807;
        default: return 0;
        }
      }

      Oid
      parameter_oid (const bind& b)
      {
        if (b.type != bind::array)
          return type_oid (b.type);

        // An array image starts with three int4 fields: dimension count, null flag and element
        // type. The element type is thus at offset 8, and an image shorter than 12 bytes has none.
        // An empty array still carries it.
        if (b.buffer == nullptr || b.size == nullptr || *b.size < 12)
          return 0;
        return array_oid (static_cast<Oid> (
          get_be (static_cast<const char*> (b.buffer) + 8, 4)));
      }

      // The types whose binary form is the text itself. jsonb is left out because a version byte
      // precedes its text.
      bool
      text_like (Oid t)
      {
        return t == oid_text || t == oid_varchar || t == oid_bpchar ||
               t == oid_name || t == oid_json || t == oid_unknown ||
               t == oid_char;
      }

      // Sets v and n to the bytes to send. v points into s, into w or straight into the bound
      // buffer, so all three must stay unchanged until the parameters are sent. s needs room for 8
      // bytes, the widest scalar.
      void
      encode_value (const bind& b, char* s, std::string& w, const char*& v,
                    int& n)
      {
        if (b.is_null != nullptr && *b.is_null)
        {
          // A null pointer is how libpq is told of NULL; the length is then ignored.
          v = nullptr;
          n = 0;
          return;
        }

        v = s;
        switch (b.type)
        {
        case bind::boolean:
          s[0] = *static_cast<const bool*> (b.buffer) ? 1 : 0;
          n = 1;
          return;
        case bind::int2:
          put_be (s, static_cast<std::uint16_t> (
                       *static_cast<const short*> (b.buffer)), 2);
          n = 2;
          return;
        case bind::int4:
        case bind::date:
          // A date shares the int4 form since it is already a day count. The cast to unsigned
          // keeps the two's complement bits of a negative value.
          put_be (s, static_cast<std::uint32_t> (
                       *static_cast<const int*> (b.buffer)), 4);
          n = 4;
          return;
        case bind::int8:
        case bind::timestamptz:
        case bind::time:
          put_be (s, static_cast<std::uint64_t> (
                       *static_cast<const long long*> (b.buffer)), 8);
          n = 8;
          return;
        case bind::float4:
          {
            std::uint32_t x;
            std::memcpy (&x, b.buffer, 4);
            put_be (s, x, 4);
            n = 4;
            return;
          }
        case bind::float8:
          {
            std::uint64_t x;
            std::memcpy (&x, b.buffer, 8);
            put_be (s, x, 8);
            n = 8;
            return;
          }
        case bind::int8_array:
          {
            // One dimension, no NULL, element type int8, lower bound 1,
            // then (length, value) per element. No element: no dimension,
            // which is how the server writes an empty array (and the
            // buffer, which an empty vector leaves null, is not read).
            std::size_t k (*b.size);
            // A header of 20 bytes, then 12 per element (4 of length, 8 of value): two elements
            // take 44 bytes.
            w.resize (k != 0 ? 20 + 12 * k : 12);
            char* o (&w[0]);
            put_be (o, k != 0 ? 1 : 0, 4);
            put_be (o + 4, 0, 4);
            put_be (o + 8, oid_int8, 4);
            if (k != 0)
            {
              put_be (o + 12, k, 4);
              put_be (o + 16, 1, 4);
              o += 20;
              const long long* e (static_cast<const long long*> (b.buffer));
              for (std::size_t j (0); j != k; ++j, o += 12)
              {
                put_be (o, 8, 4);
                put_be (o + 4, static_cast<std::uint64_t> (e[j]), 8);
              }
            }
            v = w.data ();
            n = static_cast<int> (w.size ());
            return;
          }
        case bind::text:
        case bind::bytea:
        case bind::uuid:
        case bind::numeric:
        case bind::jsonb:
        case bind::array:
          // The image outlives the execution: no copy is needed. A
          // non-null pointer, even for an empty value, tells it from NULL.
          v = *b.size != 0 ? static_cast<const char*> (b.buffer) : "";
          n = static_cast<int> (*b.size);
          return;
        }
      }
    }

    // The parameter type for a bind type. An array has no single answer, so it yields 0 here and
    // parameter_oid reads the element type from the image instead.
    Oid
    type_oid (bind::buffer_type t)
    {
      using namespace wire;

      switch (t)
      {
      case bind::boolean: return oid_bool;
      case bind::int2: return oid_int2;
      case bind::int4: return oid_int4;
      case bind::int8: return oid_int8;
      case bind::float4: return oid_float4;
      case bind::float8: return oid_float8;
      case bind::text: return oid_text;
      case bind::bytea: return oid_bytea;
      case bind::int8_array: return oid_int8_array;
      case bind::timestamptz: return oid_timestamptz;
      case bind::date: return oid_date;
      case bind::time: return oid_time;
      case bind::uuid: return oid_uuid;
      case bind::numeric: return oid_numeric;
      case bind::jsonb: return oid_jsonb;
      case bind::array: return 0;
      }
      return 0;
    }
  }
}
