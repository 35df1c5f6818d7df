// Each processor against the floor that any of them must pay: copying its
// statement and turning the line feeds into spaces. Every benchmark reports
// x_flatten, the processor's time per call divided by that of the floor on
// the same text, both measured in turn within the same run (from the
// fastest batches; x_flatten_mean from all of them). The goal is at most 3.
//
//   statement-processing_bench --benchmark_min_time=0.3
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <vesk/statement.hpp>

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

  // Times batches of floor calls and of processor calls in turn, so that
  // both see the same machine, and reports the time per call of each and
  // their ratio. The machine is shared: the figures are those of the
  // fastest batch of each kind, which the load slowed least; the ratio of
  // the mean times is reported too, as x_flatten_mean.
  template <typename F>
  void
  measure (benchmark::State& state, const char* text, F process)
  {
    typedef std::chrono::steady_clock clock;
    typedef std::chrono::duration<double, std::nano> nanoseconds;
    const int batch (16);

    std::string floor_result;
    nanoseconds floor_total (0), process_total (0);
    nanoseconds floor_best (1e30), process_best (1e30);

    for (auto _: state)
    {
      clock::time_point t0 (clock::now ());
      for (int i (0); i != batch; ++i)
      {
        flatten (text, floor_result);
        benchmark::ClobberMemory ();
      }

      clock::time_point t1 (clock::now ());
      for (int i (0); i != batch; ++i)
      {
        process ();
        benchmark::ClobberMemory ();
      }

      clock::time_point t2 (clock::now ());

      nanoseconds f (t1 - t0), p (t2 - t1);
      floor_total += f;
      process_total += p;
      floor_best = f < floor_best ? f : floor_best;
      process_best = p < process_best ? p : process_best;
    }

    state.counters["flatten_ns"] = floor_best.count () / batch;
    state.counters["process_ns"] = process_best.count () / batch;
    state.counters["x_flatten"] = process_best / floor_best;
    state.counters["x_flatten_mean"] = process_total / floor_total;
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
    measure (state, select_text, call);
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
    measure (state, insert_text, call);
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
    measure (state, update_text, call);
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
    measure (state, select_text, call);
  }
}

BENCHMARK (select_process);
BENCHMARK (select_flattened);
BENCHMARK (insert_process);
BENCHMARK (update_process);
