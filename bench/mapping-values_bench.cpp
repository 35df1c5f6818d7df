// Persisting and loading objects of a class of one value-type column (an
// instant, a date, a UUID, a decimal, a JSON document) through the mapping
// layer on SQLite, against the same work on SQLite's C API binding the
// same stored forms (integer microseconds and days, a 16-byte blob, the
// canonical texts), each on a database file of its own, in one run.
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <vesk/mapping.hpp>
#include <vesk/transaction.hpp>
#include <vesk/types.hpp>

#include <vesk/sqlite/connection-factory.hpp>
#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/mapping.hpp>

#include "support/ratio.hpp"
#include "support/temp-dir.hpp"
#include "support/value-rows.hpp"

namespace bench
{
  using namespace vesk_bench;

  // What differs per value type on the C API: its binding and reading.
  template <class V>
  struct kind;

  // A plain integer and text, for the layer's own cost on such a class.
  template <>
  struct kind<long long>
  {
    // SQLite counts parameters from 1 and result columns from 0, so the same value column is n = 2
    // in the INSERT and n = 1 in the SELECT of the benchmarks below.
    static void
    bind (sqlite3_stmt* s, int n, long long v) {sqlite3_bind_int64 (s, n, v);}

    static void
    read (sqlite3_stmt* s, int n, long long& v)
    {
      v = sqlite3_column_int64 (s, n);
    }
  };

  template <>
  struct kind<std::string>
  {
    static void
    bind (sqlite3_stmt* s, int n, const std::string& v)
    {
      // SQLITE_STATIC tells SQLite not to copy the text, so the string must stay unchanged until
      // the statement has been stepped. The rows outlive the loop that binds them, and the
      // baseline is spared a copy.
      sqlite3_bind_text (s, n, v.data (), static_cast<int> (v.size ()),
                         SQLITE_STATIC);
    }

    static void
    read (sqlite3_stmt* s, int n, std::string& v)
    {
      // Takes the length from SQLite instead of looking for a closing zero, so a text with a zero
      // byte inside comes back whole.
      v.assign (reinterpret_cast<const char*> (sqlite3_column_text (s, n)),
                static_cast<std::size_t> (sqlite3_column_bytes (s, n)));
    }
  };

  template <>
  struct kind<instant>
  {
    static void
    bind (sqlite3_stmt* s, int n, const instant& v)
    {
      // floor rounds towards the past on both sides of the epoch: with a clock finer than
      // microseconds, -1500 ns becomes -2, where a plain duration_cast would give -1.
      sqlite3_bind_int64 (s, n, std::chrono::floor<std::chrono::microseconds> (
                                  v.time_since_epoch ()).count ());
    }

    static void
    read (sqlite3_stmt* s, int n, instant& v)
    {
      v = instant (std::chrono::microseconds (sqlite3_column_int64 (s, n)));
    }
  };

  template <>
  struct kind<vesk::date>
  {
    static void
    bind (sqlite3_stmt* s, int n, const vesk::date& v)
    {
      sqlite3_bind_int64 (s, n, v.days ());
    }

    static void
    read (sqlite3_stmt* s, int n, vesk::date& v)
    {
      // The column is read as 64 bits and narrowed to the 32-bit day count that the date is built
      // from.
      v = vesk::date (static_cast<std::int32_t> (sqlite3_column_int64 (s, n)));
    }
  };

  template <>
  struct kind<vesk::uuid>
  {
    static void
    bind (sqlite3_stmt* s, int n, const vesk::uuid& v)
    {
      // Bound as 16 raw bytes and not as text, without a copy; the bytes must stay in place until
      // the step is done.
      sqlite3_bind_blob (s, n, v.bytes ().data (), 16, SQLITE_STATIC);
    }

    static void
    read (sqlite3_stmt* s, int n, vesk::uuid& v)
    {
      vesk::uuid::bytes_type b {};
      // A blob of another length is not copied, which would read past its end or leave out bytes;
      // the result then keeps the zeros b was filled with.
      if (sqlite3_column_bytes (s, n) == 16)
        std::memcpy (b.data (), sqlite3_column_blob (s, n), 16);
      v = vesk::uuid (b);
    }
  };

