// The SQLite backend against SQLite's C API doing the same work in the same
// run (and, when it is built in, SOCI), each on a database file of its own:
//
// - persisting and loading by id n objects of five columns through the
//   backend's generated-style statements (n is 100,000; the environment
//   variable VESK_BENCH_SIZES, a comma-separated list, sets others);
// - a dynamic query built, translated, prepared and stepped at each call
//   on a 10,000-row table, reading 1 and 10 rows;
// - a cached prepared query looked up, executed and read at each call;
// - 8 threads reading, and 8 writing, on a pool of 8 connections to a WAL
//   file, against 8 connections of their own with the same settings.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <vesk/query.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/connection-factory.hpp>
#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/query.hpp>
#include <vesk/sqlite/result.hpp>
#include <vesk/sqlite/statement.hpp>
#include <vesk/sqlite/transaction.hpp>

#include "support/ratio.hpp"

#include "bench-data.hpp"

namespace
{
  using namespace vesk_sqlite_bench;

  // Accepts SQLITE_DONE and SQLITE_ROW as well, since it also wraps sqlite3_step. An exception
  // thrown here ends the benchmark run.
  void
  must (int e, sqlite3* db)
  {
    if (e != SQLITE_OK && e != SQLITE_DONE && e != SQLITE_ROW)
      throw std::runtime_error (db != nullptr ? sqlite3_errmsg (db)
                                              : sqlite3_errstr (e));
  }

  // The image that generated code keeps for a person, and its conversions.
  struct person_image
  {
    long long id;
    // The text is kept without a terminator; the size beside it tells how much of the buffer is in
    // use.
    char first[64];
    std::size_t first_size;
    char last[64];
    std::size_t last_size;
    long long age;
    double score;
  };

  // Both strings must fit their 64-byte buffers, as the copy is not bounded here. Those of people
  // do: for 100,000 rows the longest is "last-name-99999", 15 characters.
  inline void
  to_image (const person& p, person_image& i)
  {
    i.id = p.id;
    i.first_size = p.first.size ();
    std::memcpy (i.first, p.first.data (), i.first_size);
    i.last_size = p.last.size ();
    std::memcpy (i.last, p.last.data (), i.last_size);
    i.age = p.age;
    i.score = p.score;
  }

  // Copies by the stored sizes because the buffers hold no terminator. Assigning to an existing
  // person lets its strings reuse their storage from row to row.
  inline void
  from_image (const person_image& i, person& p)
  {
    p.id = i.id;
    p.first.assign (i.first, i.first_size);
    p.last.assign (i.last, i.last_size);
    p.age = i.age;
    p.score = i.score;
  }

  // The C API's counterpart of from_image.
  inline void
  from_columns (sqlite3_stmt* s, person& p)
  {
    p.id = sqlite3_column_int64 (s, 0);
    // SQLite owns the text and may discard it at the next step or reset, so it is copied here, and
    // callers reset the statement only afterwards.
    p.first.assign (reinterpret_cast<const char*> (sqlite3_column_text (s, 1)),
                    static_cast<std::size_t> (sqlite3_column_bytes (s, 1)));
    p.last.assign (reinterpret_cast<const char*> (sqlite3_column_text (s, 2)),
                   static_cast<std::size_t> (sqlite3_column_bytes (s, 2)));
    p.age = sqlite3_column_int64 (s, 3);
    p.score = sqlite3_column_double (s, 4);
  }

  // Points five binds at the members of i, for use as parameters or as result columns. They are
  // set up once; after that only the image changes, so it must stay at its address as long as the
  // binds are in use. The order has to match the column lists of generated_insert,
  // generated_select and query_head.
  void
  bind_person (person_image& i, vesk::sqlite::bind* b)
  {
    using vesk::sqlite::bind_value;
    b[0] = bind_value (i.id);
    b[1] = bind_value (i.first, i.first_size, sizeof (i.first));
    b[2] = bind_value (i.last, i.last_size, sizeof (i.last));
    b[3] = bind_value (i.age);
    b[4] = bind_value (i.score);
  }

  // The order of the columns is the order of the binds made by bind_person, as the parameters are
  // matched by position.
  const char generated_insert[] =
    "INSERT INTO \"person\"\n"
    "(\"id\",\n"
    "\"first\",\n"
    "\"last\",\n"
    "\"age\",\n"
    "\"score\")\n"
    "VALUES\n"
    "(?,\n"
    "?,\n"
    "?,\n"
    "?,\n"
    "?)";

