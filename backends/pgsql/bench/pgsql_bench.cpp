// Persisting and loading objects of five columns through the backend's
// generated-style statements, against the same prepared binary statements
// written directly on libpq, in one run: one by one, pipelined, by COPY,
// many by id with = ANY ($1) (by the mapping layer's id list too), and
// empty transactions against two simple-protocol round trips.
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include <benchmark/benchmark.h>

#include <vesk/exceptions.hpp>
#include <vesk/mapping.hpp>
#include <vesk/savepoint.hpp>
#include <vesk/transaction.hpp>

#include <vesk/pgsql/mapping.hpp>
#include <vesk/pgsql/pgsql.hpp>

#include "support/ratio.hpp"
#include "tests/support/private-server.hpp"

#include "bench-data.hpp"

namespace vesk_pgsql_bench
{
  // The socket calls of the run (send, recv and poll, which libpq and
  // vesk-pgsql reach through the dynamic linker and the wrappers below
  // take first): a cost of the pipelined paths that does not depend on
  // the machine's speed, reported per row beside the times.
  std::atomic<unsigned long long> socket_calls (0);

  // RTLD_NEXT finds the definition that comes after this program's own in the search order, so a
  // wrapper reaches the real function and not itself. The pointer's bytes are copied because C++
  // does not guarantee a cast from void* to a function pointer.
  template <class F>
  F
  next_symbol (const char* name)
  {
    void* p (dlsym (RTLD_NEXT, name));
    F f;
    std::memcpy (&f, &p, sizeof (f));
    return f;
  }

  // The counter "calls/row": calls socket calls over the state's rows.
  void
  report_calls (benchmark::State& s, unsigned long long calls,
                std::size_t rows)
  {
    // Divides by all rows of all iterations: 500 calls for one iteration of 100000 rows show as
    // 0.005.
    s.counters["calls/row"] = benchmark::Counter (
      static_cast<double> (calls) / static_cast<double> (s.iterations () * rows));
  }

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

  // Made on the first call and not changed afterwards, so the references that the benchmarks hold
  // stay valid.
  const std::vector<person>&
  people ()
  {
    static std::vector<person> v;
    if (v.empty ())
    {
      v.reserve (rows ());
      for (std::size_t i (0); i != rows (); ++i)
      {
        // Index 0 gives id 1, first0, last-name-0, age 20 and score 0; index 1234 gives id 1235,
        // first234, last-name-1234, age 54 and score 17. reset () writes the same values in SQL,
        // so the two formulas must change together.
        long long k (static_cast<long long> (i));
        v.push_back (person {k + 1, "first" + std::to_string (i % 1000),
                             "last-name-" + std::to_string (i), 20 + k % 60,
                             0.5 * static_cast<double> (i % 100)});
      }
    }
    return v;
  }

  // The server: the one named, or one of the run's own.
  const std::string&
  conninfo ()
  {
    // Keeps the private server running until the process ends, when one had to be started.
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

}

// Needs C linkage and default visibility, as the dynamic linker matches by plain exported name and
// searches the executable first. The real function is looked up once, on the first call.
extern "C" __attribute__ ((visibility ("default"))) ssize_t
send (int fd, const void* b, std::size_t n, int flags)
{
  using namespace vesk_pgsql_bench;
  static auto f (next_symbol<ssize_t (*) (int, const void*, std::size_t, int)> (
    "send"));
  // Counted before the call, so nothing runs after it that could disturb errno. Calls that fail or
  // would block count as well.
  ++socket_calls;
  return f (fd, b, n, flags);
}

// Counts each attempt to read, so one result arriving in several pieces adds several calls.
extern "C" __attribute__ ((visibility ("default"))) ssize_t
recv (int fd, void* b, std::size_t n, int flags)
{
  using namespace vesk_pgsql_bench;
  static auto f (next_symbol<ssize_t (*) (int, void*, std::size_t, int)> (
    "recv"));
  ++socket_calls;
  return f (fd, b, n, flags);
}

// Also takes the call that BM_bulk_libpq makes itself, so the waits of both pipelined sides are
// counted alike.
extern "C" __attribute__ ((visibility ("default"))) int
poll (pollfd* p, nfds_t n, int timeout)
{
  using namespace vesk_pgsql_bench;
  static auto f (next_symbol<int (*) (pollfd*, nfds_t, int)> ("poll"));
  ++socket_calls;
  return f (p, n, timeout);
}

namespace
{
  using namespace vesk_pgsql_bench;

  // One connection serves reset () and all the libpq benchmarks, so a statement prepared by one of
  // them is still there for the next. main () closes it.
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

  // Consumes r. Its message is copied first, because PQclear frees it, and the result is released
  // before a throw.
  void
  must (PGresult* r, ExecStatusType ok = PGRES_COMMAND_OK)
  {
    ExecStatusType s (PQresultStatus (r));
    std::string m (PQresultErrorMessage (r));
    PQclear (r);
    if (s != ok)
      throw std::runtime_error (m);
  }

  void
  exec (const char* text)
  {
    must (PQexec (raw (), text));
  }

}

namespace vesk_pgsql_bench
{
  // Used by BM_load_list_mapping alone. The names must be those of the table that reset ()
  // creates.
  constexpr auto
  vesk_mapping (const person*)
  {
    namespace m = vesk::mapping;
    return m::table<person> ("bench_person",
      m::id (&person::id, "id"),
      m::column (&person::first, "first"),
      m::column (&person::last, "last"),
      m::column (&person::age, "age"),
      m::column (&person::score, "score"));
  }

