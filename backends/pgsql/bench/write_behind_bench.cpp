// A transaction of mixed writes on PostgreSQL (persists with their ids,
// updates of one column, erases; 1,000 of them) through the mapping layer
// with m::write_behind, the same writes one by one, and the same
// statements prepared once and sent by hand as one libpq pipeline, in one
// run and on one table. The server is the one VESK_PGSQL_CONNINFO names,
// or one of the run's own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include <benchmark/benchmark.h>

#include <vesk/mapping.hpp>
#include <vesk/transaction.hpp>

#include <vesk/pgsql/database.hpp>
#include <vesk/pgsql/mapping.hpp>

#include "support/ratio.hpp"
#include "tests/support/private-server.hpp"

namespace tally_bench
{
  namespace m = vesk::mapping;

  struct tally
  {
    std::int64_t id = 0;
    std::int64_t count = 0;
  };

  // The table and column names here have to agree with the hand-written texts below and with the
  // CREATE TABLE in the server constructor.
  constexpr auto
  vesk_mapping (const tally*)
  {
    return m::table<tally> ("bench_tally",
      m::id (&tally::id, "id"),
      m::column (&tally::count, "count"));
  }
}

namespace
{
  using tally_bench::tally;
  namespace m = vesk::mapping;

  // Per transaction: 500 persists, the update of the first 250 of them,
  // the erase of the other 250.
  const std::int64_t persists = 500;

  // The texts the layer prepares, written by hand.
  const char* const insert_text =
    "INSERT INTO \"bench_tally\" (\"id\", \"count\") VALUES ($1, $2) "
    "ON CONFLICT (\"id\") DO NOTHING";
  // The count is $1 and the id $2, the reverse of the insert's order, so the pipeline passes its
  // update arguments swapped.
  const char* const update_text =
    "UPDATE \"bench_tally\" SET \"count\" = $1 WHERE \"id\" = $2";
  const char* const delete_text =
    "DELETE FROM \"bench_tally\" WHERE \"id\" = $1";

  struct server
  {
    // Null when the environment names a server. Declared before db, it is destroyed after it, so a
    // private server outlives the connections made to it.
    std::unique_ptr<vesk_test::private_server> own;
    std::string conninfo;
    std::unique_ptr<vesk::pgsql::database> db;
    PGconn* raw = nullptr;
    // Each iteration takes 500 ids and leaves 250 rows behind, so an id used twice could meet ON
    // CONFLICT and insert nothing. Bases run 1, 501, 1001 and so on, across all three benchmarks.
    std::int64_t next = 1; // the first id of the next transaction

    server ()
    {
      const char* c (std::getenv ("VESK_PGSQL_CONNINFO"));
      // A variable that is set but empty counts as unset.
      if (c == nullptr || *c == '\0')
      {
        own.reset (new vesk_test::private_server);
        conninfo = own->conninfo ();
      }
      else
        conninfo = c;

      // The BEGIN travels with the first statement, as it does in the
      // libpq pipeline.
      db.reset (new vesk::pgsql::database (conninfo));
      db->deferred_begin (true);
      vesk::transaction t (db->begin ());
      // Ids start at 1 in each process, so rows left by an earlier run on the same server would
      // collide with the new ones.
      db->execute ("DROP TABLE IF EXISTS \"bench_tally\"");
      db->execute ("CREATE TABLE \"bench_tally\" (\"id\" BIGINT PRIMARY "
                   "KEY, \"count\" BIGINT NOT NULL)");
      // The commit has to come before the prepares below: they run in another session, which
      // cannot see the table until then.
      t.commit ();

      raw = PQconnectdb (conninfo.c_str ());
      if (PQstatus (raw) != CONNECTION_OK)
        throw std::runtime_error (PQerrorMessage (raw));
      prepare ("insert", insert_text, 2);
      prepare ("update", update_text, 2);
      prepare ("delete", delete_text, 1);
    }

    ~server () {PQfinish (raw);}

    void
    prepare (const char* name, const char* text, int n)
    {
      // PQprepare reads only the first n entries, so the delete with its single parameter can
      // share the array.
      const Oid types[2] = {20, 20};
      check (PQprepare (raw, name, text, n, types), PGRES_COMMAND_OK);
    }

    static void
    check (PGresult* r, ExecStatusType ok)
    {
      // The message belongs to the result, so it is copied before PQclear. A null result reads as
      // PGRES_FATAL_ERROR and throws too.
      ExecStatusType s (PQresultStatus (r));
      std::string e (PQresultErrorMessage (r));
      PQclear (r);
      if (s != ok)
        throw std::runtime_error (e);
    }
  };

  server&
  the_server ()
  {
    // Built on the first call, which each benchmark makes before its timed loop, so connecting and
    // preparing are not measured.
    static server s;
    return s;
  }