  const char generated_select[] =
    "SELECT\n"
    "\"person\".\"id\",\n"
    "\"person\".\"first\",\n"
    "\"person\".\"last\",\n"
    "\"person\".\"age\",\n"
    "\"person\".\"score\"\n"
    "FROM \"person\"\n"
    "WHERE \"person\".\"id\"=?";

  // The head of the dynamic and prepared queries, which add the condition.
  const char query_head[] =
    "SELECT \"person\".\"id\", \"person\".\"first\", \"person\".\"last\", "
    "\"person\".\"age\", \"person\".\"score\" FROM \"person\"";

  constexpr vesk::query_column<long long> person_id ("person", "id");

  // Deletes the rows of the previous iteration off the clock, so that each iteration inserts the
  // same ids into an empty table.
  void
  empty_table (sqlite3* db, benchmark::State& state)
  {
    state.PauseTiming ();
    must (sqlite3_exec (db, "DELETE FROM person", nullptr, nullptr, nullptr),
          db);
    state.ResumeTiming ();
  }

  // Opens path on the C API with the common settings.
  sqlite3*
  open_c_api (const std::string& path)
  {
    sqlite3* db (nullptr);
    must (sqlite3_open (path.c_str (), &db), db);
    must (sqlite3_exec (db, connection_settings, nullptr, nullptr, nullptr),
          db);
    return db;
  }

  // A backend database on path whose connection has the common settings.
  vesk::sqlite::database::factory_maker
  settings ()
  {
    return vesk::sqlite::single_connection_factory::maker (
      [] (vesk::sqlite::connection& c) {c.execute (connection_settings);});
  }

  // The persistent flag tells SQLite that the statement will be kept and reused many times. The
  // caller finalizes it before closing the connection.
  sqlite3_stmt*
  prepare_c_api (sqlite3* db, const char* text)
  {
    sqlite3_stmt* s (nullptr);
    must (sqlite3_prepare_v3 (db, text, -1, SQLITE_PREPARE_PERSISTENT, &s,
                              nullptr),
          db);
    return s;
  }

  std::size_t
  size_of (const benchmark::State& state)
  {
    return static_cast<std::size_t> (state.range (0));
  }

  // Persist.
  //
  void
  BM_persist_c_api (benchmark::State& state)
  {
    sqlite3* db (open_c_api (fresh_file ("persist-c.db")));

    sqlite3_stmt* s (prepare_c_api (db,
                                    "INSERT INTO \"person\" (\"id\", "
                                    "\"first\", \"last\", \"age\", "
                                    "\"score\") VALUES (?, ?, ?, ?, ?)"));
    // Prepared once like the insert, so that an iteration does not pay for parsing them again.
    sqlite3_stmt* begin (prepare_c_api (db, "BEGIN"));
    sqlite3_stmt* commit (prepare_c_api (db, "COMMIT"));

    // Fetched before the loop: the first call for a size generates the rows, which must not be
    // timed.
    const std::vector<person>& ps (people (size_of (state)));
    for (auto _: state)
    {
      empty_table (db, state);

      must (sqlite3_step (begin), db);
      sqlite3_reset (begin);
      for (const person& p: ps)
      {
        sqlite3_bind_int64 (s, 1, p.id);
        // No copy is made: the strings belong to the cached rows and outlive the step that reads
        // them.
        sqlite3_bind_text (s, 2, p.first.data (),
                           static_cast<int> (p.first.size ()), SQLITE_STATIC);
        sqlite3_bind_text (s, 3, p.last.data (),
                           static_cast<int> (p.last.size ()), SQLITE_STATIC);
        sqlite3_bind_int64 (s, 4, p.age);
        sqlite3_bind_double (s, 5, p.score);
        must (sqlite3_step (s), db);
        // Ends this execution so that the next row's values can be bound; binding to a statement
        // that is still running fails.
        sqlite3_reset (s);
      }
      must (sqlite3_step (commit), db);
      sqlite3_reset (commit);
    }

    // The statements go first: sqlite3_close refuses to close a connection that still has some.
    sqlite3_finalize (s);
    sqlite3_finalize (begin);
    sqlite3_finalize (commit);
    sqlite3_close (db);
    state.SetItemsProcessed (state.iterations () * state.range (0));
  }

