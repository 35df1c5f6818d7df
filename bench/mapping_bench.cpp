// Persisting and loading 100,000 objects of a five-column class, and
// querying ten of them at a time, through the mapping layer, against the
// same work in the hand-written style of generated code (the backend's
// statements prepared once, an image per class) and on SQLite's C API,
// each on a database file of its own with the same connection settings, in
// one run. Every load makes a new object (std::make_shared), as the layer's
// load does. And the cost of updates that go through more statement forms
// than the layer's cache keeps.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <vesk/mapping.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/connection-factory.hpp>
#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/mapping.hpp>
#include <vesk/sqlite/statement.hpp>

#include "support/ratio.hpp"
#include "support/temp-dir.hpp"

namespace bench
{
  // The fields stand in column order, which the readers on SQLite's C API rely on: they take id
  // from result column 0 and go on to score from column 4.
  struct person
  {
    long long id = 0;
    std::string first;
    std::string last;
    long long age = 0;
    double score = 0;
  };

  namespace m = vesk::mapping;

  // The parameter has no name and serves only to choose the overload by type. The table and column
  // names have to agree with create_text, since open_vesk makes the table from that text and not
  // from this mapping.
  constexpr auto
  vesk_mapping (const person*)
  {
    return m::table<person> ("person",
      m::id (&person::id, "id"),
      m::column (&person::first, "first"),
      m::column (&person::last, "last"),
      m::column (&person::age, "age"),
      m::column (&person::score, "score"));
  }

  // Ten columns: an update in a session writes the ones that changed, one
  // statement for each of the 1,023 patterns.
  struct wide
  {
    long long id = 0;
    // Ten plain integers of one type, so that update_patterns can reach them through one array of
    // member pointers and pair each with a bit of the pattern.
    int c0 = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0, c5 = 0, c6 = 0, c7 = 0,
        c8 = 0, c9 = 0;
  };

  // These names have to agree with the CREATE TABLE statement in update_patterns, which makes the
  // table by hand.
  constexpr auto
  vesk_mapping (const wide*)
  {
    return m::table<wide> ("wide",
      m::id (&wide::id, "id"),
      m::column (&wide::c0, "c0"), m::column (&wide::c1, "c1"),
      m::column (&wide::c2, "c2"), m::column (&wide::c3, "c3"),
      m::column (&wide::c4, "c4"), m::column (&wide::c5, "c5"),
      m::column (&wide::c6, "c6"), m::column (&wide::c7, "c7"),
      m::column (&wide::c8, "c8"), m::column (&wide::c9, "c9"));
  }
}

namespace
{
  using bench::person;
  namespace m = vesk::mapping;

  // People have the ids 1 to rows without a gap. The load loops and the id ranges of the queries
  // count on that, and the persist and load benchmarks report this many items per iteration.
  const long long rows = 100000;

  // SQLite keeps both settings per connection and not in the file, so each way of opening a file
  // has to apply them again. With synchronous off, a commit does not wait for the disk, whose
  // speed would otherwise blur the comparison.
  const char* const connection_settings =
    "PRAGMA foreign_keys = ON; PRAGMA synchronous = OFF";

  // IF NOT EXISTS matters because open_c_api runs this on every opening, also on the load file
  // that already holds its table and rows.
  const char create_text[] =
    "CREATE TABLE IF NOT EXISTS \"person\" (\"id\" INTEGER PRIMARY KEY, "
    "\"first\" TEXT NOT NULL, \"last\" TEXT NOT NULL, \"age\" INTEGER NOT "
    "NULL, \"score\" REAL NOT NULL)";

  // Takes the result of any SQLite call made here: SQLITE_DONE and SQLITE_ROW are what a
  // successful sqlite3_step returns, so they pass as SQLITE_OK does. Without a handle there is no
  // message to ask for, and the general text of the code is used.
  void
  must (int e, sqlite3* db)
  {
    if (e != SQLITE_OK && e != SQLITE_DONE && e != SQLITE_ROW)
      throw std::runtime_error (db != nullptr ? sqlite3_errmsg (db)
                                              : sqlite3_errstr (e));
  }