  template <>
  struct kind<vesk::decimal>
  {
    static void
    bind (sqlite3_stmt* s, int n, const vesk::decimal& v)
    {
      sqlite3_bind_text (s, n, v.str ().data (),
                         static_cast<int> (v.str ().size ()), SQLITE_STATIC);
    }

    static void
    read (sqlite3_stmt* s, int n, vesk::decimal& v)
    {
      // Builds the decimal from its text, so the load time of this type includes that work. The
      // view points into SQLite's own memory, which holds until the statement is stepped or reset.
      v = vesk::decimal (std::string_view (
        reinterpret_cast<const char*> (sqlite3_column_text (s, n)),
        static_cast<std::size_t> (sqlite3_column_bytes (s, n))));
    }
  };

  template <>
  struct kind<vesk::json>
  {
    static void
    bind (sqlite3_stmt* s, int n, const vesk::json& v)
    {
      sqlite3_bind_text (s, n, v.text.data (),
                         static_cast<int> (v.text.size ()), SQLITE_STATIC);
    }

    static void
    read (sqlite3_stmt* s, int n, vesk::json& v)
    {
      // The document is taken over as text and not parsed, so this side times a copy and no JSON
      // work.
      v.text.assign (
        reinterpret_cast<const char*> (sqlite3_column_text (s, n)),
        static_cast<std::size_t> (sqlite3_column_bytes (s, n)));
    }
  };

}

namespace
{
  using namespace bench;
  namespace m = vesk::mapping;

  const long long rows = 20000;

  // One string for both sides, so that the two connections do not differ in their settings.
  const char* const connection_settings =
    "PRAGMA foreign_keys = ON; PRAGMA synchronous = OFF";

  // Throws on an error code. A step that works returns SQLITE_ROW or SQLITE_DONE rather than
  // SQLITE_OK, so all three pass. Without a handle the message is taken from the code itself.
  void
  must (int e, sqlite3* db)
  {
    if (e != SQLITE_OK && e != SQLITE_DONE && e != SQLITE_ROW)
      throw std::runtime_error (db != nullptr ? sqlite3_errmsg (db)
                                              : sqlite3_errstr (e));
  }

  // The directory is made on the first call and shared by the benchmarks; the name passed in has
  // to tell their files apart.
  std::string
  file (const std::string& name)
  {
    static vesk_bench::temp_dir d ("vesk-mapping-values-bench");
    return d.file (name + ".db");
  }

  // Takes the column type from the mapping layer, so both sides store into the same kind of
  // column. IF NOT EXISTS is needed because the file for the loads is opened several times with
  // this same text.
  template <class V>
  std::string
  create_text ()
  {
    return std::string ("CREATE TABLE IF NOT EXISTS \"") + sample<V>::table +
           "\" (\"id\" INTEGER PRIMARY KEY, \"value\" " +
           vesk::sqlite::mapping_value<V>::sql_type + " NOT NULL)";
  }

  // Returns a plain handle which the caller has to close.
  sqlite3*
  open_c_api (const std::string& path, const std::string& create)
  {
    sqlite3* db (nullptr);
    must (sqlite3_open (path.c_str (), &db), db);
    must (sqlite3_exec (db, connection_settings, nullptr, nullptr, nullptr),
          db);
    must (sqlite3_exec (db, create.c_str (), nullptr, nullptr, nullptr), db);
    return db;
  }

  std::unique_ptr<vesk::sqlite::database>
  open_vesk (const std::string& path, const std::string& create)
  {
    // Opens the file once through the C API to create it and its table, and closes it again. The
    // layer can then open it without SQLITE_OPEN_CREATE.
    sqlite3_close (open_c_api (path, create));
    return std::unique_ptr<vesk::sqlite::database> (
      new vesk::sqlite::database (
        path, SQLITE_OPEN_READWRITE, true, "",
        vesk::sqlite::single_connection_factory::maker (
          [] (vesk::sqlite::connection& c)
          {
            c.execute (connection_settings);
          })));
  }

