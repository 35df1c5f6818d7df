// The data and files shared by the benchmarks of the SQLite backend and of
// SOCI (whose headers must not meet SQLite's own: they declare its C API
// inside a namespace of their own).
#ifndef VESK_SQLITE_BENCH_DATA_HPP
#define VESK_SQLITE_BENCH_DATA_HPP

#include <cstddef>
#include <string>
#include <vector>

namespace vesk_sqlite_bench
{
  // The size of the persist and load benchmarks that always run.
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

  // n persons with ids 1 to n (rows by default), made once per size.
  const std::vector<person>&
  people (std::size_t n = rows);

  // A new file of the given name holding an empty person table.
  std::string
  fresh_file (const char* name);

  // A file holding every person of people (n), made once per size.
  const std::string&
  loaded_file (std::size_t n = rows);

  // A new file of the given name holding every person of people (n).
  std::string
  filled_file (const char* name, std::size_t n);

  // The settings every connection of the benchmarks runs first, whatever
  // its interface: the backend's own (foreign keys on) and no disk flush at
  // commit, whose time on a shared machine varies far more than the
  // per-row costs being compared.
  extern const char* const connection_settings;
}

#endif // VESK_SQLITE_BENCH_DATA_HPP
