// Each processor against the floor that any of them must pay: copying its
// statement and turning the line feeds into spaces. Every benchmark reports
// x_flatten, the processor's time per call divided by that of the floor on
// the same text, both measured in turn within the same run.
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

  // The floor, written plainly.
  void
  flatten (const char* text, std::string& out)
  {
    out.assign (text, std::strlen (text));
    for (char& c: out)
      if (c == '\n')
        c = ' ';
  }

  // Times batches of floor calls and of processor calls in turn, so that
  // both see the same machine load, and reports their ratio with the time
  // per call of each.
  template <typename F>
  void
  measure (benchmark::State& state, const char* text, F process)
  {
    typedef std::chrono::steady_clock clock;
    const int batch (16);

    std::string floor_result;
    std::chrono::duration<double, std::nano> floor_time (0), process_time (0);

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
      floor_time += t1 - t0;
      process_time += t2 - t1;
    }

    double calls (static_cast<double> (state.iterations ()) * batch);
    state.counters["flatten_ns"] = floor_time.count () / calls;
    state.counters["process_ns"] = process_time.count () / calls;
    state.counters["x_flatten"] = process_time / floor_time;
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
}

BENCHMARK (select_process);
BENCHMARK (insert_process);
BENCHMARK (update_process);