  // The directory object is made at the first call and shared by all the benchmarks of the run,
  // which therefore have to choose different file names unless they mean to share a file.
  vesk_bench::temp_dir&
  dir ()
  {
    static vesk_bench::temp_dir d ("vesk-mapping-bench");
    return d;
  }

  // Fills the vector at the first call and returns the same one afterwards, so all sides store
  // equal data. For i = 61 the person has id 62, first "first61", last "last-name-61", age 20 + 1
  // = 21 and score 30.5.
  const std::vector<person>&
  people ()
  {
    static std::vector<person> v;
    if (v.empty ())
    {
      v.reserve (rows);
      for (long long i (0); i != rows; ++i)
      {
        person p;
        p.id = i + 1;
        p.first = "first" + std::to_string (i % 1000);
        p.last = "last-name-" + std::to_string (i);
        p.age = 20 + i % 60;
        p.score = 0.5 * static_cast<double> (i % 100);
        v.push_back (p);
      }
    }
    return v;
  }

  // Opens or creates the file, applies the settings and makes sure that the person table exists.
  // The caller owns the handle and closes it with sqlite3_close.
  sqlite3*
  open_c_api (const std::string& path)
  {
    sqlite3* db (nullptr);
    must (sqlite3_open (path.c_str (), &db), db);
    must (sqlite3_exec (db, connection_settings, nullptr, nullptr, nullptr),
          db);
    must (sqlite3_exec (db, create_text, nullptr, nullptr, nullptr), db);
    return db;
  }

  // A file holding every person, made once.
  const std::string&
  loaded_file ()
  {
    // An empty path means that the file has not been made yet; later calls return at once. The
    // benchmarks call this before their timed loops, so the filling is not measured.
    static std::string path;
    if (path.empty ())
    {
      path = dir ().file ("load.db");
      sqlite3* db (open_c_api (path));
      sqlite3_stmt* s (nullptr);
      // One transaction holds all the inserts; otherwise SQLite would commit each of the 100,000
      // rows by itself.
      must (sqlite3_exec (db, "BEGIN", nullptr, nullptr, nullptr), db);
      must (sqlite3_prepare_v2 (db,
                                "INSERT INTO person VALUES (?, ?, ?, ?, ?)",
                                -1, &s, nullptr),
            db);
      for (const person& p: people ())
      {
        sqlite3_bind_int64 (s, 1, p.id);
        // SQLITE_STATIC makes SQLite use the string in place without a copy, so it must stay
        // unchanged until the step is done. The vector behind people () outlives the statement.
        // The length -1 means up to the terminating zero.
        sqlite3_bind_text (s, 2, p.first.c_str (), -1, SQLITE_STATIC);
        sqlite3_bind_text (s, 3, p.last.c_str (), -1, SQLITE_STATIC);
        sqlite3_bind_int64 (s, 4, p.age);
        sqlite3_bind_double (s, 5, p.score);
        must (sqlite3_step (s), db);
        // A statement that has been stepped must be reset before new values can be bound to it for
        // the next person.
        sqlite3_reset (s);
      }
      sqlite3_finalize (s);
      must (sqlite3_exec (db, "COMMIT", nullptr, nullptr, nullptr), db);
      sqlite3_close (db);
    }
    return path;
  }

  std::unique_ptr<vesk::sqlite::database>
  open_vesk (const std::string& path)
  {
    // The database below is opened with SQLITE_OPEN_READWRITE but without SQLITE_OPEN_CREATE, so
    // the file has to exist by then; this call creates it if needed.
    sqlite3_close (open_c_api (path)); // the table
    return std::unique_ptr<vesk::sqlite::database> (
      new vesk::sqlite::database (
        path, SQLITE_OPEN_READWRITE, true, "",
        vesk::sqlite::single_connection_factory::maker (
          [] (vesk::sqlite::connection& c)
          {
            // The settings that open_c_api applied went away with the handle closed above, so the
            // layer's own connection needs them again.
            c.execute (connection_settings);
          })));
  }