  void
  BM_persist_vesk (benchmark::State& state)
  {
    // Opened without SQLITE_OPEN_CREATE, so the file must exist already; fresh_file has created it
    // along with its table.
    vesk::sqlite::database db (fresh_file ("persist-vesk.db"),
                               SQLITE_OPEN_READWRITE, true, "", settings ());
    vesk::details::shared_ptr<vesk::sqlite::connection> c (db.connection ());

    // The image, the binds, the binding and the statement each refer to the one before. Declared
    // in this order, they are destroyed in reverse, the statement first.
    person_image image;
    vesk::sqlite::bind b[5];
    bind_person (image, b);
    vesk::sqlite::binding pb (b, 5);
    vesk::sqlite::insert_statement st (*c, generated_insert, true, pb);

    const std::vector<person>& ps (people (size_of (state)));
    for (auto _: state)
    {
      // Uses the raw handle of the same connection, so the deletion is the same work as in the C
      // API's benchmark.
      empty_table (c->handle (), state);

      vesk::transaction t (c->begin ());
      for (const person& p: ps)
      {
        // The statement reads its parameters from the image, so the image has to be filled before
        // each execute.
        to_image (p, image);
        if (!st.execute ())
          state.SkipWithError ("duplicate id");
      }
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * state.range (0));
  }

  // Load by id.
  //
  void
  BM_load_c_api (benchmark::State& state)
  {
    const long long n (state.range (0));
    // A loaded file is shared by the benchmarks of its size, which works because they only read
    // it.
    sqlite3* db (open_c_api (loaded_file (size_of (state))));

    sqlite3_stmt* s (prepare_c_api (db,
                                    "SELECT \"person\".\"id\", "
                                    "\"person\".\"first\", "
                                    "\"person\".\"last\", \"person\".\"age\", "
                                    "\"person\".\"score\" FROM \"person\" "
                                    "WHERE \"person\".\"id\"=?"));

    person p;
    for (auto _: state)
    {
      // One transaction spans all n reads; without it each select would open and end a read
      // transaction of its own. The backend's loop does the same.
      must (sqlite3_exec (db, "BEGIN", nullptr, nullptr, nullptr), db);
      for (long long id (1); id <= n; ++id)
      {
        sqlite3_bind_int64 (s, 1, id);
        if (sqlite3_step (s) != SQLITE_ROW)
          state.SkipWithError ("row missing");
        // Has to come before the reset, which would invalidate the column values.
        from_columns (s, p);
        sqlite3_reset (s);
        // Makes the compiler treat the object as used, so that the copies into it are not
        // optimized away.
        benchmark::DoNotOptimize (p);
      }
      must (sqlite3_exec (db, "COMMIT", nullptr, nullptr, nullptr), db);
    }

    sqlite3_finalize (s);
    sqlite3_close (db);
    state.SetItemsProcessed (state.iterations () * n);
  }

  void
  BM_load_vesk (benchmark::State& state)
  {
    const long long n (state.range (0));
    vesk::sqlite::database db (loaded_file (size_of (state)),
                               SQLITE_OPEN_READWRITE, true, "", settings ());
    vesk::details::shared_ptr<vesk::sqlite::connection> c (db.connection ());

    person_image image;
    vesk::sqlite::bind r[5];
    bind_person (image, r);
    vesk::sqlite::binding rb (r, 5);

    long long id (0);
    // Binds the variable id itself: the loop below advances it, and each execute picks up the
    // current value.
    vesk::sqlite::bind p[1] = {vesk::sqlite::bind_value (id)};
    vesk::sqlite::binding pb (p, 1);

    vesk::sqlite::select_statement st (*c, generated_select, true, false, &pb,
                                       rb);

    person obj;
    for (auto _: state)
    {
      vesk::transaction t (c->begin ());
      for (id = 1; id <= n; ++id)
      {
        st.execute ();
        if (st.fetch () != vesk::sqlite::select_statement::success)
          state.SkipWithError ("row missing");
        // The fetch has already put the row into the image, so the result can be released before
        // from_image converts it.
        st.free_result ();
        from_image (image, obj);
        benchmark::DoNotOptimize (obj);
      }
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * n);
  }

  // Queries on a table of 10,000 rows. The start id walks the table so
  // that consecutive calls read different rows.
  //
  const std::size_t query_rows = 10000;

