// Persisting and loading objects of a class of one value-type column (an
// instant, a date, a UUID, a decimal, a JSON document) through the mapping
// layer on PostgreSQL, against the same prepared statements written
// directly on libpq with the same binary forms (<vesk/pgsql/value-codec.hpp>)
// in parameters and results, one round trip per object, in one run. The
// server is the one VESK_PGSQL_CONNINFO names, or one of the run's own;
// VESK_PGSQL_BENCH_ROWS sets the number of objects (2000 by default).
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include <benchmark/benchmark.h>

#include <vesk/mapping.hpp>
#include <vesk/transaction.hpp>
#include <vesk/types.hpp>

#include <vesk/pgsql/database.hpp>
#include <vesk/pgsql/mapping.hpp>
#include <vesk/pgsql/value-codec.hpp>

#include "support/ratio.hpp"
#include "support/value-rows.hpp"
#include "tests/support/private-server.hpp"

namespace values_bench
{
  using namespace vesk_bench;
  namespace codec = vesk::pgsql::value_codec;

  // Writes the low n bytes of v to p, the highest first, filling from the end: 300 in four bytes
  // becomes 00 00 01 2C. p must have room for n bytes, and higher bits of v are dropped.
  void
  put_be (char* p, std::uint64_t v, int n)
  {
    for (int i (n - 1); i >= 0; --i, v >>= 8)
      p[i] = static_cast<char> (v & 0xff);
  }

  // The reverse of put_be. A value shorter than eight bytes is not sign-extended: four bytes of FF
  // give 4294967295, and the caller restores the sign with a cast to the right width.
  std::uint64_t
  get_be (const char* p, int n)
  {
    std::uint64_t v (0);
    for (int i (0); i != n; ++i)
      v = (v << 8) | static_cast<unsigned char> (p[i]);
    return v;
  }

  // What differs per value type by hand: its OID and its binary form
  // written and read.
  template <class V>
  struct kind;

  template <>
  struct kind<instant>
  {
    static constexpr Oid oid = 1184;


    static void
    write (const instant& v, std::string& out)
    {
      // Sized first, as put_be writes straight into the string's buffer.
      out.resize (8);
      // The layer's count and the wire's start at different epochs, so the difference is
      // subtracted here and added back in read. floor rounds downwards before the epoch too: -1.5
      // microseconds becomes -2, where a plain duration_cast would give -1. Negative counts pass
      // through the unsigned cast as two's complement.
      put_be (&out[0], static_cast<std::uint64_t> (
                         std::chrono::floor<std::chrono::microseconds> (
                           v.time_since_epoch ()).count () -
                         codec::epoch_microseconds), 8);
    }

    static void
    read (const char* p, int, instant& v)
    {
      // Cast to signed before the epoch is added, so that instants before the wire's epoch come
      // out negative.
      v = instant (std::chrono::microseconds (
        static_cast<long long> (get_be (p, 8)) + codec::epoch_microseconds));
    }
  };

  template <>
  struct kind<vesk::date>
  {
    static constexpr Oid oid = 1082;


    static void
    write (const vesk::date& v, std::string& out)
    {
      out.resize (4);
      // A date is a count of days in four bytes. One day before the wire's epoch is -1 and goes
      // out as FF FF FF FF.
      put_be (&out[0], static_cast<std::uint32_t> (v.days () -
                                                   codec::epoch_days), 4);
    }

    static void
    read (const char* p, int, vesk::date& v)
    {
      // The cast to 32 bits turns FF FF FF FF back into -1; without it the unsigned 4294967295
      // would be added.
      v = vesk::date (static_cast<std::int32_t> (get_be (p, 4)) +
                      codec::epoch_days);
    }
  };

  template <>
  struct kind<vesk::uuid>
  {
    static constexpr Oid oid = 2950;


    static void
    write (const vesk::uuid& v, std::string& out)
    {
      // The sixteen bytes go out in their stored order. The length is given because a UUID may
      // contain zero bytes.
      out.assign (reinterpret_cast<const char*> (v.bytes ().data ()), 16);
    }

    static void
    read (const char* p, int, vesk::uuid& v)
    {
      vesk::uuid::bytes_type b;
      std::memcpy (b.data (), p, 16);
      v = vesk::uuid (b);
    }
  };

  template <>
  struct kind<vesk::decimal>
  {
    static constexpr Oid oid = 1700;


    static void
    write (const vesk::decimal& v, std::string& out)
    {
      // Goes through the decimal's text, which the codec turns into the server's numeric form;
      // read takes the same way back.
      codec::encode_numeric (v.str (), out);
    }

    static void
    read (const char* p, int n, vesk::decimal& v)
    {
      std::string t;
      // The numeric form varies in length, so this is one of the two kinds that use n.
      codec::decode_numeric (p, static_cast<std::size_t> (n), t);
      v = vesk::decimal (t);
    }
  };

  template <>
  struct kind<vesk::json>
  {
    static constexpr Oid oid = 3802;


