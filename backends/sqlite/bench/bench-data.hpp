// The data and files shared by the benchmarks of the SQLite backend and of
// SOCI (whose headers must not meet SQLite's own: they declare its C API
// inside a namespace of their own).
#ifndef VESK_SQLITE_BENCH_DATA_HPP
#define VESK_SQLITE_BENCH_DATA_HPP

#include <string>
#include <vector>

namespace vesk_sqlite_bench
{
  const long long rows = 100000;

  // The application's persistent object: five columns.
  struct person
  {
    long long id;
    std::string first;
    std::string last;
    long long age;
    double score;
  };

  // rows persons with ids 1 to rows.
  const std::vector<person>&
  people ();

  // A new file of the given name holding an empty person table.
  std::string
  fresh_file (const char* name);

  // A file holding every person of people (), made once.
  const std::string&
  loaded_file ();

  // The settings every connection of the benchmarks runs first, whatever
  // its interface: the backend's own (foreign keys on) and no disk flush at
  // commit, whose time on a shared machine varies far more than the
  // per-row costs being compared.
  extern const char* const connection_settings;
}

#endif // VESK_SQLITE_BENCH_DATA_HPP