  // Advances by 7919 and wraps so that start to start + n - 1 stay inside the table. For n = 1 the
  // start 1 becomes 7920 % 9999 + 1 = 7921, and then 15840 % 9999 + 1 = 5842. For n = 10 the
  // result is at most 9990, and the last row read 9999.
  long long
  next_start (long long start, long long n)
  {
    start += 7919;
    return start % (static_cast<long long> (query_rows) - n) + 1;
  }

  // The condition of the dynamic query: n rows from start on.
  vesk::query_base
  range_condition (long long start, long long n)
  {
    // A half-open range, which yields two parameters: for start 5 and n 10 they are 5 and 15,
    // selecting ids 5 to 14.
    return person_id >= start && person_id < start + n;
  }

  // The text that the dynamic query prepares, for the C API to prepare
  // in its turn.
  std::string
  range_text ()
  {
    std::vector<vesk::sqlite::query_parameter> params;
    // The values 1 and 1 do not matter: they become parameters, not part of the text, so one text
    // serves every start and n.
    return vesk::sqlite::query_text (query_head, range_condition (1, 1),
                                     params);
  }

  void
  BM_query_dynamic_c_api (benchmark::State& state)
  {
    const long long n (state.range (0));
    sqlite3* db (open_c_api (loaded_file (query_rows)));
    const std::string text (range_text ());

    person p;
    long long start (1);
    for (auto _: state)
    {
      // Preparing and finalizing belong inside the loop here, since the dynamic query it is
      // compared with is also prepared at each call.
      sqlite3_stmt* s (nullptr);
      // The length includes the terminating null, which spares SQLite a copy of the text.
      must (sqlite3_prepare_v2 (db, text.c_str (),
                                static_cast<int> (text.size () + 1), &s,
                                nullptr),
            db);
      sqlite3_bind_int64 (s, 1, start);
      // The exclusive upper end, as in range_condition.
      sqlite3_bind_int64 (s, 2, start + n);
      long long read (0);
      for (int e; (e = sqlite3_step (s)) != SQLITE_DONE; ++read)
      {
        // Lets a row through and throws on an error; without it a failing step would repeat
        // forever, as only SQLITE_DONE ends the loop.
        must (e, db);
        from_columns (s, p);
        benchmark::DoNotOptimize (p);
      }
      sqlite3_finalize (s);
      if (read != n)
        state.SkipWithError ("rows missing");
      start = next_start (start, n);
    }

    sqlite3_close (db);
    state.SetItemsProcessed (state.iterations () * n);
  }

  void
  BM_query_dynamic_vesk (benchmark::State& state)
  {
    const long long n (state.range (0));
    vesk::sqlite::database db (loaded_file (query_rows), SQLITE_OPEN_READWRITE,
                               true, "", settings ());
    vesk::details::shared_ptr<vesk::sqlite::connection> c (db.connection ());

    person_image image;
    vesk::sqlite::bind r[5];
    bind_person (image, r);
    vesk::sqlite::binding rb (r, 5);

    person p;
    long long start (1);
    for (auto _: state)
    {
      // Each call builds the condition and runs it anew, with nothing kept from the previous
      // iteration but the image and its binding.
      vesk::details::shared_ptr<vesk::sqlite::query_result> res (
        vesk::sqlite::execute_query (*c, query_head,
                                     range_condition (start, n), rb));
      long long read (0);
      // Each successful next puts a row into the image, overwriting the one before, so the row is
      // converted inside the loop.
      for (; res->next (); ++read)
      {
        from_image (image, p);
        benchmark::DoNotOptimize (p);
      }
      if (read != n)
        state.SkipWithError ("rows missing");
      start = next_start (start, n);
    }

    state.SetItemsProcessed (state.iterations () * n);
  }

  void
  BM_query_cached_c_api (benchmark::State& state)
  {
    sqlite3* db (open_c_api (loaded_file (query_rows)));
    // The temporary string lasts until the end of this declaration, which is enough: SQLite keeps
    // its own copy of the text of a prepared statement.
    sqlite3_stmt* s (prepare_c_api (db, (std::string (query_head) +
                                         " WHERE \"person\".\"id\"=?")
                                          .c_str ()));
    person p;
    long long key (1);
    for (auto _: state)
    {
      sqlite3_bind_int64 (s, 1, key);
      if (sqlite3_step (s) != SQLITE_ROW)
        state.SkipWithError ("row missing");
      from_columns (s, p);
      benchmark::DoNotOptimize (p);
      // The statement is kept across iterations, so only binding, stepping and reading are timed.
      sqlite3_reset (s);
      key = next_start (key, 1);
    }

    sqlite3_finalize (s);
    sqlite3_close (db);
  }