    static void
    write (const vesk::json& v, std::string& out)
    {
      // The binary form of jsonb is a version byte of 1 followed by the text, so {} goes out as
      // three bytes.
      out.assign (1, '\1');
      out += v.text;
    }

    static void
    read (const char* p, int n, vesk::json& v)
    {
      // Skips the version byte, which n includes: three bytes received leave two of text.
      v.text.assign (p + 1, static_cast<std::size_t> (n - 1));
    }
  };

}

namespace
{
  using namespace values_bench;
  namespace m = vesk::mapping;

  std::size_t
  rows ()
  {
    static std::size_t n ([] {
      const char* v (std::getenv ("VESK_PGSQL_BENCH_ROWS"));
      return v != nullptr ? static_cast<std::size_t> (std::atol (v))
                          : std::size_t (2000);
    } ());
    return n;
  }

  const std::string&
  conninfo ()
  {
    static std::unique_ptr<vesk_test::private_server> own;
    static std::string c ([] {
      const char* v (std::getenv ("VESK_PGSQL_CONNINFO"));
      if (v != nullptr && *v != '\0')
        return std::string (v);
      own.reset (new vesk_test::private_server);
      return own->conninfo ();
    } ());
    return c;
  }

  PGconn*
  raw ()
  {
    static PGconn* c ([] {
      PGconn* r (PQconnectdb (conninfo ().c_str ()));
      if (PQstatus (r) != CONNECTION_OK)
        throw std::runtime_error (PQerrorMessage (r));
      return r;
    } ());
    return c;
  }

  // Clears the result in either case, so it serves statements whose rows are not needed.
  // BM_load_libpq reads its rows and checks the status itself.
  void
  must (PGresult* r, ExecStatusType ok = PGRES_COMMAND_OK)
  {
    ExecStatusType s (PQresultStatus (r));
    // Copied before PQclear, which frees the message along with the result.
    std::string e (PQresultErrorMessage (r));
    PQclear (r);
    if (s != ok)
      throw std::runtime_error (e);
  }

  void
  exec (const std::string& text)
  {
    must (PQexec (raw (), text.c_str ()));
  }

  // A separate connection from raw (). The TRUNCATE in reset runs on raw () and needs the table to
  // itself, so transactions opened here must have ended by then.
  vesk::pgsql::database&
  db ()
  {
    static vesk::pgsql::database d (conninfo ());
    return d;
  }

  // The type's table, empty (or, with fill, holding every object).
  template <class V>
  void
  reset (bool fill)
  {
    std::string t (sample<V>::table);
    // The type of the value column comes from the mapping layer, so both sides work on the column
    // the layer expects. CREATE IF NOT EXISTS with TRUNCATE lets reset be called again and again.
    exec ("SET client_min_messages = warning; CREATE TABLE IF NOT EXISTS " +
          t + " (id int8 PRIMARY KEY, value " +
          vesk::pgsql::mapping_value<V>::sql_type + " NOT NULL); TRUNCATE " +
          t);
    if (fill)
    {
      // The rows are written through the layer for both load benchmarks, so libpq and the layer
      // read the same stored values.
      vesk::transaction x (db ().begin ());
      for (value_row<V>& o: value_rows<V> (rows ()))
        m::persist (db (), o);
      x.commit ();
    }
    // Kept out of the text above, because several statements in one PQexec form a transaction, in
    // which VACUUM is refused.
    exec ("VACUUM ANALYZE " + t);
  }

