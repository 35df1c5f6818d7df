// A polymorphic query through the mapping layer on PostgreSQL: payments (a
// third plain, a third card payments, a third transfers: a base with two
// derived tables) read by m::query<payment>, against the same LEFT JOIN
// statement written directly on libpq, its binary result read into new
// objects of the rows' classes, in one run. The server is the one
// VESK_PGSQL_CONNINFO names, or one of the run's own; VESK_PGSQL_BENCH_ROWS
// sets the number of payments (100000 by default).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <libpq-fe.h>

#include <benchmark/benchmark.h>

#include <vesk/mapping.hpp>
#include <vesk/transaction.hpp>

#include <vesk/pgsql/database.hpp>
#include <vesk/pgsql/mapping.hpp>

#include "support/payments.hpp"
#include "support/ratio.hpp"
#include "tests/support/private-server.hpp"

namespace
{
  namespace m = vesk::mapping;
  using vesk_bench_payments::as_expected;
  using vesk_bench_payments::card;
  using vesk_bench_payments::payment;
  using vesk_bench_payments::transfer;

  // The environment is read once, so the filled table and the count that as_expected () is given
  // cannot differ.
  std::size_t
  rows ()
  {
    static std::size_t n ([] {
      const char* v (std::getenv ("VESK_PGSQL_BENCH_ROWS"));
      return v != nullptr ? static_cast<std::size_t> (std::atol (v))
                          : std::size_t (100000);
    } ());
    return n;
  }

  const std::string&
  conninfo ()
  {
    // Holds the private server until the process ends, since c keeps only its connection string.
    // It stays null when the environment names a server.
    static std::unique_ptr<vesk_test::private_server> own;
    static std::string c ([] {
      const char* v (std::getenv ("VESK_PGSQL_CONNINFO"));
      // A variable that is set but empty counts as not set.
      if (v != nullptr && *v != '\0')
        return std::string (v);
      own.reset (new vesk_test::private_server);
      return own->conninfo ();
    } ());
    return c;
  }

  // Takes ownership of r. The message belongs to the result, so it is copied before PQclear, and
  // clearing before the throw frees the result on both paths. With the default status a statement
  // that returns rows counts as failed.
  void
  must (PGresult* r, ExecStatusType ok = PGRES_COMMAND_OK)
  {
    ExecStatusType s (PQresultStatus (r));
    std::string e (PQresultErrorMessage (r));
    PQclear (r);
    if (s != ok)
      throw std::runtime_error (e);
  }

  PGconn*
  raw ()
  {
    // Opened on first use and shared by fill () and the libpq benchmark. If the connection fails,
    // the exception leaves c uninitialised and the next call tries again.
    static PGconn* c ([] {
      PGconn* r (PQconnectdb (conninfo ().c_str ()));
      if (PQstatus (r) != CONNECTION_OK)
        throw std::runtime_error (PQerrorMessage (r));
      return r;
    } ());
    return c;
  }

  // The text may hold several statements: PQexec stops at the first that fails and returns its
  // error, so checking the one result covers them all.
  void
  exec (const std::string& text)
  {
    must (PQexec (raw (), text.c_str ()));
  }

  // The tables with the payments, made once by SQL.
  void
  fill ()
  {
    static bool done ([] {
      std::string n (std::to_string (rows ()));
      // The remainder of id by 3 picks the class, so no payment is in both derived tables: 1 is a
      // card payment, 2 a transfer with fee 2, 3 plain, 4 a card payment again. bench_payment is
      // filled first because the other two refer to it. ANALYZE, unlike VACUUM, may run in the
      // transaction that the whole string forms.
      exec ("SET client_min_messages = warning;"
            "DROP TABLE IF EXISTS bench_card, bench_transfer, bench_payment;"
            "CREATE TABLE bench_payment (id BIGINT PRIMARY KEY, "
            "cents BIGINT NOT NULL, note TEXT NOT NULL);"
            "CREATE TABLE bench_card (id BIGINT PRIMARY KEY REFERENCES "
            "bench_payment (id), number TEXT NOT NULL);"
            "CREATE TABLE bench_transfer (id BIGINT PRIMARY KEY REFERENCES "
            "bench_payment (id), iban TEXT NOT NULL, fee BIGINT NOT NULL);"
            "INSERT INTO bench_payment SELECT i, i * 10, 'payment ' || i "
            "FROM generate_series (1, " + n + ") i;"
            "INSERT INTO bench_card SELECT id, '4111-' || id "
            "FROM bench_payment WHERE id % 3 = 1;"
            "INSERT INTO bench_transfer SELECT id, 'DE89-' || id, id % 7 "
            "FROM bench_payment WHERE id % 3 = 2;"
            "ANALYZE");
      return true;
    } ());
    static_cast<void> (done);
  }