  // What generated code caches with a prepared query: its result image and
  // the variable its parameter reads.
  struct by_id_params
  {
    // result points into image, and result_binding at result. A copied or moved object would still
    // refer to the old one, so it is filled in at its final address.
    person_image image;
    vesk::sqlite::bind result[5];
    vesk::sqlite::binding result_binding;
    long long key;
  };

  // The key of the query in a connection's cache; storing and looking up must use the same name.
  const char by_id_name[] = "person_by_id";

  // The connection's cached person_by_id query, prepared and cached on
  // first use.
  vesk::details::shared_ptr<vesk::sqlite::prepared_query>
  by_id_query (vesk::sqlite::connection& c, by_id_params*& params)
  {
    typedef vesk::sqlite::prepared_query query;
    vesk::details::shared_ptr<query> q (
      c.lookup_query<query, by_id_params> (by_id_name, params));
    if (q)
      return q;

    // Allocated first and wired up afterwards, so that the pointers lead to the heap object that
    // the cache will own.
    std::unique_ptr<by_id_params> p (new by_id_params);
    bind_person (p->image, p->result);
    p->result_binding = vesk::sqlite::binding (p->result, 5);
    p->key = 0;
    // The condition refers to p->key instead of copying its value. Callers can therefore set the
    // key before each execute without preparing the query again, and the parameters must live as
    // long as the query.
    vesk::details::shared_ptr<query> pq (
      new query (c, by_id_name, query_head,
                 person_id == vesk::sqlite::ref (p->key),
                 p->result_binding));
    c.cache_query (pq, std::move (p));
    // p has been handed to the cache, so a second lookup is what sets the caller's params to the
    // cached object.
    return c.lookup_query<query, by_id_params> (by_id_name, params);
  }

  void
  BM_query_cached_vesk (benchmark::State& state)
  {
    vesk::sqlite::database db (loaded_file (query_rows), SQLITE_OPEN_READWRITE,
                               true, "", settings ());
    vesk::details::shared_ptr<vesk::sqlite::connection> c (db.connection ());
    by_id_params* params (nullptr);
    // Fills the cache ahead of the loop, so that no iteration pays for preparing the query.
    by_id_query (*c, params);

    person p;
    long long key (1);
    for (auto _: state)
    {
      // The lookup by name is part of what is measured: it is what a call pays for not holding the
      // query itself.
      vesk::details::shared_ptr<vesk::sqlite::prepared_query> q (
        c->lookup_query<vesk::sqlite::prepared_query, by_id_params> (
          by_id_name, params));
      // Must precede execute, which reads the key through the reference.
      params->key = key;
      vesk::details::shared_ptr<vesk::sqlite::query_result> res (
        q->execute ());
      if (!res->next ())
        state.SkipWithError ("row missing");
      from_image (params->image, p);
      benchmark::DoNotOptimize (p);
      key = next_start (key, 1);
    }
  }

  // Threads on one WAL file: 8 readers or 8 writers. A busy connection
  // yields its core and tries again, on both sides alike, rather than
  // sleeping for SQLite's default back-off.
  //
  const int pool_threads = 8;

  // A nonzero return makes SQLite try the lock again. Neither argument is looked at, so there is
  // no limit to the number of tries.
  int
  yield_when_busy (void*, int)
  {
    std::this_thread::yield ();
    return 1;
  }

  // Makes the pool's file on the first call; the initialization of a local static runs once even
  // when several threads arrive together. The file is not one of loaded_file's, because the write
  // benchmarks change its rows.
  const std::string&
  wal_file ()
  {
    static const std::string path ([]
    {
      std::string p (filled_file ("pool.db", query_rows));
      sqlite3* db (nullptr);
      must (sqlite3_open (p.c_str (), &db), db);
      // WAL mode is recorded in the file, so setting it once on a connection that is then closed
      // covers the later ones.
      must (sqlite3_exec (db, "PRAGMA journal_mode = WAL", nullptr, nullptr,
                          nullptr),
            db);
      sqlite3_close (db);
      return p;
    } ());
    return path;
  }

