// Persisting and loading 100,000 objects of five columns through the
// backend's generated-style statements, against the same prepared
// statements written directly on SQLite's C API (and, when it is built in,
// SOCI), each on a database file of its own, in one run.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <vesk/transaction.hpp>

#include <vesk/sqlite/connection-factory.hpp>
#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/statement.hpp>
#include <vesk/sqlite/transaction.hpp>

#include "support/ratio.hpp"

#include "../tests/support/temp-dir.hpp"
#include "bench-data.hpp"

namespace
{
  const char create_text[] =
    "CREATE TABLE IF NOT EXISTS person (id INTEGER PRIMARY KEY, first TEXT "
    "NOT NULL, last TEXT NOT NULL, age INTEGER NOT NULL, score REAL NOT NULL)";

  vesk_test::temp_dir&
  dir ()
  {
    static vesk_test::temp_dir d;
    return d;
  }

  void
  must (int e, sqlite3* db)
  {
    if (e != SQLITE_OK && e != SQLITE_DONE && e != SQLITE_ROW)
      throw std::runtime_error (db != nullptr ? sqlite3_errmsg (db)
                                              : sqlite3_errstr (e));
  }

}

namespace vesk_sqlite_bench
{
  const char* const connection_settings =
    "PRAGMA foreign_keys = ON; PRAGMA synchronous = OFF";

  const std::vector<person>&
  people ()
  {
    static std::vector<person> v;
    if (v.empty ())
    {
      v.reserve (rows);
      for (long long i (0); i != rows; ++i)
        v.push_back (person {i + 1, "first" + std::to_string (i % 1000),
                             "last-name-" + std::to_string (i), 20 + i % 60,
                             0.5 * static_cast<double> (i % 100)});
    }
    return v;
  }

  std::string
  fresh_file (const char* name)
  {
    std::string path (dir ().file (name));
    std::remove (path.c_str ());
    sqlite3* db (nullptr);
    must (sqlite3_open (path.c_str (), &db), db);
    must (sqlite3_exec (db, create_text, nullptr, nullptr, nullptr), db);
    sqlite3_close (db);
    return path;
  }

  const std::string&
  loaded_file ()
  {
    static std::string path;
    if (path.empty ())
    {
      path = fresh_file ("load.db");
      sqlite3* db (nullptr);
      must (sqlite3_open (path.c_str (), &db), db);
      sqlite3_stmt* s (nullptr);
      must (sqlite3_exec (db, "BEGIN", nullptr, nullptr, nullptr), db);
      must (sqlite3_prepare_v2 (db, "INSERT INTO person VALUES (?, ?, ?, ?, ?)",
                                -1, &s, nullptr), db);
      for (const person& p: people ())
      {
        sqlite3_bind_int64 (s, 1, p.id);
        sqlite3_bind_text (s, 2, p.first.c_str (), -1, SQLITE_STATIC);
        sqlite3_bind_text (s, 3, p.last.c_str (), -1, SQLITE_STATIC);
        sqlite3_bind_int64 (s, 4, p.age);
        sqlite3_bind_double (s, 5, p.score);
        must (sqlite3_step (s), db);
        sqlite3_reset (s);
      }
      sqlite3_finalize (s);
      must (sqlite3_exec (db, "COMMIT", nullptr, nullptr, nullptr), db);
      sqlite3_close (db);
    }
    return path;
  }

}

namespace
{
  using namespace vesk_sqlite_bench;

  // The image that generated code keeps for a person, and its conversions.
  struct person_image
  {
    long long id;
    char first[64];
    std::size_t first_size;
    char last[64];
    std::size_t last_size;
    long long age;
    double score;
  };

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

  inline void
  from_image (const person_image& i, person& p)
  {
    p.id = i.id;
    p.first.assign (i.first, i.first_size);
    p.last.assign (i.last, i.last_size);
    p.age = i.age;
    p.score = i.score;
  }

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

  void
  empty_table (sqlite3* db, benchmark::State& state)
  {
    state.PauseTiming ();
    must (sqlite3_exec (db, "DELETE FROM person", nullptr, nullptr, nullptr),
          db);
    state.ResumeTiming ();
  }

  // Persist.
  //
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

  void
  BM_persist_c_api (benchmark::State& state)
  {
    sqlite3* db (open_c_api (fresh_file ("persist-c.db")));

    sqlite3_stmt* s (nullptr);
    must (sqlite3_prepare_v3 (db,
                              "INSERT INTO \"person\" (\"id\", \"first\", "
                              "\"last\", \"age\", \"score\") VALUES (?, ?, ?, "
                              "?, ?)",
                              -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr),
          db);
    sqlite3_stmt* begin (nullptr);
    sqlite3_stmt* commit (nullptr);
    must (sqlite3_prepare_v2 (db, "BEGIN", -1, &begin, nullptr), db);
    must (sqlite3_prepare_v2 (db, "COMMIT", -1, &commit, nullptr), db);

    const std::vector<person>& ps (people ());
    for (auto _: state)
    {
      empty_table (db, state);

      must (sqlite3_step (begin), db);
      sqlite3_reset (begin);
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
      must (sqlite3_step (commit), db);
      sqlite3_reset (commit);
    }

    sqlite3_finalize (s);
    sqlite3_finalize (begin);
    sqlite3_finalize (commit);
    sqlite3_close (db);
    state.SetItemsProcessed (state.iterations () * rows);
  }
  BENCHMARK (BM_persist_c_api)->Unit (benchmark::kMillisecond)->Iterations (3);