  // Does not make the tables, so a benchmark calls fill () before its first query.
  vesk::pgsql::database&
  db ()
  {
    static vesk::pgsql::database d (conninfo ());
    return d;
  }

  void
  BM_polymorphic_query_vesk (benchmark::State& s)
  {
    fill ();
    for (auto _: s)
    {
      vesk::transaction t (db ().begin ());
      std::vector<std::shared_ptr<payment>> r (m::query<payment> (db ()));
      if (!as_expected (r, rows ()))
        s.SkipWithError ("rows missing");
      benchmark::DoNotOptimize (r);
      t.commit ();
    }
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * rows ()));
  }
  // Wall time decides the number of iterations, since much of the work is done in the server's
  // process and does not show in this one's CPU time.
  BENCHMARK (BM_polymorphic_query_vesk)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);

  // Builds the value from eight bytes, highest first. The column must not be NULL, so the fee is
  // read only once the transfer's id is known to be there.
  long long
  int8 (const PGresult* r, int row, int col)
  {
    const unsigned char* p (
      reinterpret_cast<const unsigned char*> (PQgetvalue (r, row, col)));
    std::uint64_t v (0);
    for (int i (0); i != 8; ++i)
      v = (v << 8) | p[i];
    return static_cast<long long> (v);
  }

  void
  text (const PGresult* r, int row, int col, std::string& s)
  {
    s.assign (PQgetvalue (r, row, col),
              static_cast<std::size_t> (PQgetlength (r, row, col)));
  }

  void
  BM_polymorphic_query_libpq (benchmark::State& s)
  {
    fill ();
    // The column numbers used below follow this list: 0 to 2 are the payment's, 3 and 4 the
    // card's, 5 to 7 the transfer's. A change here must be made there too.
    const char* q (
      "SELECT bench_payment.id, bench_payment.cents, bench_payment.note, "
      "bench_card.id, bench_card.number, bench_transfer.id, "
      "bench_transfer.iban, bench_transfer.fee FROM bench_payment "
      "LEFT JOIN bench_card ON bench_card.id = bench_payment.id "
      "LEFT JOIN bench_transfer ON bench_transfer.id = bench_payment.id");
    must (PQprepare (raw (), "bench_polymorphic", q, 0, nullptr));
    for (auto _: s)
    {
      exec ("BEGIN");
      PGresult* r (PQexecPrepared (raw (), "bench_polymorphic", 0, nullptr,
                                   nullptr, nullptr, 1));
      if (PQresultStatus (r) != PGRES_TUPLES_OK)
        throw std::runtime_error (PQresultErrorMessage (r));
      std::vector<std::shared_ptr<payment>> v;
      for (int i (0), n (PQntuples (r)); i != n; ++i)
      {
        std::shared_ptr<payment> p;
        // The derived ids tell the class, as a LEFT JOIN without a match leaves them NULL. Payment
        // 4 has column 3 set and becomes a card, payment 5 has only column 5 and becomes a
        // transfer, payment 6 has neither and stays a plain payment.
        if (!PQgetisnull (r, i, 3))
        {
          std::shared_ptr<card> k (std::make_shared<card> ());
          text (r, i, 4, k->number);
          p = std::move (k);
        }
        else if (!PQgetisnull (r, i, 5))
        {
          std::shared_ptr<transfer> k (std::make_shared<transfer> ());
          text (r, i, 6, k->iban);
          k->fee = int8 (r, i, 7);
          p = std::move (k);
        }
        else
          p = std::make_shared<payment> ();
        // The base's fields are set through p once the object of the right class exists, so the
        // three cases share these lines.
        p->id = int8 (r, i, 0);
        p->cents = int8 (r, i, 1);
        text (r, i, 2, p->note);
        v.push_back (std::move (p));
      }
      PQclear (r);
      exec ("COMMIT");
      if (!as_expected (v, rows ()))
        s.SkipWithError ("rows missing");
      benchmark::DoNotOptimize (v);
    }
    // Frees the name on the shared connection, so that a further call of this function can prepare
    // it again.
    exec ("DEALLOCATE bench_polymorphic");
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * rows ()));
  }
  BENCHMARK (BM_polymorphic_query_libpq)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
}

int
main (int argc, char** argv)
{
  return vesk_bench::run (
    argc, argv,
    {{"BM_polymorphic_query_vesk", "BM_polymorphic_query_libpq", 1.3}},
    vesk_bench::wall_and_cpu);
}