  void
  pool_settings (vesk::sqlite::connection& c)
  {
    // Installed before the settings run, so that a lock met by them is waited for in the same way.
    sqlite3_busy_handler (c.handle (), &yield_when_busy, nullptr);
    c.execute (connection_settings);
  }

  // The pooled database, made by whichever thread comes first.
  vesk::sqlite::database&
  pool_database ()
  {
    // Shared by the read and the write benchmark, so connections opened for one can serve the
    // other, with the queries cached on them.
    static vesk::sqlite::database db (
      wal_file (), SQLITE_OPEN_READWRITE, true, "",
      vesk::sqlite::connection_pool_factory::maker (pool_threads, 0,
                                                    &pool_settings));
    return db;
  }

  // The raw connection of a benchmark thread, with the pool's settings.
  sqlite3*
  open_thread_c_api ()
  {
    // The caller owns the connection and closes it after finalizing its statements.
    sqlite3* db (nullptr);
    must (sqlite3_open (wal_file ().c_str (), &db), db);
    sqlite3_busy_handler (db, &yield_when_busy, nullptr);
    must (sqlite3_exec (db, connection_settings, nullptr, nullptr, nullptr),
          db);
    return db;
  }

  // Spreads the threads over the table: thread 0 starts at id 1 and thread 7 at 7001, all within
  // the 10,000 rows.
  long long
  thread_start (const benchmark::State& state)
  {
    return 1 + state.thread_index () * 1000;
  }

  void
  BM_pool_read_c_api (benchmark::State& state)
  {
    // Each thread runs this whole function, so each has a connection and a statement of its own.
    // Opening and preparing happen before the timed loop.
    sqlite3* db (open_thread_c_api ());
    sqlite3_stmt* s (prepare_c_api (db, (std::string (query_head) +
                                         " WHERE \"person\".\"id\"=?")
                                          .c_str ()));
    person p;
    long long key (thread_start (state));
    for (auto _: state)
    {
      sqlite3_bind_int64 (s, 1, key);
      if (sqlite3_step (s) != SQLITE_ROW)
        state.SkipWithError ("row missing");
      from_columns (s, p);
      benchmark::DoNotOptimize (p);
      sqlite3_reset (s);
      key = next_start (key, 1);
    }

    sqlite3_finalize (s);
    sqlite3_close (db);
  }

  // Each read takes a connection from the pool and gives it back: the
  // query and its image stay cached on the connection.
  void
  BM_pool_read_vesk (benchmark::State& state)
  {
    vesk::sqlite::database& db (pool_database ());

    person p;
    long long key (thread_start (state));
    for (auto _: state)
    {
      // Declared first in the iteration and so released last: the result and the query are gone
      // before the connection returns to the pool.
      vesk::details::shared_ptr<vesk::sqlite::connection> c (
        db.connection ());
      by_id_params* params (nullptr);
      // The pool may hand out a connection this thread has not used yet, so the query is created
      // here if that connection has none cached.
      vesk::details::shared_ptr<vesk::sqlite::prepared_query> q (
        by_id_query (*c, params));
      params->key = key;
      vesk::details::shared_ptr<vesk::sqlite::query_result> res (
        q->execute ());
      if (!res->next ())
        state.SkipWithError ("row missing");
      from_image (params->image, p);
      benchmark::DoNotOptimize (p);
      key = next_start (key, 1);
    }
  }

  // Takes the age first and the id second; both the C API's binds and those of touch_query follow
  // this order.
  const char touch_text[] = "UPDATE \"person\" SET \"age\"=? WHERE \"id\"=?";