  // The table, empty (or, with fill, holding every person).
  void
  reset (bool fill)
  {
    // The table is kept and emptied, not dropped, so statements prepared on it stay usable. The
    // lower message level silences the notice that it already exists. TRUNCATE takes an exclusive
    // lock, so a transaction that used the table on another connection must have ended, or this
    // waits for it.
    exec ("SET client_min_messages = warning;"
          "CREATE TABLE IF NOT EXISTS bench_person (id int8 PRIMARY KEY, "
          "first text NOT NULL, last text NOT NULL, age int8 NOT NULL, "
          "score float8 NOT NULL);"
          "TRUNCATE bench_person");
    if (fill)
    {
      // The server generates the rows, which saves sending them. g runs from 1, so g - 1 is the
      // index that people () uses.
      std::string n (std::to_string (rows ()));
      exec (("INSERT INTO bench_person SELECT g, 'first' || (g - 1) % 1000, "
             "'last-name-' || (g - 1), 20 + (g - 1) % 60, 0.5 * ((g - 1) % "
             "100) FROM generate_series (1, " + n + ") g").c_str ());
    }
    // On its own, since VACUUM is refused inside a transaction block. It gives every run fresh
    // statistics and a table without dead rows.
    exec ("VACUUM ANALYZE bench_person");
  }

}

namespace
{
  // The backend's side: a database, and the image generated code keeps.
  vesk::pgsql::database&
  db ()
  {
    // A database with connections of its own. It sees what reset () does through raw () because
    // that is committed at once.
    static vesk::pgsql::database d (conninfo ());
    return d;
  }

  // The buffers a statement reads its parameters from, or writes a row into. The binds hold the
  // addresses of this object's own members, so a copy would still point at the original: make one
  // in place and refill it with init ().
  struct image
  {
    long long id;
    // init () and the fetches rely on the names fitting: with 100000 rows the longest,
    // last-name-99999, has 15 bytes.
    char first[64];
    std::size_t first_size;
    char last[64];
    std::size_t last_size;
    long long age;
    double score;
    vesk::pgsql::bind b[5];
    vesk::pgsql::binding binding;

    image (): binding (b, 5)
    {
      using vesk::pgsql::bind;
      b[0] = bind {&id, bind::int8, nullptr, 0, nullptr, nullptr};
      // A text bind also names where its size is kept and how large the buffer is. The numbers
      // have a fixed size and need neither.
      b[1] = bind {first, bind::text, &first_size, sizeof (first), nullptr,
                   nullptr};
      b[2] = bind {last, bind::text, &last_size, sizeof (last), nullptr,
                   nullptr};
      b[3] = bind {&age, bind::int8, nullptr, 0, nullptr, nullptr};
      b[4] = bind {&score, bind::float8, nullptr, 0, nullptr, nullptr};
    }

    // Overwrites the buffers without moving them, so a statement bound once takes the new values
    // at its next execution.
    void
    init (const person& p)
    {
      id = p.id;
      first_size = p.first.size ();
      std::memcpy (first, p.first.data (), first_size);
      last_size = p.last.size ();
      std::memcpy (last, p.last.data (), last_size);
      age = p.age;
      score = p.score;
    }
  };

  const char insert_text[] =
    "INSERT INTO bench_person\n(id,\nfirst,\nlast,\nage,\nscore)\nVALUES\n"
    "($1,\n$2,\n$3,\n$4,\n$5)";
  // An id already in the table inserts no row instead of raising an error, which would abort the
  // whole transaction.
  const char insert_conflict_text[] =
    "INSERT INTO bench_person\n(id,\nfirst,\nlast,\nage,\nscore)\nVALUES\n"
    "($1,\n$2,\n$3,\n$4,\n$5)\nON CONFLICT (id) DO NOTHING";
  // BM_load_libpq prepares this very text too, so both sides run one statement.
  const char select_text[] =
    "SELECT id, first, last, age, score FROM bench_person WHERE id = $1";

  // libpq's side: the same values in binary, by hand.
  struct raw_params
  {
    // init () points values at these arrays and at the person's own strings. The person must
    // therefore live until the statement is sent, and a copy of this object would point into the
    // old one.
    char id[8], age[8], score[8];
    const char* values[5];
    int lengths[5];
    // All five are sent as binary, the texts too, as their binary form is the same bytes.
    int formats[5] = {1, 1, 1, 1, 1};

    // Writes v with the highest byte first: 258 gives six zero bytes, then 1 and 2.
    static void
    be (char* o, unsigned long long v)
    {
      for (int i (7); i >= 0; --i, v >>= 8)
        o[i] = static_cast<char> (v & 0xff);
    }

    // The same for four bytes, used for the fields of the array header and the element lengths.
    static void
    be4 (char* o, unsigned v)
    {
      for (int i (3); i >= 0; --i, v >>= 8)
        o[i] = static_cast<char> (v & 0xff);
    }