  // Each persist iteration inserts the same ids, which would violate the primary key if the rows
  // of the previous iteration were still there. The deletion runs with the timer paused and before
  // the caller begins its transaction, so it is committed by itself.
  void
  empty_table (vesk::sqlite::database& db, benchmark::State& state)
  {
    state.PauseTiming ();
    vesk::details::shared_ptr<vesk::sqlite::connection> c (db.connection ());
    must (sqlite3_exec (c->handle (), "DELETE FROM person", nullptr, nullptr,
                        nullptr),
          c->handle ());
    state.ResumeTiming ();
  }

  // The hand-written style: an image per class and the backend's
  // statements over it, prepared once.
  struct person_image
  {
    long long id;
    // The text is stored without a terminating zero; first_size and last_size tell where it ends.
    // BM_persist_hand copies without checking the length, so names must fit in 64 bytes. The
    // longest last name, "last-name-99999", takes 15.
    char first[64];
    std::size_t first_size;
    char last[64];
    std::size_t last_size;
    long long age;
    double score;
  };

  // The entries keep addresses inside i, so the image has to stay in place and outlive the array
  // b, which needs room for five. The order is that of the columns, and the same function serves
  // for the parameters of the insert and for the result of the select.
  void
  bind_person (person_image& i, vesk::sqlite::bind* b)
  {
    using vesk::sqlite::bind;
    b[0] = bind {&i.id, bind::integer, nullptr, 0, nullptr, nullptr};
    b[1] = bind {i.first, bind::text, &i.first_size, sizeof (i.first),
                 nullptr, nullptr};
    b[2] = bind {i.last, bind::text, &i.last_size, sizeof (i.last), nullptr,
                 nullptr};
    b[3] = bind {&i.age, bind::integer, nullptr, 0, nullptr, nullptr};
    b[4] = bind {&i.score, bind::real, nullptr, 0, nullptr, nullptr};
  }

  // Source of the insert and find texts for the two hand-written benchmarks, so that they take
  // their SQL from the mapping of person and need no copy of it.
  typedef m::texts<person, vesk::sqlite::mapping_traits> person_texts;