  void
  BM_persist_vesk (benchmark::State& state)
  {
    vesk::sqlite::database db (fresh_file ("persist-vesk.db"),
                               SQLITE_OPEN_READWRITE, true, "", settings ());
    vesk::details::shared_ptr<vesk::sqlite::connection> c (db.connection ());

    person_image image;
    vesk::sqlite::bind b[5];
    bind_person (image, b);
    vesk::sqlite::binding pb (b, 5);
    vesk::sqlite::insert_statement st (*c, generated_insert, true, pb);

    const std::vector<person>& ps (people ());
    for (auto _: state)
    {
      empty_table (c->handle (), state);

      vesk::transaction t (c->begin ());
      for (const person& p: ps)
      {
        to_image (p, image);
        if (!st.execute ())
          state.SkipWithError ("duplicate id");
      }
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * rows);
  }
  BENCHMARK (BM_persist_vesk)->Unit (benchmark::kMillisecond)->Iterations (3);

  // Load by id.
  //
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

    person p;
    for (auto _: state)
    {
      must (sqlite3_exec (db, "BEGIN", nullptr, nullptr, nullptr), db);
      for (long long id (1); id <= rows; ++id)
      {
        sqlite3_bind_int64 (s, 1, id);
        if (sqlite3_step (s) != SQLITE_ROW)
          state.SkipWithError ("row missing");
        p.id = sqlite3_column_int64 (s, 0);
        p.first.assign (reinterpret_cast<const char*> (
                          sqlite3_column_text (s, 1)),
                        static_cast<std::size_t> (sqlite3_column_bytes (s, 1)));
        p.last.assign (reinterpret_cast<const char*> (
                         sqlite3_column_text (s, 2)),
                       static_cast<std::size_t> (sqlite3_column_bytes (s, 2)));
        p.age = sqlite3_column_int64 (s, 3);
        p.score = sqlite3_column_double (s, 4);
        sqlite3_reset (s);
        benchmark::DoNotOptimize (p);
      }
      must (sqlite3_exec (db, "COMMIT", nullptr, nullptr, nullptr), db);
    }

    sqlite3_finalize (s);
    sqlite3_close (db);
    state.SetItemsProcessed (state.iterations () * rows);
  }
  BENCHMARK (BM_load_c_api)->Unit (benchmark::kMillisecond)->Iterations (3);

  void
  BM_load_vesk (benchmark::State& state)
  {
    vesk::sqlite::database db (loaded_file (), SQLITE_OPEN_READWRITE, true, "",
                               settings ());
    vesk::details::shared_ptr<vesk::sqlite::connection> c (db.connection ());

    person_image image;
    vesk::sqlite::bind r[5];
    bind_person (image, r);
    vesk::sqlite::binding rb (r, 5);

    long long id (0);
    vesk::sqlite::bind p[1] = {vesk::sqlite::bind_value (id)};
    vesk::sqlite::binding pb (p, 1);

    vesk::sqlite::select_statement st (*c, generated_select, true, false, &pb,
                                       rb);

    person obj;
    for (auto _: state)
    {
      vesk::transaction t (c->begin ());
      for (id = 1; id <= rows; ++id)
      {
        st.execute ();
        if (st.fetch () != vesk::sqlite::select_statement::success)
          state.SkipWithError ("row missing");
        st.free_result ();
        from_image (image, obj);
        benchmark::DoNotOptimize (obj);
      }
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * rows);
  }
  BENCHMARK (BM_load_vesk)->Unit (benchmark::kMillisecond)->Iterations (3);

}

int
main (int argc, char** argv)
{
  // Several repetitions in random order, so that the shared machine's
  // load falls on every benchmark alike; the ratios use the median of
  // each and, beside it, the fastest repetition (the least disturbed).
  std::vector<char*> args (argv, argv + argc);
  std::string repetitions ("--benchmark_repetitions=11");
  std::string interleave ("--benchmark_enable_random_interleaving=true");
  args.insert (args.begin () + 1, &interleave[0]);
  args.insert (args.begin () + 1, &repetitions[0]);
  int n (static_cast<int> (args.size ()));

  return vesk_bench::run (
    n, args.data (),
    {{"BM_persist_vesk", "BM_persist_c_api", 1.10},
     {"BM_load_vesk", "BM_load_c_api", 1.10},
     {"BM_persist_vesk", "BM_persist_soci", 1.0},
     {"BM_load_vesk", "BM_load_soci", 1.0},
     {"BM_persist_soci", "BM_persist_c_api", 0},
     {"BM_load_soci", "BM_load_c_api", 0}});
}
