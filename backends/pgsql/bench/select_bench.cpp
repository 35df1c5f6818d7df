// m::select on PostgreSQL against the same statements prepared once and
// read by hand on libpq (binary results), in one run and on one table: an
// aggregate over every row (count, sum, avg) and a projection of two
// columns of every row into a vector of tuples. The server is the one
// VESK_PGSQL_CONNINFO names, or one of the run's own;
// VESK_PGSQL_BENCH_ROWS sets the number of rows (100000 by default).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <libpq-fe.h>

#include <benchmark/benchmark.h>

#include <vesk/mapping.hpp>
#include <vesk/transaction.hpp>

#include <vesk/pgsql/database.hpp>
#include <vesk/pgsql/mapping.hpp>

#include "support/ratio.hpp"
#include "support/select-rows.hpp"
#include "tests/support/private-server.hpp"

namespace
{
  using namespace select_bench;

  // The texts the layer prepares, written by hand.
  const char* const aggregate_text =
    "SELECT CAST(count(*) AS BIGINT), CAST(sum(\"bench_reading\".\"size\") "
    "AS BIGINT), CAST(avg(\"bench_reading\".\"weight\") AS DOUBLE "
    "PRECISION) FROM \"bench_reading\"";
  // The column order matters: BM_projection_libpq reads the name from column 0 and the size from
  // column 1.
  const char* const projection_text =
    "SELECT \"bench_reading\".\"name\", \"bench_reading\".\"size\" FROM "
    "\"bench_reading\"";

  // Members are destroyed in reverse order of declaration, so db closes its connection before own
  // stops a private server. Keep own first.
  struct server
  {
    std::unique_ptr<vesk_test::private_server> own;
    std::string conninfo;
    std::unique_ptr<vesk::pgsql::database> db;
    PGconn* raw = nullptr;

    server ()
    {
      // An empty variable is treated like an unset one, and a private server is started.
      const char* c (std::getenv ("VESK_PGSQL_CONNINFO"));
      if (c == nullptr || *c == '\0')
      {
        own.reset (new vesk_test::private_server);
        conninfo = own->conninfo ();
      }
      else
        conninfo = c;

      const char* n (std::getenv ("VESK_PGSQL_BENCH_ROWS"));
      std::string rows (n != nullptr ? n : "100000");
      db.reset (new vesk::pgsql::database (conninfo));
      vesk::transaction t (db->begin ());
      db->execute ("DROP TABLE IF EXISTS \"bench_reading\"");
      db->execute ("CREATE TABLE \"bench_reading\" (\"id\" BIGINT PRIMARY "
                   "KEY, \"name\" TEXT NOT NULL, \"size\" BIGINT NOT NULL, "
                   "\"weight\" DOUBLE PRECISION NOT NULL)");
      // The row count passes through atol and back to text, so only a number enters the statement;
      // text that is not a number gives 0 and an empty table. Row 1401, for example, gets the name
      // reading-1401, size 401 and weight 0.25 * 201 = 50.25.
      db->execute ("INSERT INTO \"bench_reading\" SELECT x, 'reading-' || x, "
                   "x % 1000, 0.25 * (x % 400) FROM generate_series (1, " +
                   std::to_string (std::atol (rows.c_str ())) + ") AS x");
      // raw is a second connection, so the table has to be committed before it can be vacuumed or
      // named in a prepared statement there.
      t.commit ();

      raw = PQconnectdb (conninfo.c_str ());
      if (PQstatus (raw) != CONNECTION_OK)
        throw std::runtime_error (PQerrorMessage (raw));
      // Run outside a transaction block, where PostgreSQL requires VACUUM to be.
      PQclear (check (PQexec (raw, "VACUUM ANALYZE \"bench_reading\""),
                      PGRES_COMMAND_OK));
      prepare ("aggregate", aggregate_text);
      prepare ("projection", projection_text);
    }

    // The destructor body runs before the members are destroyed, so raw is closed while a private
    // server is still up.
    ~server () {PQfinish (raw);}

    void
    prepare (const char* name, const char* text)
    {
      check (PQprepare (raw, name, text, 0, nullptr), PGRES_COMMAND_OK);
    }