  void
  BM_pool_write_c_api (benchmark::State& state)
  {
    sqlite3* db (open_thread_c_api ());
    // Takes the write lock at the start, so that writers wait for each other at BEGIN, through the
    // busy handler, and not halfway through the transaction.
    sqlite3_stmt* begin (prepare_c_api (db, "BEGIN IMMEDIATE"));
    sqlite3_stmt* commit (prepare_c_api (db, "COMMIT"));
    sqlite3_stmt* s (prepare_c_api (db, touch_text));

    long long key (thread_start (state)), age (20);
    for (auto _: state)
    {
      must (sqlite3_step (begin), db);
      sqlite3_reset (begin);
      sqlite3_bind_int64 (s, 1, age);
      sqlite3_bind_int64 (s, 2, key);
      must (sqlite3_step (s), db);
      sqlite3_reset (s);
      must (sqlite3_step (commit), db);
      sqlite3_reset (commit);
      key = next_start (key, 1);
      // Keeps the ages between 20 and 79, like those of people: key 7921 gives 21.
      age = 20 + key % 60;
    }

    sqlite3_finalize (s);
    sqlite3_finalize (begin);
    sqlite3_finalize (commit);
    sqlite3_close (db);
  }

  // What generated code keeps per connection for the update: the
  // statement over its image, cached on the connection.
  struct touch_query: vesk::prepared_query_impl
  {
    // The binding only takes the address of param, which the body fills before the statement is
    // made. The binds point at this object's own age and id, so it must not be copied or moved; it
    // is created on the heap and cached from there.
    explicit touch_query (vesk::sqlite::connection& c)
        : vesk::prepared_query_impl (c), binding (param, 2)
    {
      // The name under which the cache finds the object; BM_pool_write_vesk looks it up by the
      // same text.
      name = "person_touch";
      param[0] = vesk::sqlite::bind_value (age);
      param[1] = vesk::sqlite::bind_value (id);
      stmt.reset (new vesk::sqlite::update_statement (c, touch_text, false,
                                                      binding));
    }

    long long age;
    long long id;
    vesk::sqlite::bind param[2];
    vesk::sqlite::binding binding;
  };

  void
  BM_pool_write_vesk (benchmark::State& state)
  {
    vesk::sqlite::database& db (pool_database ());

    long long key (thread_start (state)), age (20);
    for (auto _: state)
    {
      // Starts the transaction on the database, not on a connection chosen beforehand; the
      // connection in use is then asked of the transaction.
      vesk::transaction t (db.begin_immediate ());
      vesk::sqlite::connection& c (
        static_cast<vesk::sqlite::connection&> (t.connection ()));

      vesk::details::shared_ptr<touch_query> q (
        c.lookup_query<touch_query> ("person_touch"));
      // Not found the first time a given connection comes up: each of the pool's connections gets
      // its own statement, which later transactions on it reuse.
      if (!q)
      {
        vesk::details::shared_ptr<touch_query> n (new touch_query (c));
        c.cache_query (n);
        q = c.lookup_query<touch_query> ("person_touch");
      }

      // The statement's binds point at these two members, so assigning them is all it takes to set
      // the parameters.
      q->age = age;
      q->id = key;
      // The cached statement is held through a base type; the cast is valid because touch_query
      // stores nothing but an update_statement there.
      static_cast<vesk::sqlite::update_statement&> (*q->stmt).execute ();
      t.commit ();
      key = next_start (key, 1);
      age = 20 + key % 60;
    }
  }

  // The sizes of persist and load.
  std::vector<long long>
  sizes ()
  {
    std::vector<long long> r;
    if (const char* e = std::getenv ("VESK_BENCH_SIZES"))
    {
      for (const char* p (e); *p != '\0';)
      {
        char* end (nullptr);
        long long n (std::strtoll (p, &end, 10));
        // No number at this place ends the list, so "10,,20" gives only 10. What was read before
        // is kept.
        if (end == p)
          break;
        // Zero and negative sizes are dropped: "0,500" gives just 500. This also keeps main from
        // dividing by zero.
        if (n > 0)
          r.push_back (n);
        p = *end == ',' ? end + 1 : end;
      }
    }
    // Covers an unset variable as well as one without a usable number.
    if (r.empty ())
      r.push_back (rows);
    return r;
  }
}

