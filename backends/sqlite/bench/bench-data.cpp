/*
 * Generates the person rows and the SQLite files that the benchmarks run on, using the C API
 * alone. fresh_file creates the empty table, filled_file adds the rows of people in one
 * transaction, and loaded_file keeps one filled file per size for reuse. The rows and the loaded
 * files' paths are cached in function statics, so the references handed out stay valid while the
 * benchmarks run.
 */
#include "bench-data.hpp"

#include <cstdio>
#include <map>
#include <stdexcept>

#include <sqlite3.h>

#include "../tests/support/temp-dir.hpp"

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

  // Throws for any code but success, a finished statement or a row, so it can wrap sqlite3_step
  // too. Without a handle the message comes from the code alone.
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
  people (std::size_t n)
  {
    static std::map<std::size_t, std::vector<person>> m;
    // A map does not move its elements, so earlier references survive the addition of another
    // size.
    std::vector<person>& v (m[n]);
    if (v.empty ())
    {
      v.reserve (n);
      // The values follow from the index alone, so each run sees the same data: i = 1234 gives id
      // 1235, "first234", "last-name-1234", age 54 and score 17.
      for (long long i (0); i != static_cast<long long> (n); ++i)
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
    // Removes what an earlier call left under this name; otherwise IF NOT EXISTS would keep the
    // old table with its rows.
    std::remove (path.c_str ());
    sqlite3* db (nullptr);
    must (sqlite3_open (path.c_str (), &db), db);
    must (sqlite3_exec (db, create_text, nullptr, nullptr, nullptr), db);
    sqlite3_close (db);
    return path;
  }

  const std::string&
  loaded_file (std::size_t n)
  {
    static std::map<std::size_t, std::string> m;
    std::string& path (m[n]);
    if (path.empty ())
      path = filled_file (("load-" + std::to_string (n) + ".db").c_str (), n);
    return path;
  }

  std::string
  filled_file (const char* name, std::size_t n)
  {
    std::string path (fresh_file (name));
    {
      sqlite3* db (nullptr);
      must (sqlite3_open (path.c_str (), &db), db);
      sqlite3_stmt* s (nullptr);
      must (sqlite3_exec (db, "BEGIN", nullptr, nullptr, nullptr), db);
      must (sqlite3_prepare_v2 (db, "INSERT INTO person VALUES (?, ?, ?, ?, ?)",
                                -1, &s, nullptr), db);
      for (const person& p: people (n))
      {
        sqlite3_bind_int64 (s, 1, p.id);
        // SQLITE_STATIC makes SQLite use the string in place, which works because the rows belong
        // to the cache of people.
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