    // On the expected status the result is handed back and stays the caller's to clear. Otherwise
    // its message is copied, the result is cleared and the message is thrown.
    PGresult*
    check (PGresult* r, ExecStatusType ok)
    {
      if (PQresultStatus (r) != ok)
      {
        std::string e (PQresultErrorMessage (r));
        PQclear (r);
        throw std::runtime_error (e);
      }
      return r;
    }

    // The rows of the prepared statement name in a transaction, each
    // given to f.
    template <class F>
    void
    run (const char* name, F f)
    {
      // BEGIN and COMMIT are round trips of their own and count in the measured time of the libpq
      // benchmarks.
      PQclear (check (PQexec (raw, "BEGIN"), PGRES_COMMAND_OK));
      // The statements take no parameters; the final 1 asks for binary results, which be and
      // integer expect.
      PGresult* r (check (PQexecPrepared (raw, name, 0, nullptr, nullptr,
                                          nullptr, 1),
                          PGRES_TUPLES_OK));
      // f gets the result and a row index. The result is cleared right after the loop, so f has to
      // copy what it keeps.
      for (int i (0), n (PQntuples (r)); i != n; ++i)
        f (r, i);
      PQclear (r);
      PQclear (check (PQexec (raw, "COMMIT"), PGRES_COMMAND_OK));
    }
  };

  // Built at the first call. The benchmarks call it before their timed loops, so creating and
  // filling the table is not measured.
  server&
  the_server ()
  {
    static server s;
    return s;
  }

  // Joins eight bytes, the highest first, into an integer. The cast to unsigned char keeps a byte
  // above 127 from being sign-extended over the others.
  std::uint64_t
  be (const char* p)
  {
    std::uint64_t v (0);
    for (int i (0); i != 8; ++i)
      v = (v << 8) | static_cast<unsigned char> (p[i]);
    return v;
  }

  long long
  integer (const PGresult* r, int row, int column)
  {
    return static_cast<long long> (be (PQgetvalue (r, row, column)));
  }

  void
  BM_aggregate_vesk (benchmark::State& s)
  {
    aggregate_vesk (s, *the_server ().db);
  }

  void
  BM_aggregate_libpq (benchmark::State& s)
  {
    server& x (the_server ());
    for (auto _: s)
    {
      std::vector<totals> r;
      x.run ("aggregate", [&r] (const PGresult* p, int i)
             {
               // A double arrives as its eight bytes in the same order as an integer. be restores
               // the bit pattern and memcpy moves it into a double without a numeric conversion:
               // 3F F0 followed by six zero bytes becomes 1.0.
               std::uint64_t w (be (PQgetvalue (p, i, 2)));
               double d;
               std::memcpy (&d, &w, 8);
               r.emplace_back (integer (p, i, 0), integer (p, i, 1), d);
             });
      benchmark::DoNotOptimize (r);
    }
  }

  void
  BM_projection_vesk (benchmark::State& s)
  {
    projection_vesk (s, *the_server ().db);
  }

  void
  BM_projection_libpq (benchmark::State& s)
  {
    server& x (the_server ());
    for (auto _: s)
    {
      // A new vector per iteration, so its growth is part of what is measured.
      std::vector<pair> r;
      x.run ("projection", [&r] (const PGresult* p, int i)
             {
               // The string is built with its length and copies the bytes, which are gone once run
               // clears the result.
               r.emplace_back (
                 std::string (PQgetvalue (p, i, 0),
                              static_cast<std::size_t> (
                                PQgetlength (p, i, 0))),
                 integer (p, i, 1));
             });
      benchmark::DoNotOptimize (r);
    }
  }

  BENCHMARK (BM_aggregate_vesk)->UseRealTime ()->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_aggregate_libpq)->UseRealTime ()->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_projection_vesk)->UseRealTime ()->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_projection_libpq)->UseRealTime ()->Unit (benchmark::kMillisecond);
}

int
main (int argc, char** argv)
{
  // Both pairs put the layer against libpq with a factor of 1.10. The names must match the
  // registered functions.
  return vesk_bench::run (
    argc, argv,
    {{"BM_aggregate_vesk", "BM_aggregate_libpq", 1.10},
     {"BM_projection_vesk", "BM_projection_libpq", 1.10}},
    vesk_bench::wall_and_cpu);
}
