// The data and the server shared by the benchmarks of the PostgreSQL
// backend, of raw libpq and of the peers (libpqxx, SOCI), which each keep
// their own headers in a translation unit of their own.
#ifndef VESK_PGSQL_BENCH_DATA_HPP
#define VESK_PGSQL_BENCH_DATA_HPP

#include <cstddef>
#include <string>
#include <vector>

namespace vesk_pgsql_bench
{
  // The application's persistent object: five columns.
  struct person
  {
    long long id;
    std::string first;
    std::string last;
    long long age;
    double score;
  };

  // The number of persons (VESK_PGSQL_BENCH_ROWS, 100000 by default).
  std::size_t
  rows ();

  // rows () persons with ids 1 to rows ().
  const std::vector<person>&
  people ();

  // The server's connection string: VESK_PGSQL_CONNINFO, or a server of
  // the run's own.
  const std::string&
  conninfo ();

  // The table bench_person, empty, or with fill holding every person.
  void
  reset (bool fill = false);
}

#endif // VESK_PGSQL_BENCH_DATA_HPP