  void
  BM_persist_c_api (benchmark::State& state)
  {
    std::string path (dir ().file ("persist-c.db"));
    sqlite3* db (open_c_api (path));
    sqlite3_stmt* s (nullptr);
    // Prepared before the loop, so the preparation is not timed. SQLITE_PREPARE_PERSISTENT tells
    // SQLite that the statement will be kept and used many times.
    must (sqlite3_prepare_v3 (db,
                              "INSERT INTO \"person\" (\"id\", \"first\", "
                              "\"last\", \"age\", \"score\") VALUES (?, ?, ?, "
                              "?, ?)",
                              -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr),
          db);

    const std::vector<person>& ps (people ());
    for (auto _: state)
    {
      state.PauseTiming ();
      // The ids are the same in every iteration, so the old rows have to go before the inserts
      // start; the paused timer keeps this out of the result.
      must (sqlite3_exec (db, "DELETE FROM person", nullptr, nullptr,
                          nullptr),
            db);
      state.ResumeTiming ();

      must (sqlite3_exec (db, "BEGIN", nullptr, nullptr, nullptr), db);
      for (const person& p: ps)
      {
        sqlite3_bind_int64 (s, 1, p.id);
        sqlite3_bind_text (s, 2, p.first.data (),
                           static_cast<int> (p.first.size ()), SQLITE_STATIC);
        sqlite3_bind_text (s, 3, p.last.data (),
                           static_cast<int> (p.last.size ()), SQLITE_STATIC);
        sqlite3_bind_int64 (s, 4, p.age);
        sqlite3_bind_double (s, 5, p.score);
        must (sqlite3_step (s), db);
        sqlite3_reset (s);
      }
      must (sqlite3_exec (db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    sqlite3_finalize (s);
    sqlite3_close (db);
    state.SetItemsProcessed (state.iterations () * rows);
  }
  // A fixed count of three iterations, each over all 100,000 objects, instead of one that the
  // benchmark library works out from the running time.
  BENCHMARK (BM_persist_c_api)->Unit (benchmark::kMillisecond)->Iterations (3);

  void
  BM_persist_hand (benchmark::State& state)
  {
    std::unique_ptr<vesk::sqlite::database> db (
      open_vesk (dir ().file ("persist-hand.db")));

    // One image serves all the objects: the loop overwrites its fields, and the statement finds
    // the new values through the addresses bound here, with no new binding for each object.
    person_image image;
    vesk::sqlite::bind b[5];
    bind_person (image, b);
    vesk::sqlite::binding pb (b, 5);

    const std::vector<person>& ps (people ());
    for (auto _: state)
    {
      empty_table (*db, state);

      vesk::transaction t (db->begin ());
      // The transaction hands out its connection through a general type. The cast down is valid
      // because db is an SQLite database.
      vesk::sqlite::connection& c (static_cast<vesk::sqlite::connection&> (
        t.connection ()));
      // Made inside the loop, on the connection of the current transaction, so its construction is
      // part of the timing, but only once for 100,000 rows.
      vesk::sqlite::insert_statement st (c, person_texts::insert, true, pb);
      for (const person& p: ps)
      {
        image.id = p.id;
        // The size has a double use: it is the length for the copy on the next line, and the bound
        // entry points to it, so it must be set for each person before execute.
        image.first_size = p.first.size ();
        std::memcpy (image.first, p.first.data (), image.first_size);
        image.last_size = p.last.size ();
        std::memcpy (image.last, p.last.data (), image.last_size);
        image.age = p.age;
        image.score = p.score;
        if (!st.execute ())
          state.SkipWithError ("duplicate id");
      }
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * rows);
  }
  BENCHMARK (BM_persist_hand)->Unit (benchmark::kMillisecond)->Iterations (3);

  void
  BM_persist_mapping (benchmark::State& state)
  {
    std::unique_ptr<vesk::sqlite::database> db (
      open_vesk (dir ().file ("persist-mapping.db")));

    // A copy, because the loop passes non-const objects to persist while people () returns a const
    // vector that the other benchmarks read too. It is made before the timing starts.
    std::vector<person> ps (people ());
    for (auto _: state)
    {
      empty_table (*db, state);

      vesk::transaction t (db->begin ());
      for (person& p: ps)
        m::persist (*db, p);
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * rows);
  }
  BENCHMARK (BM_persist_mapping)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3);

  void
  BM_load_c_api (benchmark::State& state)
  {
    sqlite3* db (open_c_api (loaded_file ()));
    sqlite3_stmt* s (nullptr);
    must (sqlite3_prepare_v3 (db,
                              "SELECT \"person\".\"id\", \"person\".\"first\", "
                              "\"person\".\"last\", \"person\".\"age\", "
                              "\"person\".\"score\" FROM \"person\" WHERE "
                              "\"person\".\"id\"=?",
                              -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr),
          db);

    for (auto _: state)
    {
      must (sqlite3_exec (db, "BEGIN", nullptr, nullptr, nullptr), db);
      for (long long id (1); id <= rows; ++id)
      {
        sqlite3_bind_int64 (s, 1, id);
        // One step is enough, since id is the primary key and matches at most one row. Any result
        // other than SQLITE_ROW marks the benchmark as failed.
        if (sqlite3_step (s) != SQLITE_ROW)
          state.SkipWithError ("row missing");
        std::shared_ptr<person> o (std::make_shared<person> ());
        person& p (*o);
        p.id = sqlite3_column_int64 (s, 0);
        p.first.assign (reinterpret_cast<const char*> (
                          sqlite3_column_text (s, 1)),
                        static_cast<std::size_t> (sqlite3_column_bytes (s, 1)));
        p.last.assign (reinterpret_cast<const char*> (
                         sqlite3_column_text (s, 2)),
                       static_cast<std::size_t> (sqlite3_column_bytes (s, 2)));
        p.age = sqlite3_column_int64 (s, 3);
        p.score = sqlite3_column_double (s, 4);
        // The reset has to come after the two assign calls: it invalidates the text pointers
        // SQLite returned, while the strings of p hold copies by now.
        sqlite3_reset (s);
        benchmark::DoNotOptimize (o);
      }
      must (sqlite3_exec (db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    sqlite3_finalize (s);
    sqlite3_close (db);
    state.SetItemsProcessed (state.iterations () * rows);
  }
  BENCHMARK (BM_load_c_api)->Unit (benchmark::kMillisecond)->Iterations (3);

  void
  BM_load_hand (benchmark::State& state)
  {
    std::unique_ptr<vesk::sqlite::database> db (open_vesk (loaded_file ()));

    person_image image;
    // Two bindings are in play here: r takes the columns of the result into image, and p further
    // down supplies the id to look for.
    vesk::sqlite::bind r[5];
    bind_person (image, r);
    vesk::sqlite::binding rb (r, 5);

    // Declared outside the loop because the parameter entry holds its address: changing the
    // variable is all it takes to ask for the next row.
    long long id (0);
    vesk::sqlite::bind p[1] = {
      {&id, vesk::sqlite::bind::integer, nullptr, 0, nullptr, nullptr}};
    vesk::sqlite::binding pb (p, 1);

    for (auto _: state)
    {
      vesk::transaction t (db->begin ());
      vesk::sqlite::connection& c (static_cast<vesk::sqlite::connection&> (
        t.connection ()));
      vesk::sqlite::select_statement st (c, person_texts::find, true, false,
                                         &pb, rb);
      // Assigns the bound variable on purpose. A new id declared in this loop would hide it, and
      // the statement would go on looking for the old value.
      for (id = 1; id <= rows; ++id)
      {
        st.execute ();
        if (st.fetch () != vesk::sqlite::select_statement::success)
          state.SkipWithError ("row missing");
        // The row already sits in image, so the result can be released before the object is built
        // from it.
        st.free_result ();
        std::shared_ptr<person> o (std::make_shared<person> ());
        o->id = image.id;
        o->first.assign (image.first, image.first_size);
        o->last.assign (image.last, image.last_size);
        o->age = image.age;
        o->score = image.score;
        benchmark::DoNotOptimize (o);
      }
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * rows);
  }
  BENCHMARK (BM_load_hand)->Unit (benchmark::kMillisecond)->Iterations (3);

  void
  BM_load_mapping (benchmark::State& state)
  {
    std::unique_ptr<vesk::sqlite::database> db (open_vesk (loaded_file ()));

    for (auto _: state)
    {
      vesk::transaction t (db->begin ());
      for (long long id (1); id <= rows; ++id)
      {
        // Unlike update_patterns, this loop opens no session around its loads.
        std::shared_ptr<person> o (m::load<person> (*db, id));
        benchmark::DoNotOptimize (o);
      }
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * rows);
  }
  BENCHMARK (BM_load_mapping)->Unit (benchmark::kMillisecond)->Iterations (3);
}

namespace
{
  // Ten rows by a range of ids, through SQLite's C API prepared once, and
  // through m::query with the condition built once over reference
  // parameters, or built anew with values at every query: the layer
  // prepares the query's structure once and binds it at every run.
  const long long queries = 10000;

  // The lower bound is exclusive and the upper one inclusive, so binding lo and lo + 10 selects
  // exactly ten consecutive ids.
  const char query_text[] =
    "SELECT \"person\".\"id\", \"person\".\"first\", \"person\".\"last\", "
    "\"person\".\"age\", \"person\".\"score\" FROM \"person\" WHERE "
    "((\"person\".\"id\" > ?) AND (\"person\".\"id\" <= ?))";

  void
  BM_query_c_api (benchmark::State& state)
  {
    sqlite3* db (open_c_api (loaded_file ()));
    sqlite3_stmt* s (nullptr);
    must (sqlite3_prepare_v3 (db, query_text, -1, SQLITE_PREPARE_PERSISTENT,
                              &s, nullptr),
          db);

    for (auto _: state)
    {
      must (sqlite3_exec (db, "BEGIN", nullptr, nullptr, nullptr), db);
      for (long long q (0); q != queries; ++q)
      {
        // The remainder keeps the whole range inside the table. Query 9,998 gets lo = 99,980 and
        // reads the ids 99,981 to 99,990, and query 9,999 starts again at lo = 0. Hence a result
        // of any size but ten is an error.
        long long lo ((q * 10) % (rows - 10));
        sqlite3_bind_int64 (s, 1, lo);
        sqlite3_bind_int64 (s, 2, lo + 10);
        std::vector<std::shared_ptr<person>> r;
        while (sqlite3_step (s) == SQLITE_ROW)
        {
          r.push_back (std::make_shared<person> ());
          person& p (*r.back ());
          p.id = sqlite3_column_int64 (s, 0);
          p.first.assign (reinterpret_cast<const char*> (
                            sqlite3_column_text (s, 1)),
                          static_cast<std::size_t> (
                            sqlite3_column_bytes (s, 1)));
          p.last.assign (reinterpret_cast<const char*> (
                           sqlite3_column_text (s, 2)),
                         static_cast<std::size_t> (
                           sqlite3_column_bytes (s, 2)));
          p.age = sqlite3_column_int64 (s, 3);
          p.score = sqlite3_column_double (s, 4);
        }
        sqlite3_reset (s);
        if (r.size () != 10)
          state.SkipWithError ("rows missing");
        benchmark::DoNotOptimize (r);
      }
      must (sqlite3_exec (db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    sqlite3_finalize (s);
    sqlite3_close (db);
    state.SetItemsProcessed (state.iterations () * queries);
  }
  BENCHMARK (BM_query_c_api)->Unit (benchmark::kMillisecond)->Iterations (3);

  // Runs the queries through m::query; run (q, lo) runs the one of ids
  // lo + 1 to lo + 10.
  template <class F>
  void
  query_mapping (benchmark::State& state, F&& run)
  {
    // Opened before the loop and shared by all runs, so what run does, including any building of a
    // condition, is timed, but the opening is not.
    std::unique_ptr<vesk::sqlite::database> db (open_vesk (loaded_file ()));

    for (auto _: state)
    {
      vesk::transaction t (db->begin ());
      for (long long q (0); q != queries; ++q)
      {
        std::vector<std::shared_ptr<person>> r (
          run (*db, (q * 10) % (rows - 10)));
        if (r.size () != 10)
          state.SkipWithError ("rows missing");
        benchmark::DoNotOptimize (r);
      }
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * queries);
  }

  void
  BM_query_mapping (benchmark::State& state)
  {
    // The condition c refers to these two variables and does not hold their values, so they are
    // declared before it and outlive it.
    long long lo (0), hi (0);
    vesk::query_base c (m::q<&person::id> > vesk::ref (lo) &&
                        m::q<&person::id> <= vesk::ref (hi));
    query_mapping (state,
                   [&] (vesk::sqlite::database& db, long long from)
                   {
                     // Both bounds have to be set before the query runs, as it reads them through
                     // the references in c. With from = 20 it finds the ids 21 to 30.
                     lo = from;
                     hi = from + 10;
                     return m::query<person> (db, c);
                   });
  }
  BENCHMARK (BM_query_mapping)->Unit (benchmark::kMillisecond)->Iterations (3);

  void
  BM_query_mapping_values (benchmark::State& state)
  {
    query_mapping (state,
                   [] (vesk::sqlite::database& db, long long lo)
                   {
                     // Here the condition is built inside the timed call, 10,000 times per
                     // iteration, with the bounds as values; the difference from BM_query_mapping
                     // is the cost of that.
                     return m::query<person> (db, m::q<&person::id> > lo &&
                                                    m::q<&person::id> <=
                                                      lo + 10);
                   });
  }
  BENCHMARK (BM_query_mapping_values)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3);

  // Updates of one object of ten columns, each writing another subset of
  // them, all 1,023 in turn on one connection: through the default bound
  // (256) every update prepares its statement and releases the least
  // recently used one; with a bound that holds them all, each is prepared
  // once. One pattern alone is the floor.
  void
  update_patterns (benchmark::State& state, std::size_t limit,
                   unsigned patterns)
  {
    // The limit is not tied to this database object, so the old value is kept and put back at the
    // end; otherwise benchmarks that run later would inherit this one.
    std::size_t saved (m::statement_cache_limit ());
    m::statement_cache_limit (limit);
    std::unique_ptr<vesk::sqlite::database> db (
      open_vesk (dir ().file ("wide.db")));
    {
      vesk::transaction t (db->begin ());
      db->execute ("CREATE TABLE IF NOT EXISTS \"wide\" (\"id\" INTEGER "
                 "PRIMARY KEY, \"c0\" INTEGER, \"c1\" INTEGER, \"c2\" "
                 "INTEGER, \"c3\" INTEGER, \"c4\" INTEGER, \"c5\" INTEGER, "
                 "\"c6\" INTEGER, \"c7\" INTEGER, \"c8\" INTEGER, \"c9\" "
                 "INTEGER)");
      // The three update benchmarks share this file, and the library may call each function
      // several times to find an iteration count. Without the deletion, storing id 1 again would
      // violate the primary key.
      db->execute ("DELETE FROM \"wide\"");
      bench::wide w;
      w.id = 1;
      m::persist (*db, w);
      t.commit ();
    }

    // Index k of this array belongs to bit k of the pattern, so bit 0 stands for c0 and bit 9 for
    // c9.
    int bench::wide::*const cs[] = {
      &bench::wide::c0, &bench::wide::c1, &bench::wide::c2, &bench::wide::c3,
      &bench::wide::c4, &bench::wide::c5, &bench::wide::c6, &bench::wide::c7,
      &bench::wide::c8, &bench::wide::c9};
    // Grows with each update and across iterations, so a value assigned below differs from what
    // the column held before. An unchanged value would not count as a change, and the update would
    // use another statement than the pattern asks for.
    int v (0);
    for (auto _: state)
    {
      vesk::transaction t (db->begin ());
      vesk::session s;
      // Loaded inside the session, so that the updates can write just the changed columns. This
      // one load is timed together with the 1,023 updates.
      std::shared_ptr<bench::wide> w (m::load<bench::wide> (*db, 1));
      for (unsigned i (0); i != 1023; ++i)
      {
        // Runs from 1 to 1,023, so at least one column changes each time. For i = 4 the pattern is
        // 5, binary 101, which sets c0 and c2. If patterns is 1, each update sets c0 only, and the
        // number of updates stays the same.
        unsigned p (patterns == 1 ? 1 : i + 1);
        ++v;
        for (unsigned k (0); k != 10; ++k)
          if ((p & (1u << k)) != 0)
            (*w).*cs[k] = v;
        m::update (*db, w);
      }
      t.commit ();
    }
    m::statement_cache_limit (saved);
    state.SetItemsProcessed (state.iterations () * 1023);
  }

  // The patterns come round in a fixed order, so 1,022 others pass before one returns. With room
  // for 256, it has been dropped by then.
  void
  BM_update_storm (benchmark::State& state)
  {
    update_patterns (state, 256, 1023);
  }
  BENCHMARK (BM_update_storm)->Unit (benchmark::kMillisecond);

  // The bound of 2,048 leaves room for all 1,023 update statements and the few others used on the
  // connection.
  void
  BM_update_all_cached (benchmark::State& state)
  {
    update_patterns (state, 2048, 1023);
  }
  BENCHMARK (BM_update_all_cached)->Unit (benchmark::kMillisecond);

  void
  BM_update_one_pattern (benchmark::State& state)
  {
    update_patterns (state, 256, 1);
  }
  BENCHMARK (BM_update_one_pattern)->Unit (benchmark::kMillisecond);
}

// The strings repeat the function names given to BENCHMARK above, so renaming a benchmark means
// changing its entries here as well.
int
main (int argc, char** argv)
{
  return vesk_bench::run (
    argc, argv,
    {{"BM_persist_mapping", "BM_persist_hand", 1.05},
     {"BM_persist_mapping", "BM_persist_c_api", 1.10},
     {"BM_load_mapping", "BM_load_hand", 1.05},
     {"BM_load_mapping", "BM_load_c_api", 1.10},
     // What the backend's statement classes cost by themselves.
     {"BM_persist_hand", "BM_persist_c_api", 0},
     {"BM_load_hand", "BM_load_c_api", 0},
     {"BM_query_mapping", "BM_query_c_api", 1.10, vesk_bench::instructions},
     {"BM_query_mapping_values", "BM_query_c_api", 0},
     // An eviction at every update: a preparation and a finalisation more
     // than a cached statement's, whatever the number of patterns.
     {"BM_update_storm", "BM_update_all_cached", 0},
     {"BM_update_all_cached", "BM_update_one_pattern", 0}});
}