int
main (int argc, char** argv)
{
  // Persist and load: about 300,000 objects per repetition.
  std::vector<std::string> names;
  std::vector<long long> ns (sizes ());
  for (long long n: ns)
  {
    // Keeps the work per repetition about equal: n = 1000 gets 300 iterations, 100,000 gets 3, and
    // from 300,000 on there is 1.
    benchmark::IterationCount it (n >= 300000 ? 1 : 300000 / n);
    for (auto b: {&BM_persist_c_api, &BM_persist_vesk, &BM_load_c_api,
                  &BM_load_vesk})
    {
      // The list holds bare function pointers, so the name is found by comparing them; another
      // function in the list needs a branch here.
      const char* name (b == &BM_persist_c_api  ? "BM_persist_c_api"
                        : b == &BM_persist_vesk ? "BM_persist_vesk"
                        : b == &BM_load_c_api   ? "BM_load_c_api"
                                                : "BM_load_vesk");
      benchmark::RegisterBenchmark (name, b)
        ->Arg (n)
        ->Unit (benchmark::kMillisecond)
        ->Iterations (it);
    }
    for (const char* kind: {"persist", "load"})
    {
      // Pushed in pairs, the backend's name and then its baseline. The loop that builds the ratios
      // steps by two and relies on this.
      names.push_back (std::string ("BM_") + kind + "_vesk/" +
                       std::to_string (n));
      names.push_back (std::string ("BM_") + kind + "_c_api/" +
                       std::to_string (n));
    }
  }

  // The arguments are the numbers of rows read per call.
  for (auto b: {&BM_query_dynamic_c_api, &BM_query_dynamic_vesk})
    benchmark::RegisterBenchmark (b == &BM_query_dynamic_c_api
                                  ? "BM_query_dynamic_c_api"
                                  : "BM_query_dynamic_vesk",
                                  b)
      ->Arg (1)
      ->Arg (10);
  benchmark::RegisterBenchmark ("BM_query_cached_c_api",
                                &BM_query_cached_c_api);
  benchmark::RegisterBenchmark ("BM_query_cached_vesk", &BM_query_cached_vesk);

  // The threads spend time waiting for locks, so they are measured in real time, which counts that
  // waiting.
  for (auto b: {&BM_pool_read_c_api, &BM_pool_read_vesk, &BM_pool_write_c_api,
                &BM_pool_write_vesk})
    benchmark::RegisterBenchmark (b == &BM_pool_read_c_api    ? "BM_pool_read_c_api"
                                  : b == &BM_pool_read_vesk   ? "BM_pool_read_vesk"
                                  : b == &BM_pool_write_c_api ? "BM_pool_write_c_api"
                                                              : "BM_pool_write_vesk",
                                  b)
      ->Threads (pool_threads)
      ->UseRealTime ();

  std::vector<vesk_bench::ratio> ratios;
  // Runs only once names is complete: adding to the vector could move its strings and leave
  // earlier c_str pointers dangling.
  for (std::size_t i (0); i != names.size (); i += 2)
    ratios.push_back ({names[i].c_str (), names[i + 1].c_str (), 1.03});

  const std::string threads ("/threads:" + std::to_string (pool_threads));
  // Named variables and not temporaries, because the ratios are given their c_str pointers and are
  // used up to the end of main.
  const std::string pr ("BM_pool_read_vesk" + threads),
    prc ("BM_pool_read_c_api" + threads), pw ("BM_pool_write_vesk" + threads),
    pwc ("BM_pool_write_c_api" + threads);

  ratios.push_back ({"BM_query_dynamic_vesk/1", "BM_query_dynamic_c_api/1",
                     1.05});
  ratios.push_back ({"BM_query_dynamic_vesk/10", "BM_query_dynamic_c_api/10",
                     1.05});
  ratios.push_back ({"BM_query_cached_vesk", "BM_query_cached_c_api", 1.05});
  ratios.push_back ({pr.c_str (), prc.c_str (), 1.05});
  ratios.push_back ({pw.c_str (), pwc.c_str (), 1.05});

  // SOCI, when it is built in, at the default size.
  const std::string sp ("BM_persist_soci"), sl ("BM_load_soci"),
    vp ("BM_persist_vesk/" + std::to_string (rows)),
    vl ("BM_load_vesk/" + std::to_string (rows)),
    cp ("BM_persist_c_api/" + std::to_string (rows)),
    cl ("BM_load_c_api/" + std::to_string (rows));
  // These names are fixed to the default size. When VESK_BENCH_SIZES leaves out 100000, no backend
  // or C API benchmark is registered under them.
  ratios.push_back ({vp.c_str (), sp.c_str (), 1.0});
  ratios.push_back ({vl.c_str (), sl.c_str (), 1.0});
  ratios.push_back ({sp.c_str (), cp.c_str (), 0});
  ratios.push_back ({sl.c_str (), cl.c_str (), 0});

  return vesk_bench::run (argc, argv, ratios);
}