    void
    init (const person& p)
    {
      be (id, static_cast<unsigned long long> (p.id));
      be (age, static_cast<unsigned long long> (p.age));
      unsigned long long s;
      // The double's bits are copied into an integer so that be () can order its bytes.
      std::memcpy (&s, &p.score, 8);
      be (score, s);
      values[0] = id;
      values[1] = p.first.data ();
      values[2] = p.last.data ();
      values[3] = age;
      values[4] = score;
      // The server takes a binary value's size from here and looks for no terminator.
      lengths[0] = lengths[3] = lengths[4] = 8;
      lengths[1] = static_cast<int> (p.first.size ());
      lengths[2] = static_cast<int> (p.last.size ());
    }
  };

  // The OIDs of int8, text, text, int8 and float8, in the order of the columns. BM_load_libpq
  // passes the same array with a count of 1 and so uses the first, for the id.
  const Oid person_types[5] = {20, 25, 25, 20, 701};

  // The table is created first, as the server checks the names when it prepares. Call it outside a
  // transaction: describing an unknown name is an error, which would abort one.
  void
  raw_prepare (const char* name, const char* text, int n, const Oid* types)
  {
    exec ("SET client_min_messages = warning;"
          "CREATE TABLE IF NOT EXISTS bench_person (id int8 PRIMARY KEY, "
          "first text NOT NULL, last text NOT NULL, age int8 NOT NULL, "
          "score float8 NOT NULL)");
    // Statements last as long as the connection, and both the repeated calls of a benchmark and
    // BM_persist_libpq and one_object_libpq share a name, so one that exists is kept.
    PGresult* r (PQdescribePrepared (raw (), name));
    bool exists (PQresultStatus (r) == PGRES_COMMAND_OK);
    PQclear (r);
    if (!exists)
      must (PQprepare (raw (), name, text, n, types));
  }

  // The eight bytes are joined unsigned and converted at the end, which keeps the shifts well
  // defined for negative values.
  long long
  get_be (const char* p)
  {
    unsigned long long v (0);
    for (int i (0); i != 8; ++i)
      v = (v << 8) | static_cast<unsigned char> (p[i]);
    return static_cast<long long> (v);
  }