  void
  layer_writes (benchmark::State& s, bool behind)
  {
    server& x (the_server ());
    for (auto _: s)
    {
      std::int64_t base (x.next);
      x.next += persists;

      vesk::transaction t (x.db->begin ());
      if (behind)
        m::write_behind (*x.db);
      tally o;
      for (std::int64_t i (0); i != persists; ++i)
      {
        o.id = base + i;
        o.count = i;
        m::persist (*x.db, o);
      }
      // With base 1 this updates ids 1 to 250, and the loop after it erases 251 to 500.
      for (std::int64_t i (0); i != persists / 2; ++i)
      {
        o.id = base + i;
        o.count = -i;
        m::update (*x.db, o);
      }
      for (std::int64_t i (persists / 2); i != persists; ++i)
        m::erase<tally> (*x.db, base + i);
      // Inside the timed loop, so writes held back until the commit are still paid for in the
      // iteration that made them.
      t.commit ();
    }
  }

  void
  BM_writes_behind (benchmark::State& s)
  {
    layer_writes (s, true);
  }

  void
  BM_writes_one_by_one (benchmark::State& s)
  {
    layer_writes (s, false);
  }

  // An int8 in the server's binary form.
  struct int8_value
  {
    unsigned char b[8];

    explicit int8_value (std::int64_t v)
    {
      // Unsigned, so that the shift is well defined for negative values. The lowest byte goes
      // last: 258 gives six zeros, 1, 2, and -1 gives eight 0xff bytes.
      std::uint64_t u (static_cast<std::uint64_t> (v));
      for (int i (7); i >= 0; --i, u >>= 8)
        b[i] = static_cast<unsigned char> (u & 0xff);
    }
  };

  void
  BM_writes_libpq_pipeline (benchmark::State& s)
  {
    server& x (the_server ());
    PGconn* h (x.raw);
    const int lengths[2] = {8, 8};
    const int formats[2] = {1, 1};

    for (auto _: s)
    {
      std::int64_t base (x.next);
      x.next += persists;

      if (!PQenterPipelineMode (h))
        throw std::runtime_error (PQerrorMessage (h));
      PQsendQueryParams (h, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr,
                         0);
      auto send = [h, &lengths, &formats] (const char* name, int n,
                                           std::int64_t a, std::int64_t b)
      {
        // These locals may end with the call, since libpq copies the parameters into its output
        // buffer before it returns. With n of 1, b is not sent.
        int8_value va (a), vb (b);
        const char* v[2] = {reinterpret_cast<const char*> (va.b),
                            reinterpret_cast<const char*> (vb.b)};
        if (!PQsendQueryPrepared (h, name, n, v, lengths, formats, 1))
          throw std::runtime_error (PQerrorMessage (h));
      };
      for (std::int64_t i (0); i != persists; ++i)
        send ("insert", 2, base + i, i);
      for (std::int64_t i (0); i != persists / 2; ++i)
        send ("update", 2, -i, base + i);
      for (std::int64_t i (persists / 2); i != persists; ++i)
        send ("delete", 1, base + i, 0);
      PQsendQueryParams (h, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr,
                         0);
      PQpipelineSync (h);

      // Each statement's result, then the synchronisation's.
      const std::int64_t statements (2 + persists * 2);
      for (std::int64_t i (0); i != statements; ++i)
      {
        PGresult* r (PQgetResult (h));
        // BEGIN and COMMIT report no row count. Every other statement must touch exactly one row,
        // so an insert skipped by ON CONFLICT fails the run.
        if (PQresultStatus (r) != PGRES_COMMAND_OK ||
            (i != 0 && i != statements - 1 &&
             std::string (PQcmdTuples (r)) != "1"))
          throw std::runtime_error ("a statement failed");
        PQclear (r);
        // In pipeline mode a null ends each statement's results and has to be read before the next
        // statement's can be.
        if (PQgetResult (h) != nullptr)
          throw std::runtime_error ("a statement had more results");
      }
      PGresult* r (PQgetResult (h));
      if (PQresultStatus (r) != PGRES_PIPELINE_SYNC)
        throw std::runtime_error ("no synchronisation");
      PQclear (r);
      // Leaving succeeds only once all results are read, and the next iteration enters the mode
      // again.
      if (!PQexitPipelineMode (h))
        throw std::runtime_error (PQerrorMessage (h));
    }
  }

  // Wall time is used because much of a transaction is spent waiting for the server, which the
  // client's CPU time would not show.
  BENCHMARK (BM_writes_behind)->UseRealTime ()->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_writes_one_by_one)->UseRealTime ()->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_writes_libpq_pipeline)->UseRealTime ()->Unit (benchmark::kMillisecond);
}

int
main (int argc, char** argv)
{
  // The strings repeat the names of the functions registered above, so renaming one means changing
  // it here as well.
  return vesk_bench::run (
    argc, argv,
    {{"BM_writes_behind", "BM_writes_libpq_pipeline", 1.15},
     {"BM_writes_behind", "BM_writes_one_by_one", 0.5}},
    vesk_bench::wall_and_cpu);
}
