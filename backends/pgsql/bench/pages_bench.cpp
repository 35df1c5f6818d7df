// Pages of 20 rows in the order of an index (day descending, then id),
// through m::query with m::order_by and m::limit, by offset and by key
// (m::keyset), against the same statements prepared once on libpq with
// binary parameters and results, read into the same objects, in one run.
// The server is the one VESK_PGSQL_CONNINFO names, or one of the run's
// own; VESK_PGSQL_BENCH_ROWS sets the number of rows (20000 by default, at
// least 1000).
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
#include <vesk/tracer.hpp>
#include <vesk/transaction.hpp>

#include <vesk/pgsql/database.hpp>
#include <vesk/pgsql/mapping.hpp>

#include "support/ratio.hpp"
#include "tests/support/private-server.hpp"

namespace pages_bench
{
  struct item
  {
    long long id = 0;
    std::string title;
    long long day = 0;
    double score = 0;
  };

  namespace m = vesk::mapping;

  constexpr auto
  vesk_mapping (const item*)
  {
    return m::table<item> ("pages_item",
      m::id (&item::id, "id"),
      m::column (&item::title, "title"),
      m::column (&item::day, "day"),
      m::column (&item::score, "score"));
  }
}

namespace
{
  using pages_bench::item;
  namespace m = vesk::mapping;

  const long long page_rows = 20;
  // An iteration is four passes over the first 25 pages, as offset_of () and the keyset benchmarks
  // start again at every 25th page.
  const long long pages = 100;

  // The 25 pages of 20 rows reach row 500, so the floor of 1000 keeps every page full, and
  // run_pages () may treat a short one as an error. Text that is not a number gives 0 and so 1000
  // as well.
  long long
  rows ()
  {
    static long long n ([] {
      const char* v (std::getenv ("VESK_PGSQL_BENCH_ROWS"));
      long long r (v != nullptr ? std::atoll (v) : 20000);
      return r < 1000 ? 1000 : r;
    } ());
    return n;
  }