  template <class V>
  void
  BM_persist_libpq (benchmark::State& s)
  {
    // Creates the table, which must exist before the INSERT can be prepared.
    reset<V> (false);
    std::string t (sample<V>::table);
    // Includes the table name, so the statements of different value types do not collide on the
    // shared connection.
    std::string name ("bench_insert_" + t);
    // The server must know the types in advance, since the values are sent as binary and not as
    // text it could parse.
    Oid types[2] = {20, kind<V>::oid};
    must (PQprepare (raw (), name.c_str (),
                     ("INSERT INTO " + t + " (id, value) VALUES ($1, $2)")
                       .c_str (),
                     2, types));
    std::vector<value_row<V>> os (value_rows<V> (rows ()));
    std::string value;
    for (auto _: s)
    {
      // Emptying the table is kept out of the measurement; without it the ids would meet the
      // primary key a second time.
      s.PauseTiming ();
      reset<V> (false);
      s.ResumeTiming ();

      exec ("BEGIN");
      char key[8];
      for (const value_row<V>& o: os)
      {
        put_be (key, static_cast<std::uint64_t> (o.id), 8);
        kind<V>::write (o.value, value);
        // Taken after write, which may have moved the string's buffer. The same string is used
        // again for the next object.
        const char* v[2] = {key, value.data ()};
        int l[2] = {8, static_cast<int> (value.size ())}, f[2] = {1, 1};
        must (PQexecPrepared (raw (), name.c_str (), 2, v, l, f, 1));
      }
      exec ("COMMIT");
    }
    // Frees the name for the next call of this function, which the library may make with another
    // iteration count.
    exec ("DEALLOCATE " + name);
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * rows ()));
  }

  template <class V>
  void
  BM_persist_vesk (benchmark::State& s)
  {
    // The objects are built once before the loop, so the time covers persisting them and not
    // creating them.
    std::vector<value_row<V>> os (value_rows<V> (rows ()));
    for (auto _: s)
    {
      s.PauseTiming ();
      reset<V> (false);
      s.ResumeTiming ();

      vesk::transaction x (db ().begin ());
      for (value_row<V>& o: os)
        m::persist (db (), o);
      x.commit ();
    }
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * rows ()));
  }

  template <class V>
  void
  BM_load_libpq (benchmark::State& s)
  {
    reset<V> (true);
    std::string t (sample<V>::table);
    std::string name ("bench_select_" + t);
    Oid types[1] = {20};
    must (PQprepare (raw (), name.c_str (),
                     ("SELECT id, value FROM " + t + " WHERE id = $1")
                       .c_str (),
                     1, types));
    std::size_t n (rows ());
    for (auto _: s)
    {
      exec ("BEGIN");
      char key[8];
      // Points at key for the whole loop; put_be below overwrites the bytes in place, so the
      // arrays need no change per object.
      const char* v[1] = {key};
      int l[1] = {8}, f[1] = {1};
      for (std::size_t j (1); j <= n; ++j)
      {
        put_be (key, j, 8);
        PGresult* r (PQexecPrepared (raw (), name.c_str (), 1, v, l, f, 1));
        // The ids 1 to n are expected to be present, so no row is an error just like a failed
        // statement.
        if (PQresultStatus (r) != PGRES_TUPLES_OK || PQntuples (r) != 1)
          throw std::runtime_error ("load failed");
        // Each object gets its own shared allocation, matching the shared pointer that m::load
        // returns on the other side.
        std::shared_ptr<value_row<V>> o (std::make_shared<value_row<V>> ());
        o->id = static_cast<long long> (get_be (PQgetvalue (r, 0, 0), 8));
        kind<V>::read (PQgetvalue (r, 0, 1), PQgetlength (r, 0, 1), o->value);
        benchmark::DoNotOptimize (o);
        PQclear (r);
      }
      exec ("COMMIT");
    }
    exec ("DEALLOCATE " + name);
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * n));
  }

  template <class V>
  void
  BM_load_vesk (benchmark::State& s)
  {
    reset<V> (true);
    long long n (static_cast<long long> (rows ()));
    for (auto _: s)
    {
      vesk::transaction x (db ().begin ());
      // Asks for the same ids in the same order as BM_load_libpq, one load per object.
      for (long long id (1); id <= n; ++id)
      {
        std::shared_ptr<value_row<V>> o (m::load<value_row<V>> (db (), id));
        benchmark::DoNotOptimize (o);
      }
      x.commit ();
    }
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * rows ()));
  }

// Registers the four benchmarks of one value type. name must be a string literal, as it is joined
// to the prefix at compile time: "date" gives BM_load_vesk_date. The last statement has no
// semicolon, so the macro is used like a function call.
#define VESK_VALUE_BENCH(name, type)                                          \
  BENCHMARK_TEMPLATE (BM_persist_libpq, type)                                 \
    ->Name ("BM_persist_libpq_" name)                                         \
    ->UseRealTime ()                                                          \
    ->Unit (benchmark::kMillisecond);                                         \
  BENCHMARK_TEMPLATE (BM_persist_vesk, type)                                  \
    ->Name ("BM_persist_vesk_" name)                                          \
    ->UseRealTime ()                                                          \
    ->Unit (benchmark::kMillisecond);                                         \
  BENCHMARK_TEMPLATE (BM_load_libpq, type)                                    \
    ->Name ("BM_load_libpq_" name)                                            \
    ->UseRealTime ()                                                          \
    ->Unit (benchmark::kMillisecond);                                         \
  BENCHMARK_TEMPLATE (BM_load_vesk, type)                                     \
    ->Name ("BM_load_vesk_" name)                                             \
    ->UseRealTime ()                                                          \
    ->Unit (benchmark::kMillisecond)

  VESK_VALUE_BENCH ("instant", instant);
  VESK_VALUE_BENCH ("date", vesk::date);
  VESK_VALUE_BENCH ("uuid", vesk::uuid);
  VESK_VALUE_BENCH ("decimal", vesk::decimal);
  VESK_VALUE_BENCH ("json", vesk::json);
}

int
main (int argc, char** argv)
{
  // The list repeats the names given to VESK_VALUE_BENCH, so a new value type has to be added in
  // both places. The factor 1.10 is shared by the whole list.
  return vesk_bench::run (
    argc, argv,
    vesk_bench::value_ratios<vesk_bench::ratio> (
      {"instant", "date", "uuid", "decimal", "json"}, "vesk", "libpq", 1.10),
    vesk_bench::wall_and_cpu);
}