  // Persist one by one; with savepoints, each insert in a savepoint of its
  // own (what keeps the transaction usable after a failed insert), which
  // costs two more round trips per object.
  void
  persist_vesk (benchmark::State& s, bool savepoints)
  {
    const std::vector<person>& ps (people ());
    for (auto _: s)
    {
      // The table is emptied for each iteration, or the ids of the last one would violate the
      // primary key. The pause keeps that out of the time.
      s.PauseTiming ();
      reset ();
      s.ResumeTiming ();

      vesk::transaction t (db ().begin ());
      image i;
      // One statement serves the whole transaction. It is bound to i once, and the loop alternates
      // init () and execute ().
      vesk::pgsql::insert_statement st (
        static_cast<vesk::pgsql::connection&> (t.connection ()), insert_text,
        true, i.binding);
      for (const person& p: ps)
      {
        if (savepoints)
        {
          vesk::savepoint sp (t);
          i.init (p);
          st.execute ();
          sp.release ();
          continue;
        }
        i.init (p);
        st.execute ();
      }
      t.commit ();
    }
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * ps.size ()));
  }

  void
  BM_persist_vesk (benchmark::State& s)
  {
    persist_vesk (s, false);
  }

  void
  BM_persist_vesk_savepoint (benchmark::State& s)
  {
    persist_vesk (s, true);
  }

  // The same on unnamed statements only, as behind a pooler that keeps no
  // named ones: parsed and planned at every execution.
  void
  BM_persist_vesk_unnamed (benchmark::State& s)
  {
    // A database of its own, because the setting below would otherwise hold for the benchmarks
    // that share db () as well.
    static vesk::pgsql::database d (conninfo ());
    d.named_statements (false);
    const std::vector<person>& ps (people ());
    for (auto _: s)
    {
      s.PauseTiming ();
      reset ();
      s.ResumeTiming ();

      vesk::transaction t (d.begin ());
      image i;
      vesk::pgsql::insert_statement st (
        static_cast<vesk::pgsql::connection&> (t.connection ()), insert_text,
        true, i.binding);
      for (const person& p: ps)
      {
        i.init (p);
        st.execute ();
      }
      t.commit ();
    }
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * ps.size ()));
  }

  void
  BM_persist_libpq (benchmark::State& s)
  {
    const std::vector<person>& ps (people ());
    // The columns and parameters of insert_text, without its line breaks.
    raw_prepare ("bench_insert", "INSERT INTO bench_person (id, first, last, "
                                 "age, score) VALUES ($1, $2, $3, $4, $5)",
                 5, person_types);
    for (auto _: s)
    {
      s.PauseTiming ();
      reset ();
      s.ResumeTiming ();

      exec ("BEGIN");
      raw_params r;
      for (const person& p: ps)
      {
        // Must run for each person, as two of the pointers lead into that person's strings.
        r.init (p);
        must (PQexecPrepared (raw (), "bench_insert", 5, r.values, r.lengths,
                              r.formats, 1));
      }
      exec ("COMMIT");
    }
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * ps.size ()));
  }

  // Load one by one.
  void
  BM_load_vesk (benchmark::State& s)
  {
    // Filled once before the loop, since loading leaves the table as it is.
    reset (true);
    std::size_t n (rows ());
    long long sum (0);
    for (auto _: s)
    {
      vesk::transaction t (db ().begin ());
      image i;
      long long key;
      // Bound by address, so assigning key is enough to change the parameter of the next
      // execution.
      vesk::pgsql::bind k[1] = {
        {&key, vesk::pgsql::bind::int8, nullptr, 0, nullptr, nullptr}};
      vesk::pgsql::binding kb (k, 1);
      vesk::pgsql::select_statement st (
        static_cast<vesk::pgsql::connection&> (t.connection ()),
        std::string (select_text), &kb, i.binding);
      for (std::size_t j (1); j <= n; ++j)
      {
        key = static_cast<long long> (j);
        st.execute ();
        // Copies the one row that the primary key allows into i. Its age goes into sum, which
        // keeps the work from being optimised away.
        st.fetch ();
        sum += i.age;
      }
      st.free_result ();
      t.commit ();
    }
    benchmark::DoNotOptimize (sum);
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * n));
  }

  void
  BM_load_libpq (benchmark::State& s)
  {
    reset (true);
    raw_prepare ("bench_select", select_text, 1, person_types);
    std::size_t n (rows ());
    long long sum (0);
    for (auto _: s)
    {
      exec ("BEGIN");
      char key[8];
      const char* v[1] = {key};
      int l[1] = {8}, f[1] = {1};
      for (std::size_t j (1); j <= n; ++j)
      {
        // j counts from 1 to n, the ids that reset (true) inserts.
        raw_params::be (key, j);
        PGresult* r (PQexecPrepared (raw (), "bench_select", 1, v, l, f, 1));
        if (PQresultStatus (r) != PGRES_TUPLES_OK || PQntuples (r) != 1)
          throw std::runtime_error ("load failed");
        // What an image takes: every column, copied.
        char first[64], last[64];
        std::memcpy (first, PQgetvalue (r, 0, 1), PQgetlength (r, 0, 1));
        std::memcpy (last, PQgetvalue (r, 0, 2), PQgetlength (r, 0, 2));
        benchmark::DoNotOptimize (first);
        benchmark::DoNotOptimize (last);
        sum += get_be (PQgetvalue (r, 0, 3)) + get_be (PQgetvalue (r, 0, 0));
        // The score is read as its raw bits. They only have to be fetched, so they are not turned
        // into a double.
        benchmark::DoNotOptimize (get_be (PQgetvalue (r, 0, 4)));
        PQclear (r);
      }
      exec ("COMMIT");
    }
    benchmark::DoNotOptimize (sum);
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * n));
  }

  // Bulk persist: the pipeline against a raw pipeline of the same batch;
  // with a savepoint, the whole bulk inside one (two round trips more).
  void
  bulk_vesk (benchmark::State& s, bool savepoint)
  {
    const std::vector<person>& ps (people ());
    unsigned long long calls (0);
    for (auto _: s)
    {
      s.PauseTiming ();
      reset ();
      s.ResumeTiming ();
      // Taken after reset (), whose socket calls would otherwise be counted: the pause stops the
      // clock but not the counter.
      const unsigned long long start (socket_calls.load ());

      vesk::transaction t (db ().begin ());
      image i;
      vesk::pgsql::insert_statement st (
        static_cast<vesk::pgsql::connection&> (t.connection ()),
        insert_conflict_text, true, i.binding);
      vesk::multiple_exceptions mex (typeid (vesk::object_already_persistent));
      std::unique_ptr<vesk::savepoint> sp (
        savepoint ? new vesk::savepoint (t) : nullptr);
      // The callback fills i with person k when the bulk asks for it, so one image serves all
      // rows. A count below the number of persons means that some were not inserted, and the
      // benchmark stops.
      if (st.execute (ps.size (), [&] (std::size_t k) {i.init (ps[k]);},
                      mex) != ps.size ())
        throw std::runtime_error ("bulk insert failed");
      if (sp)
        sp->release ();
      t.commit ();
      calls += socket_calls.load () - start;
    }
    report_calls (s, calls, ps.size ());
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * ps.size ()));
  }

  void
  BM_bulk_vesk (benchmark::State& s)
  {
    bulk_vesk (s, false);
  }

  void
  BM_bulk_vesk_savepoint (benchmark::State& s)
  {
    bulk_vesk (s, true);
  }

  void
  BM_bulk_libpq (benchmark::State& s)
  {
    const std::vector<person>& ps (people ());
    raw_prepare ("bench_insert_conflict",
                 "INSERT INTO bench_person (id, first, last, age, score) "
                 "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (id) DO NOTHING",
                 5, person_types);
    PGconn* h (raw ());
    unsigned long long calls (0);
    for (auto _: s)
    {
      s.PauseTiming ();
      reset ();
      s.ResumeTiming ();
      const unsigned long long start (socket_calls.load ());

      exec ("BEGIN");
      // BEGIN comes before this and COMMIT after the exit below, because PQexec does not work in
      // pipeline mode.
      PQenterPipelineMode (h);
      // Lets PQflush return when the socket is full. A blocking send could wait on a server that
      // itself waits for its results to be read, and neither would go on.
      PQsetnonblocking (h, 1);
      // pending counts the inserts whose results have not been read to their end, syncs the
      // synchronisation points not yet answered. Both must be back at 0 before the pipeline can be
      // left.
      std::size_t sent (0), pending (0), syncs (0);
      raw_params r;
      auto read = [&] ()
      {
        PQconsumeInput (h);
        // PQisBusy is asked before each result, so PQgetResult does not block. An insert gives its
        // result and then a null pointer, which ends it; a synchronisation gives a result with no
        // null after it. Two inserts and a synchronisation thus give result, null, result, null,
        // sync, and take pending from 2 to 0 and syncs from 1 to 0.
        while ((pending != 0 || syncs != 0) && !PQisBusy (h))
        {
          PGresult* x (PQgetResult (h));
          if (x == nullptr)
          {
            --pending;
            continue;
          }
          if (PQresultStatus (x) == PGRES_PIPELINE_SYNC)
            --syncs;
          PQclear (x);
        }
      };
      while (sent != ps.size () || pending != 0 || syncs != 0)
      {
        // At most 2000 inserts are under way, which bounds the results that can pile up. The
        // window must stay larger than the 1000 between synchronisations: the server may hold back
        // its answers until one arrives, and a full window without one could then wait for
        // nothing.
        if (sent != ps.size () && pending < 2000)
        {
          r.init (ps[sent++]);
          PQsendQueryPrepared (h, "bench_insert_conflict", 5, r.values,
                               r.lengths, r.formats, 1);
          ++pending;
          // The second condition covers a last group that is not full: 2500 rows are synchronised
          // after 1000, 2000 and 2500.
          if (sent % 1000 == 0 || sent == ps.size ())
          {
            PQpipelineSync (h);
            ++syncs;
          }
          PQflush (h);
          read ();
          continue;
        }
        // 1 means that some data is still unsent. Reading in between frees the server to take
        // more.
        while (PQflush (h) == 1)
          read ();
        // Bounded, as every wait: a result parsed late costs a second at
        // worst instead of a hang.
        pollfd p {PQsocket (h), POLLIN, 0};
        poll (&p, 1, 1000);
        read ();
      }
      // The connection is shared, so it goes back to blocking and out of the pipeline before the
      // next PQexec.
      PQsetnonblocking (h, 0);
      PQexitPipelineMode (h);
      exec ("COMMIT");
      calls += socket_calls.load () - start;
    }
    report_calls (s, calls, ps.size ());
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * ps.size ()));
  }

  // COPY in binary.
  void
  BM_copy_vesk (benchmark::State& s)
  {
    const std::vector<person>& ps (people ());
    for (auto _: s)
    {
      s.PauseTiming ();
      reset ();
      s.ResumeTiming ();

      vesk::transaction t (db ().begin ());
      image i;
      // The column list must follow the order of the image's binds, as COPY matches values to
      // columns by position.
      vesk::pgsql::copy_in (
        static_cast<vesk::pgsql::connection&> (t.connection ()),
        "bench_person (id, first, last, age, score)", i.binding, ps.size (),
        [&] (std::size_t k) {i.init (ps[k]);});
      t.commit ();
    }
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * ps.size ()));
  }

  void
  BM_copy_libpq (benchmark::State& s)
  {
    const std::vector<person>& ps (people ());
    PGconn* h (raw ());
    for (auto _: s)
    {
      s.PauseTiming ();
      reset ();
      s.ResumeTiming ();

      exec ("BEGIN");
      // Success here is PGRES_COPY_IN: the server now waits for data, and the command's own
      // outcome comes only after the end of the copy.
      must (PQexec (h, "COPY bench_person (id, first, last, age, score) FROM "
                       "STDIN (FORMAT binary)"),
            PGRES_COPY_IN);
      std::string b;
      // Twice the size at which the buffer is sent, so a row that crosses the 65536 bytes does not
      // make it grow.
      b.reserve (1 << 17);
      // The length is given because the signature ends in a zero byte, which an append of a C
      // string would drop. The eight zero bytes after it are the flags and the length of the
      // header's extension, both 0.
      b.append ("PGCOPY\n\377\r\n\0", 11);
      b.append (8, '\0');
      // Appends the low n bytes of v, highest first: put (5, 2) gives 0 and 5.
      auto put = [&b] (unsigned long long v, int n)
      {
        char o[8];
        for (int i (n - 1); i >= 0; --i, v >>= 8)
          o[i] = static_cast<char> (v & 0xff);
        b.append (o, static_cast<std::size_t> (n));
      };
      for (const person& p: ps)
      {
        // A row is its number of columns in two bytes, then each value after its length in four.
        // That makes 46 bytes besides the names, so the first person, with 6 and 11 bytes of them,
        // takes 63.
        put (5, 2);
        put (8, 4);
        put (static_cast<unsigned long long> (p.id), 8);
        put (p.first.size (), 4);
        b += p.first;
        put (p.last.size (), 4);
        b += p.last;
        put (8, 4);
        put (static_cast<unsigned long long> (p.age), 8);
        unsigned long long sc;
        std::memcpy (&sc, &p.score, 8);
        put (8, 4);
        put (sc, 8);
        if (b.size () >= (1 << 16))
        {
          PQputCopyData (h, b.data (), static_cast<int> (b.size ()));
          b.clear ();
        }
      }
      // -1 in two bytes where a row would have its number of columns: the end of the data.
      put (0xffff, 2);
      PQputCopyData (h, b.data (), static_cast<int> (b.size ()));
      PQputCopyEnd (h, nullptr);
      // The first result tells whether the COPY succeeded. The rest are read up to the null, as
      // the connection takes no new command before that.
      must (PQgetResult (h));
      while (PGresult* x = PQgetResult (h))
        PQclear (x);
      exec ("COMMIT");
    }
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * ps.size ()));
  }

  // Load many by id: 1000 ids per statement.
  const std::size_t many = 1000;

  void
  BM_load_many_vesk (benchmark::State& s)
  {
    reset (true);
    std::size_t n (rows ());
    long long sum (0);
    for (auto _: s)
    {
      vesk::transaction t (db ().begin ());
      image i;
      std::vector<long long> ids (many);
      std::size_t count (many);
      // The bind keeps the addresses of the ids and of their count, so ids is filled in place and
      // must not be resized while the statement is in use.
      vesk::pgsql::bind k[1] = {{ids.data (), vesk::pgsql::bind::int8_array,
                                 &count, 0, nullptr, nullptr}};
      vesk::pgsql::binding kb (k, 1);
      vesk::pgsql::select_statement st (
        static_cast<vesk::pgsql::connection&> (t.connection ()),
        std::string ("SELECT id, first, last, age, score FROM bench_person "
                     "WHERE id = ANY ($1)"),
        &kb, i.binding);
      // The last statement may ask for ids past the end, which match nothing: with 1500 rows the
      // second asks for 1001 to 2000 and gets 500.
      for (std::size_t j (0); j < n; j += many)
      {
        for (std::size_t x (0); x != many; ++x)
          ids[x] = static_cast<long long> (j + x + 1);
        st.execute ();
        while (st.fetch () == vesk::pgsql::select_statement::success)
          sum += i.age;
      }
      t.commit ();
    }
    benchmark::DoNotOptimize (sum);
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * n));
  }

  void
  BM_load_many_libpq (benchmark::State& s)
  {
    reset (true);
    // 1016 is the OID of int8[], the array type of the one parameter.
    const Oid array_type[1] = {1016};
    raw_prepare ("bench_many", "SELECT id, first, last, age, score FROM "
                               "bench_person WHERE id = ANY ($1)",
                 1, array_type);
    std::size_t n (rows ());
    long long sum (0);
    // 20 bytes of header and 12 for each id, four of length and eight of value: 12020 bytes for
    // 1000 ids. The size is the same for every statement, so the buffer is allocated once.
    std::string a (20 + 12 * many, '\0');
    for (auto _: s)
    {
      exec ("BEGIN");
      for (std::size_t j (0); j < n; j += many)
      {
        char* o (&a[0]);
        auto put4 = [] (char* p, unsigned v)
        {
          p[0] = static_cast<char> (v >> 24);
          p[1] = static_cast<char> (v >> 16);
          p[2] = static_cast<char> (v >> 8);
          p[3] = static_cast<char> (v);
        };
        // The header of a binary array: one dimension, no nulls, elements of OID 20 (int8), their
        // number, and a lower bound of 1.
        put4 (o, 1);
        put4 (o + 4, 0);
        put4 (o + 8, 20);
        put4 (o + 12, static_cast<unsigned> (many));
        put4 (o + 16, 1);
        o += 20;
        for (std::size_t x (0); x != many; ++x, o += 12)
        {
          put4 (o, 8);
          raw_params::be (o + 4, j + x + 1);
        }
        const char* v[1] = {a.data ()};
        int l[1] = {static_cast<int> (a.size ())}, f[1] = {1};
        PGresult* r (PQexecPrepared (raw (), "bench_many", 1, v, l, f, 1));
        for (int row (0), e (PQntuples (r)); row != e; ++row)
        {
          char first[64], last[64];
          std::memcpy (first, PQgetvalue (r, row, 1), PQgetlength (r, row, 1));
          std::memcpy (last, PQgetvalue (r, row, 2), PQgetlength (r, row, 2));
          benchmark::DoNotOptimize (first);
          benchmark::DoNotOptimize (last);
          sum += get_be (PQgetvalue (r, row, 3)) +
                 get_be (PQgetvalue (r, row, 0));
          benchmark::DoNotOptimize (get_be (PQgetvalue (r, row, 4)));
        }
        PQclear (r);
      }
      exec ("COMMIT");
    }
    benchmark::DoNotOptimize (sum);
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * n));
  }

  // Many objects by id through the mapping layer, 10,000 ids a query
  // (m::q<&person::id>.in_range), against libpq's = ANY ($1) with the
  // ids in a binary int8[] making the same objects: prepared once, or sent
  // with its text at each execution (planned for its values, as a
  // statement that is not cached is).
  const std::size_t id_list = 10000;

  // Makes full lists only, so the expected total is exactly their number times 10000. With 25000
  // rows there are two, ids 1 to 10000 and 10001 to 20000, and the last 5000 rows are not asked
  // for.
  std::vector<std::vector<long long>>
  id_lists ()
  {
    std::vector<std::vector<long long>> r;
    for (std::size_t j (0); j + id_list <= rows (); j += id_list)
    {
      r.emplace_back (id_list);
      for (std::size_t x (0); x != id_list; ++x)
        r.back ()[x] = static_cast<long long> (j + x + 1);
    }
    return r;
  }

  void
  load_list_libpq (benchmark::State& s, bool named)
  {
    reset (true);
    const char* text = "SELECT id, first, last, age, score FROM bench_person "
                       "WHERE id = ANY ($1)";
    const Oid types[1] = {1016};
    if (named)
      raw_prepare ("bench_list", text, 1, types);
    std::vector<std::vector<long long>> lists (id_lists ());
    std::string a;
    std::size_t loaded (0);
    for (auto _: s)
    {
      exec ("BEGIN");
      for (const std::vector<long long>& l: lists)
      {
        // The same layout as in BM_load_many_libpq, with its size taken from the list.
        a.resize (20 + 12 * l.size ());
        char* o (&a[0]);
        raw_params::be4 (o, 1);
        raw_params::be4 (o + 4, 0);
        raw_params::be4 (o + 8, 20);
        raw_params::be4 (o + 12, static_cast<unsigned> (l.size ()));
        raw_params::be4 (o + 16, 1);
        for (std::size_t x (0); x != l.size (); ++x)
        {
          raw_params::be4 (o + 20 + 12 * x, 8);
          raw_params::be (o + 24 + 12 * x,
                          static_cast<unsigned long long> (l[x]));
        }
        const char* v[1] = {a.data ()};
        int n[1] = {static_cast<int> (a.size ())}, f[1] = {1};
        // Both send the same parameter and ask for binary rows. PQexecParams sends the text along
        // each time, so the server parses and plans it again.
        PGresult* r (
          named ? PQexecPrepared (raw (), "bench_list", 1, v, n, f, 1)
                : PQexecParams (raw (), text, 1, types, v, n, f, 1));
        std::vector<std::shared_ptr<person>> ps;
        ps.reserve (static_cast<std::size_t> (PQntuples (r)));
        for (int row (0), e (PQntuples (r)); row != e; ++row)
        {
          std::shared_ptr<person> p (std::make_shared<person> ());
          p->id = get_be (PQgetvalue (r, row, 0));
          p->first.assign (PQgetvalue (r, row, 1),
                           static_cast<std::size_t> (PQgetlength (r, row, 1)));
          p->last.assign (PQgetvalue (r, row, 2),
                          static_cast<std::size_t> (PQgetlength (r, row, 2)));
          p->age = get_be (PQgetvalue (r, row, 3));
          // Carries the bits of the float8, which are copied into the score and not converted.
          long long x (get_be (PQgetvalue (r, row, 4)));
          std::memcpy (&p->score, &x, 8);
          ps.push_back (std::move (p));
        }
        PQclear (r);
        loaded += ps.size ();
        benchmark::DoNotOptimize (ps);
      }
      exec ("COMMIT");
    }
    // Compared once after the loop, so a statement that failed or returned too few rows shows up
    // here as missing objects.
    if (loaded != s.iterations () * lists.size () * id_list)
      s.SkipWithError ("objects missing");
    s.SetItemsProcessed (static_cast<long long> (loaded));
  }

  void
  BM_load_list_libpq (benchmark::State& s) {load_list_libpq (s, true);}

  void
  BM_load_list_libpq_unprepared (benchmark::State& s)
  {
    load_list_libpq (s, false);
  }

  void
  BM_load_list_mapping (benchmark::State& s)
  {
    namespace m = vesk::mapping;
    reset (true);
    std::vector<std::vector<long long>> lists (id_lists ());
    std::size_t loaded (0);
    for (auto _: s)
    {
      vesk::transaction t (db ().begin ());
      for (const std::vector<long long>& l: lists)
      {
        std::vector<std::shared_ptr<person>> ps (m::query<person> (
          db (), m::q<&person::id>.in_range (l.begin (), l.end ())));
        loaded += ps.size ();
        benchmark::DoNotOptimize (ps);
      }
      t.commit ();
    }
    // The same total as for libpq, as both sides read the same lists.
    if (loaded != s.iterations () * lists.size () * id_list)
      s.SkipWithError ("objects missing");
    s.SetItemsProcessed (static_cast<long long> (loaded));
  }

  // Empty transactions: BEGIN and COMMIT, against two PQexec round trips.
  void
  BM_empty_transaction_vesk (benchmark::State& s)
  {
    // A tenth of the rows, 10000 by default, as each transaction costs at least its round trips.
    std::size_t n (rows () / 10);
    for (auto _: s)
      for (std::size_t j (0); j != n; ++j)
      {
        vesk::transaction t (db ().begin ());
        t.commit ();
      }
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * n));
  }

  void
  BM_empty_transaction_libpq (benchmark::State& s)
  {
    std::size_t n (rows () / 10);
    for (auto _: s)
      for (std::size_t j (0); j != n; ++j)
      {
        exec ("BEGIN");
        exec ("COMMIT");
      }
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * n));
  }

  // One object per transaction: BEGIN, INSERT, COMMIT as three round
  // trips, and with a deferred BEGIN as two, against the same on libpq.
  void
  one_object_vesk (benchmark::State& s, bool deferred)
  {
    // Shared by both variants but not with the other benchmarks. The setting is made on every
    // call, so the order in which the variants run does not matter.
    static vesk::pgsql::database d (conninfo ());
    d.deferred_begin (deferred);
    std::size_t n (rows () / 10);
    const std::vector<person>& ps (people ());
    for (auto _: s)
    {
      s.PauseTiming ();
      reset ();
      s.ResumeTiming ();

      image i;
      // The connection is held across all the transactions, which begin on it and not on the
      // database, because st belongs to it. It is declared before st so that it outlives it.
      vesk::details::shared_ptr<vesk::pgsql::connection> c (d.connection ());
      vesk::pgsql::insert_statement st (*c, insert_text, true, i.binding);
      for (std::size_t j (0); j != n; ++j)
      {
        vesk::transaction t (c->begin ());
        i.init (ps[j]);
        st.execute ();
        t.commit ();
      }
    }
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * n));
  }

  void
  BM_one_object_vesk (benchmark::State& s)
  {
    one_object_vesk (s, false);
  }

  void
  BM_one_object_vesk_deferred (benchmark::State& s)
  {
    one_object_vesk (s, true);
  }

  void
  one_object_libpq (benchmark::State& s, bool pipelined)
  {
    // The name and text of BM_persist_libpq: whichever runs first prepares the statement and the
    // other reuses it.
    raw_prepare ("bench_insert", "INSERT INTO bench_person (id, first, last, "
                                 "age, score) VALUES ($1, $2, $3, $4, $5)",
                 5, person_types);
    PGconn* h (raw ());
    std::size_t n (rows () / 10);
    const std::vector<person>& ps (people ());
    for (auto _: s)
    {
      s.PauseTiming ();
      reset ();
      s.ResumeTiming ();

      raw_params r;
      for (std::size_t j (0); j != n; ++j)
      {
        r.init (ps[j]);
        if (!pipelined)
        {
          exec ("BEGIN");
          must (PQexecPrepared (h, "bench_insert", 5, r.values, r.lengths,
                                r.formats, 1));
        }
        else
        {
          // BEGIN and the insert leave together and are answered together, so with the COMMIT
          // below an object takes two round trips instead of three.
          PQenterPipelineMode (h);
          PQsendQueryParams (h, "BEGIN", 0, nullptr, nullptr, nullptr,
                             nullptr, 0);
          PQsendQueryPrepared (h, "bench_insert", 5, r.values, r.lengths,
                               r.formats, 1);
          PQpipelineSync (h);
          // One pass for BEGIN and one for the insert. Each result has to be followed by its null
          // before the next query's can be read.
          for (int k (0); k != 2; ++k)
          {
            must (PQgetResult (h));
            PQgetResult (h); // the end of that query's results
          }
          // Must be read too, as the pipeline cannot be left while a result is outstanding.
          PQclear (PQgetResult (h)); // the synchronisation
          PQexitPipelineMode (h);
        }
        exec ("COMMIT");
      }
    }
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * n));
  }

  void
  BM_one_object_libpq (benchmark::State& s)
  {
    one_object_libpq (s, false);
  }

  void
  BM_one_object_libpq_pipelined (benchmark::State& s)
  {
    one_object_libpq (s, true);
  }

  // All the benchmarks here are measured by wall time, because the client spends much of each run
  // waiting for the server, which CPU time would not show.
  BENCHMARK (BM_persist_vesk)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_persist_vesk_savepoint)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_persist_vesk_unnamed)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_persist_libpq)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_load_vesk)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_load_libpq)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_bulk_vesk)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_bulk_vesk_savepoint)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_bulk_libpq)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_copy_vesk)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_copy_libpq)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_load_many_vesk)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_load_many_libpq)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_load_list_mapping)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_load_list_libpq)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_load_list_libpq_unprepared)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_one_object_vesk)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_one_object_vesk_deferred)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_one_object_libpq)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_one_object_libpq_pipelined)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_empty_transaction_vesk)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
  BENCHMARK (BM_empty_transaction_libpq)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
}