  template <class V>
  void
  BM_persist_c_api (benchmark::State& state)
  {
    std::string table (sample<V>::table);
    sqlite3* db (open_c_api (file (table + "-persist-c"), create_text<V> ()));
    sqlite3_stmt* s (nullptr);
    // Prepared once, before the timing; the flag tells SQLite that the statement will be kept and
    // used many times.
    must (sqlite3_prepare_v3 (db,
                              ("INSERT INTO \"" + table +
                               "\" (\"id\", \"value\") VALUES (?, ?)")
                                .c_str (),
                              -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr),
          db);
    std::vector<value_row<V>> os (value_rows<V> (static_cast<std::size_t> (rows)));
    std::string wipe ("DELETE FROM \"" + table + "\"");
    for (auto _: state)
    {
      state.PauseTiming ();
      // Empties the table outside the timing, since the same ids are inserted in each iteration
      // and would otherwise break the primary key.
      must (sqlite3_exec (db, wipe.c_str (), nullptr, nullptr, nullptr), db);
      state.ResumeTiming ();

      // One transaction for the 20,000 rows. Without it SQLite would commit after each INSERT, and
      // the commits would outweigh the binding that is to be measured.
      must (sqlite3_exec (db, "BEGIN", nullptr, nullptr, nullptr), db);
      for (const value_row<V>& o: os)
      {
        sqlite3_bind_int64 (s, 1, o.id);
        kind<V>::bind (s, 2, o.value);
        must (sqlite3_step (s), db);
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        sqlite3_reset (s);
      }
      must (sqlite3_exec (db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    // The statement goes first: sqlite3_close does not close a connection that still has
    // unfinalized statements.
    sqlite3_finalize (s);
    sqlite3_close (db);
    state.SetItemsProcessed (state.iterations () * rows);
  }

  template <class V>
  void
  BM_persist_mapping (benchmark::State& state)
  {
    std::string table (sample<V>::table);
    std::unique_ptr<vesk::sqlite::database> db (
      open_vesk (file (table + "-persist-mapping"), create_text<V> ()));
    std::vector<value_row<V>> os (value_rows<V> (static_cast<std::size_t> (rows)));
    std::string wipe ("DELETE FROM \"" + table + "\"");
    for (auto _: state)
    {
      state.PauseTiming ();
      {
        // The block ends the wiping transaction before the timed one begins on the same database.
        vesk::transaction t (db->begin ());
        db->execute (wipe);
        t.commit ();
      }
      state.ResumeTiming ();

      // Begin and commit are timed here as they are in BM_persist_c_api.
      vesk::transaction t (db->begin ());
      for (value_row<V>& o: os)
        m::persist (*db, o);
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * rows);
  }

  // The file of the loads, filled once.
  template <class V>
  std::string
  loaded ()
  {
    // Each value type has its own static, filled by whichever load benchmark calls first and
    // reused by the other, so both read the same file. The database is closed when the lambda
    // returns, before the path is handed out. The callers do this before their loops, outside the
    // timing.
    static std::string path ([] {
      std::string p (file (std::string (sample<V>::table) + "-load"));
      std::unique_ptr<vesk::sqlite::database> db (
        open_vesk (p, create_text<V> ()));
      std::vector<value_row<V>> os (value_rows<V> (static_cast<std::size_t> (rows)));
      vesk::transaction t (db->begin ());
      for (value_row<V>& o: os)
        m::persist (*db, o);
      t.commit ();
      return p;
    } ());
    return path;
  }

  template <class V>
  void
  BM_load_c_api (benchmark::State& state)
  {
    std::string table (sample<V>::table);
    sqlite3* db (open_c_api (loaded<V> (), create_text<V> ()));
    sqlite3_stmt* s (nullptr);
    must (sqlite3_prepare_v3 (db,
                              ("SELECT \"id\", \"value\" FROM \"" + table +
                               "\" WHERE \"id\"=?")
                                .c_str (),
                              -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr),
          db);
    for (auto _: state)
    {
      must (sqlite3_exec (db, "BEGIN", nullptr, nullptr, nullptr), db);
      // Reads row by row through the primary key, one statement run per object, to do the same
      // work as m::load with an id. It relies on the ids running from 1 to rows.
      for (long long id (1); id <= rows; ++id)
      {
        sqlite3_bind_int64 (s, 1, id);
        must (sqlite3_step (s), db);
        // Makes a new shared object per row because m::load returns one too; the cost of the
        // allocation is then on both sides.
        std::shared_ptr<value_row<V>> o (std::make_shared<value_row<V>> ());
        o->id = sqlite3_column_int64 (s, 0);
        kind<V>::read (s, 1, o->value);
        benchmark::DoNotOptimize (o);
        // Comes after the value has been read, since a reset ends the life of the text and blob
        // pointers that SQLite handed out.
        sqlite3_reset (s);
      }
      must (sqlite3_exec (db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    sqlite3_finalize (s);
    sqlite3_close (db);
    state.SetItemsProcessed (state.iterations () * rows);
  }

  template <class V>
  void
  BM_load_mapping (benchmark::State& state)
  {
    // Opens the file that BM_load_c_api reads as well, so the rows and their layout are the same
    // for both.
    std::unique_ptr<vesk::sqlite::database> db (
      open_vesk (loaded<V> (), create_text<V> ()));
    for (auto _: state)
    {
      vesk::transaction t (db->begin ());
      for (long long id (1); id <= rows; ++id)
      {
        std::shared_ptr<value_row<V>> o (m::load<value_row<V>> (*db, id));
        benchmark::DoNotOptimize (o);
      }
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * rows);
  }

// Registers the four benchmarks of a value type. The name must be a string literal, as it is
// joined to the prefix at compile time: "integer" gives BM_persist_c_api_integer. Three fixed
// iterations of 20,000 rows keep the library from searching for a count of its own. The last line
// has no semicolon, which the use supplies.
#define VESK_VALUE_BENCH(name, type)                                          \
  BENCHMARK_TEMPLATE (BM_persist_c_api, type)                                 \
    ->Name ("BM_persist_c_api_" name)                                         \
    ->Unit (benchmark::kMillisecond)                                          \
    ->Iterations (3);                                                         \
  BENCHMARK_TEMPLATE (BM_persist_mapping, type)                               \
    ->Name ("BM_persist_mapping_" name)                                       \
    ->Unit (benchmark::kMillisecond)                                          \
    ->Iterations (3);                                                         \
  BENCHMARK_TEMPLATE (BM_load_c_api, type)                                    \
    ->Name ("BM_load_c_api_" name)                                            \
    ->Unit (benchmark::kMillisecond)                                          \
    ->Iterations (3);                                                         \
  BENCHMARK_TEMPLATE (BM_load_mapping, type)                                  \
    ->Name ("BM_load_mapping_" name)                                          \
    ->Unit (benchmark::kMillisecond)                                          \
    ->Iterations (3)

  // A type listed here needs a kind for the C API side, a sample with its table name and a
  // mapping_value for the column type.
  VESK_VALUE_BENCH ("integer", long long);
  VESK_VALUE_BENCH ("text", std::string);
  VESK_VALUE_BENCH ("instant", instant);
  VESK_VALUE_BENCH ("date", vesk::date);
  VESK_VALUE_BENCH ("uuid", vesk::uuid);
  VESK_VALUE_BENCH ("decimal", vesk::decimal);
  VESK_VALUE_BENCH ("json", vesk::json);
}

int
main (int argc, char** argv)
{
  // The names must be those given to VESK_VALUE_BENCH, so a new value type is added in both
  // places. The goal of 1.10 lets the mapping take a tenth longer than the C API: 22 ms where that
  // needs 20 ms.
  return vesk_bench::run (
    argc, argv,
    vesk_bench::value_ratios<vesk_bench::ratio> (
      {"integer", "text", "instant", "date", "uuid", "decimal", "json"},
      "mapping", "c_api", 1.10));
}