  const std::string&
  conninfo ()
  {
    // Owns the private server for the rest of the process. c is only the text to reach it by.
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

  // Frees r whatever its status, with the message copied out beforehand because it lives in the
  // result.
  void
  must (PGresult* r, ExecStatusType ok = PGRES_COMMAND_OK)
  {
    ExecStatusType s (PQresultStatus (r));
    std::string e (PQresultErrorMessage (r));
    PQclear (r);
    if (s != ok)
      throw std::runtime_error (e);
  }

  // The libpq connection, on a table of rows () items over rows () / 4
  // days, four a day, and the index of the order, made once.
  PGconn*
  raw ()
  {
    static PGconn* c ([] {
      PGconn* r (PQconnectdb (conninfo ().c_str ()));
      if (PQstatus (r) != CONNECTION_OK)
        throw std::runtime_error (PQerrorMessage (r));
      std::string n (std::to_string (rows ()));
      // The multiplication scatters the days over the ids, so the table's own order is not the
      // index's. With 20000 rows the days run from 0 to 4999: item 1 has day 7919 % 5000 = 2919,
      // and so have items 5001, 10001 and 15001.
      must (PQexec (
        r, ("SET client_min_messages = warning;"
            "DROP TABLE IF EXISTS pages_item;"
            "CREATE TABLE pages_item (id int8 PRIMARY KEY, title text NOT "
            "NULL, day int8 NOT NULL, score float8 NOT NULL);"
            "INSERT INTO pages_item SELECT g, 'title of item ' || g, (g * "
            "7919) % (" + n + " / 4), 0.25 * (g % 100) FROM generate_series "
            "(1, " + n + ") g;"
            "CREATE INDEX pages_item_by_day ON pages_item (day DESC, id)")
                   .c_str ()));
      // Sent by itself, as VACUUM cannot run in the transaction that a string of several
      // statements makes.
      must (PQexec (r, "VACUUM ANALYZE pages_item"));
      return r;
    } ());
    return c;
  }

  vesk::pgsql::database&
  db ()
  {
    // Makes and fills the table before the layer can query it.
    raw ();
    static vesk::pgsql::database d (conninfo ());
    return d;
  }

  // The layer's texts of the two pages, as they reach the server.
  const char page_text[] =
    "SELECT \"pages_item\".\"id\", \"pages_item\".\"title\", "
    "\"pages_item\".\"day\", \"pages_item\".\"score\" FROM \"pages_item\" "
    "ORDER BY \"pages_item\".\"day\" DESC, \"pages_item\".\"id\" LIMIT $1 "
    "OFFSET $2";

  // $1 and $2 both take the last row's day and $3 its id. The first condition gives the index a
  // range to start from, the second drops the rows already read. After day 2919, id 5001, the row
  // of day 2919 with id 10001 passes by its id, any row of day 2918 by its day, and id 1 of day
  // 2919 fails both.
  const char keyset_text[] =
    "SELECT \"pages_item\".\"id\", \"pages_item\".\"title\", "
    "\"pages_item\".\"day\", \"pages_item\".\"score\" FROM \"pages_item\" "
    "WHERE ((\"pages_item\".\"day\" <= $1) AND ((\"pages_item\".\"day\" < "
    "$2) OR (\"pages_item\".\"id\" > $3))) ORDER BY \"pages_item\".\"day\" "
    "DESC, \"pages_item\".\"id\" LIMIT $4";

  // The id makes the order total. With the day alone the four items of a day could come in any
  // order, and pages could repeat or miss some.
  constexpr auto by_day = m::order_by (m::q<&item::day>.desc (),
                                       m::q<&item::id>);

  // Pages 0 to 24 start at rows 0 to 480, and page 25 starts at 0 again.
  long long
  offset_of (long long k)
  {
    return (k % 25) * page_rows;
  }

  typedef std::vector<std::shared_ptr<item>> page_type;

  // Returns the bits unsigned, so that the caller can convert them to an integer or copy them into
  // a double.
  std::uint64_t
  get_be (const char* p)
  {
    std::uint64_t v (0);
    for (int i (0); i != 8; ++i)
      v = (v << 8) | static_cast<unsigned char> (p[i]);
    return v;
  }

  // The reverse of get_be (): the lowest byte goes to p[7] and the loop works back to p[0]. A
  // negative value is written in two's complement, as int8 expects.
  void
  put_be (char* p, long long x)
  {
    std::uint64_t v (static_cast<std::uint64_t> (x));
    for (int i (7); i >= 0; --i, v >>= 8)
      p[i] = static_cast<char> (v & 0xff);
  }

  // Runs pages pages per iteration in one transaction: next (k, last) gives
  // page k, last the page before it (empty at first).
  template <class Begin, class Next>
  void
  run_pages (benchmark::State& state, Begin&& begin, Next&& next)
  {
    for (auto _: state)
    {
      // begin () returns an owning pointer to anything with a commit (), so one loop serves the
      // layer and libpq.
      auto t (begin ());
      page_type last;
      for (long long k (0); k != pages; ++k)
      {
        // next () still sees the page before. last is replaced only at the end of the step, since
        // the keyset queries take their key from its last row.
        page_type p (next (k, last));
        if (p.size () != static_cast<std::size_t> (page_rows))
          state.SkipWithError ("rows missing");
        benchmark::DoNotOptimize (p);
        last = std::move (p);
      }
      t->commit ();
    }
    // An item is a page here, not a row.
    state.SetItemsProcessed (state.iterations () * pages);
  }

  // Gives the libpq side the commit () that run_pages () calls. BEGIN has been sent by the time
  // one is made.
  struct libpq_transaction
  {
    void
    commit () {must (PQexec (raw (), "COMMIT"));}
  };

  // The statement text prepared as name with n int8 parameters, run with
  // the values that bind (k, last, values) writes.
  template <class Bind>
  void
  libpq_pages (benchmark::State& state, const char* name, const char* text,
               int n, Bind&& bind)
  {
    // n copies of 20, the OID of int8, since every parameter of the two statements is one.
    std::vector<Oid> types (static_cast<std::size_t> (n), 20);
    must (PQprepare (raw (), name, text, n, types.data ()));
    run_pages (
      state,
      [] ()
      {
        must (PQexec (raw (), "BEGIN"));
        return std::unique_ptr<libpq_transaction> (new libpq_transaction);
      },
      [name, n, &bind] (long long k, const page_type& last)
      {
        // Room for the longest statement's four parameters. libpq reads the first n entries only,
        // so those that bind () leaves unset in a shorter one do no harm, but n must not pass 4.
        char values[4][8];
        bind (k, last, values);
        const char* v[4] = {values[0], values[1], values[2], values[3]};
        int l[4] = {8, 8, 8, 8}, f[4] = {1, 1, 1, 1};
        PGresult* r (PQexecPrepared (raw (), name, n, v, l, f, 1));
        if (PQresultStatus (r) != PGRES_TUPLES_OK)
          throw std::runtime_error (PQresultErrorMessage (r));
        page_type p;
        for (int i (0), e (PQntuples (r)); i != e; ++i)
        {
          p.push_back (std::make_shared<item> ());
          item& x (*p.back ());
          x.id = static_cast<long long> (get_be (PQgetvalue (r, i, 0)));
          x.title.assign (PQgetvalue (r, i, 1),
                          static_cast<std::size_t> (PQgetlength (r, i, 1)));
          x.day = static_cast<long long> (get_be (PQgetvalue (r, i, 2)));
          // A binary float8 is its eight bytes with the highest first, so the integer holds the
          // double's bits, and they are copied, not converted: 0.25 arrives as 0x3FD0000000000000.
          std::uint64_t s (get_be (PQgetvalue (r, i, 3)));
          std::memcpy (&x.score, &s, sizeof (s));
        }
        PQclear (r);
        return p;
      });
    // The connection outlives the benchmark, and preparing a name that is still in use would fail
    // on the next call.
    must (PQexec (raw (), (std::string ("DEALLOCATE ") + name).c_str ()));
  }

  // The text of the last SELECT run.
  struct last_text: vesk::tracer
  {
    void
    execute (vesk::connection&, const char* t) override
    {
      // Passes over BEGIN and COMMIT, which would otherwise replace the text of the query.
      if (std::strncmp (t, "SELECT", 6) == 0)
        text = t;
    }

    std::string text;
  };

  // Runs the pages through the layer, whose first statement must be text.
  template <class Query>
  void
  mapping_pages (benchmark::State& state, const char* text, Query&& query)
  {
    vesk::pgsql::database& d (db ());
    {
      // Page 0 is run once, untimed, to compare the layer's statement with the one libpq prepares,
      // as the ratio means something only if both are the same. The tracer is taken off before the
      // block ends, because log dies there and the timed loop should not pay for tracing.
      last_text log;
      d.tracer (log);
      vesk::transaction t (d.begin ());
      query (0, page_type ());
      t.commit ();
      d.tracer (nullptr);
      if (log.text != text)
        state.SkipWithError (("another statement: " + log.text).c_str ());
    }
    run_pages (state,
               [&d] ()
               {
                 return std::unique_ptr<vesk::transaction> (
                   new vesk::transaction (d.begin ()));
               },
               query);
  }

  void
  BM_page_libpq (benchmark::State& state)
  {
    libpq_pages (state, "bench_page", page_text, 2,
                 [] (long long k, const page_type&, char (*v)[8])
                 {
                   // $1 is the limit and $2 the offset, in the order of page_text.
                   put_be (v[0], page_rows);
                   put_be (v[1], offset_of (k));
                 });
  }
  BENCHMARK (BM_page_libpq)->UseRealTime ()->Unit (benchmark::kMillisecond);

  void
  BM_page_vesk (benchmark::State& state)
  {
    mapping_pages (state, page_text,
                   [] (long long k, const page_type&)
                   {
                     return m::query<item> (db (), by_day,
                                            m::limit (page_rows),
                                            m::offset (offset_of (k)));
                   });
  }
  BENCHMARK (BM_page_vesk)->UseRealTime ()->Unit (benchmark::kMillisecond);

  // The next page after the last row of the one before, from the top
  // again after the 25th.
  void
  BM_keyset_libpq (benchmark::State& state)
  {
    libpq_pages (state, "bench_keyset", keyset_text, 4,
                 [] (long long k, const page_type& last, char (*v)[8])
                 {
                   bool top (k % 25 == 0);
                   // From the top the day is rows (), above any stored one: with 20000 rows the
                   // days end at 4999, so every row passes both conditions on the day and the id
                   // of 0 does not matter. last is empty at k = 0, and this branch does not touch
                   // it.
                   long long day (top ? rows () : last.back ()->day);
                   put_be (v[0], day);
                   put_be (v[1], day);
                   put_be (v[2], top ? 0 : last.back ()->id);
                   put_be (v[3], page_rows);
                 });
  }
  BENCHMARK (BM_keyset_libpq)->UseRealTime ()->Unit (benchmark::kMillisecond);

  void
  BM_keyset_vesk (benchmark::State& state)
  {
    mapping_pages (state, keyset_text,
                   [] (long long k, const page_type& last)
                   {
                     bool top (k % 25 == 0);
                     // The values come in the order of by_day, the day and then the id, with the
                     // same start values as on the libpq side.
                     return m::query<item> (
                       db (),
                       m::keyset (by_day, top ? rows () : last.back ()->day,
                                  top ? 0 : last.back ()->id),
                       m::limit (page_rows));
                   });
  }
  BENCHMARK (BM_keyset_vesk)->UseRealTime ()->Unit (benchmark::kMillisecond);
}

int
main (int argc, char** argv)
{
  return vesk_bench::run (argc, argv,
                          {{"BM_page_vesk", "BM_page_libpq", 1.10},
                           {"BM_keyset_vesk", "BM_keyset_libpq", 1.10},
                           {"BM_keyset_libpq", "BM_page_libpq", 0}},
                          vesk_bench::wall_and_cpu);
}