int
main (int argc, char** argv)
{
  // The result is kept so that the connection can be closed before returning it.
  int r (vesk_bench::run (
    argc, argv,
    {{"BM_persist_vesk", "BM_persist_libpq", 1.10},
     {"BM_persist_libpqxx", "BM_persist_libpq", 0},
     {"BM_persist_soci", "BM_persist_libpq", 0},
     {"BM_persist_vesk_unnamed", "BM_persist_vesk", 0},
     {"BM_persist_vesk_savepoint", "BM_persist_vesk", 0},
     {"BM_load_vesk", "BM_load_libpq", 1.10},
     {"BM_load_libpqxx", "BM_load_libpq", 0},
     {"BM_load_soci", "BM_load_libpq", 0},
     {"BM_bulk_vesk", "BM_bulk_libpq", 1.10},
     {"BM_bulk_vesk_savepoint", "BM_bulk_vesk", 0},
     {"BM_copy_vesk", "BM_copy_libpq", 1.15},
     {"BM_load_many_vesk", "BM_load_many_libpq", 1.10},
     {"BM_load_list_mapping", "BM_load_list_libpq", 1.10},
     {"BM_load_list_mapping", "BM_load_list_libpq_unprepared", 0},
     {"BM_load_list_libpq_unprepared", "BM_load_list_libpq", 0},
     {"BM_empty_transaction_vesk", "BM_empty_transaction_libpq", 1.05},
     {"BM_one_object_vesk", "BM_one_object_libpq", 1.05},
     {"BM_one_object_vesk_deferred", "BM_one_object_libpq_pipelined", 1.10},
     {"BM_one_object_vesk_deferred", "BM_one_object_vesk", 0}},
    vesk_bench::wall_and_cpu));
  // Closed here, before the static objects are destroyed, a private server among them. If no
  // benchmark used the connection, raw () opens it just to have it closed.
  PQfinish (raw ());
  return r;
}
