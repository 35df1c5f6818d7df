// Each processor against the floor that any of them must pay: copying its
// statement and turning the line feeds into spaces (floor_of/<processor>,
// on the same text). The ratios go through the ratio reporter with the
// other benchmarks' (bench/support/ratio.hpp). The goals are on time:
// the floor's library search and copy run many bytes per instruction, the
// processors' scans of short lines fewer, so the instruction ratios that
// scripts/bench-report.sh --instructions shows are about twice the timed
// ones.
//
//   statement-processing_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <vesk/statement.hpp>

#include "support/ratio.hpp"

namespace
{
  using vesk::statement;

  // A bind record as a backend keeps one: the data pointer among others.
  struct record
  {
    const void* data;
    std::size_t size;
    int type;
  };

  std::vector<record>
  make_entries (std::size_t n, std::initializer_list<std::size_t> absent)
  {
    static const int value (0);
    std::vector<record> r (n, record {&value, sizeof (value), 0});
    for (std::size_t i: absent)
      r[i].data = nullptr;
    return r;
  }

  const char select_text[] =
    "SELECT\n"
    "[t].[a],\n"
    "[u].[b],\n"
    "[v].[c]\n"
    "FROM [t]\n"
    "LEFT JOIN [u] AS [u] ON [u].[id]=[t].[u]\n"
    "LEFT JOIN [v] AS [v] ON [v].[id]=[t].[v]\n"
    "WHERE [t].[id]=?";

  const char insert_text[] =
    "INSERT INTO \"person\"\n"
    "(\"first_name\",\n"
    "\"last_name\",\n"
    "\"email\",\n"
    "\"age\",\n"
    "\"height\",\n"
    "\"city\",\n"
    "\"country\",\n"
    "\"created\",\n"
    "\"updated\",\n"
    "\"version\")\n"
    "VALUES\n"
    "(?,\n?,\n?,\n?,\n?,\n?,\n?,\n?,\n?,\n?)\n"
    "RETURNING \"id\"";

  const char update_text[] =
    "UPDATE \"person\"\n"
    "SET\n"
    "\"first_name\"=?,\n"
    "\"last_name\"=?,\n"
    "\"email\"=?,\n"
    "\"age\"=?,\n"
    "\"height\"=?,\n"
    "\"city\"=?,\n"
    "\"country\"=?,\n"
    "\"created\"=?,\n"
    "\"updated\"=?,\n"
    "\"version\"=\"version\"+1\n"
    "WHERE \"id\"=?";

  // The floor: one copy, then a library search from one line feed to the
  // next. About twice as fast as a loop over every character, and as fast
  // as the processors' own flattening.
  void
  flatten (const char* text, std::string& out)
  {
    std::size_t n (std::strlen (text));
    out.assign (text, n);

    char* b (&out[0]);
    char* e (b + n);
    while (char* lf = static_cast<char*> (std::memchr (b, '\n', e - b)))
    {
      *lf = ' ';
      b = lf + 1;
    }
  }

  // Times a batch of calls per iteration, so that the loop's own cost is
  // small beside what it measures.
  template <typename F>
  void
  measure (benchmark::State& state, F call)
  {
    const int batch (16);
    for (auto _: state)
      for (int i (0); i != batch; ++i)
      {
        call ();
        benchmark::ClobberMemory ();
      }
  }

  // The floor of a processor's case: flattening the same text.
  void
  floor_of (benchmark::State& state, const char* text)
  {
    std::string r;
    measure (state, [&] {flatten (text, r);});
  }

  // A processor producing something else than intended would make its
  // figures meaningless.
  void
  expect (const std::string& r, const char* expected)
  {
    if (r != expected)
    {
      std::cerr << "unexpected result: " << r << std::endl;
      std::abort ();
    }
  }

  void
  select_process (benchmark::State& state)
  {
    std::vector<record> e (make_entries (3, {1}));
    std::string r;
    auto call = [&]
    {
      statement::process_select (r, select_text, &e[0].data, e.size (),
                                 sizeof (record), '[', ']', true, true);
    };
    call ();
    expect (r, "SELECT [t].[a], [v].[c] FROM [t] "
               "LEFT JOIN [v] AS [v] ON [v].[id]=[t].[v] WHERE [t].[id]=?");
    measure (state, call);
  }

  void
  insert_process (benchmark::State& state)
  {
    std::vector<record> e (make_entries (10, {3, 7}));
    std::string r;
    auto call = [&]
    {
      statement::process_insert (r, insert_text, &e[0].data, e.size (),
                                 sizeof (record), '?', '\0');
    };
    call ();
    expect (r, "INSERT INTO \"person\" (\"first_name\", \"last_name\", "
               "\"email\", \"height\", \"city\", \"country\", \"updated\", "
               "\"version\") VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
               "RETURNING \"id\"");
    measure (state, call);
  }

  void
  update_process (benchmark::State& state)
  {
    std::vector<record> e (make_entries (10, {3, 7}));
    std::string r;
    auto call = [&]
    {
      statement::process_update (r, update_text, &e[0].data, e.size (),
                                 sizeof (record), '?', '\0');
    };
    call ();
    expect (r, "UPDATE \"person\" SET \"first_name\"=?, \"last_name\"=?, "
               "\"email\"=?, \"height\"=?, \"city\"=?, \"country\"=?, "
               "\"updated\"=?, \"version\"=\"version\"+1 WHERE \"id\"=?");
    measure (state, call);
  }
  // The library's own flattening (every entry present), against the same
  // floor: shows how far the floor written here is from the library's.
  void
  select_flattened (benchmark::State& state)
  {
    std::vector<record> e (make_entries (3, {}));
    std::string r;
    auto call = [&]
    {
      statement::process_select (r, select_text, &e[0].data, e.size (),
                                 sizeof (record), '[', ']', false, true);
    };
    measure (state, call);
  }
}

BENCHMARK (select_process);
BENCHMARK_CAPTURE (floor_of, select, select_text);
BENCHMARK (select_flattened);
BENCHMARK (insert_process);
BENCHMARK_CAPTURE (floor_of, insert, insert_text);
BENCHMARK (update_process);
BENCHMARK_CAPTURE (floor_of, update, update_text);

int
main (int argc, char** argv)
{
  return vesk_bench::run (
    argc, argv,
    {{"select_process", "floor_of/select", 2.5},
     {"select_flattened", "floor_of/select", 0},
     {"insert_process", "floor_of/insert", 3.0},
     {"update_process", "floor_of/update", 3.0}});
}
