// Looking up a cached prepared query among 1,000 names, against a std::map
// keyed by C strings over the same names.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <vesk/prepared-query.hpp>

#include "support/noop-backend.hpp"
#include "support/ratio.hpp"

namespace
{
  const std::size_t count = 1000;

  struct query: vesk::prepared_query_impl
  {
    query (vesk::connection& c, const char* n): vesk::prepared_query_impl (c)
    {
      name = n;
    }
  };

  // The names, and the order in which they are looked up (a fixed
  // shuffle, so that neither side benefits from a sequential walk).
  struct names
  {
    names ()
    {
      for (std::size_t i (0); i != count; ++i)
      {
        char buf[32];
        std::snprintf (buf, sizeof (buf), "object_%zu_query", i * 7919 % count);
        stored.push_back (buf);
      }
      for (std::size_t i (0); i != count; ++i)
        order.push_back (stored[i * 389 % count].c_str ());
    }

    std::vector<std::string> stored;
    std::vector<const char*> order;
  };

  const names&
  the_names ()
  {
    static const names n;
    return n;
  }

  // Caches a query under each of the names in c.
  void
  cache_all (vesk_test::noop_connection& c, const names& n)
  {
    for (const std::string& s: n.stored)
      c.cache_query_ (new query (c, s.c_str ()), typeid (query), nullptr,
                      nullptr, nullptr);
  }

  // The timed loop: one look-up through find per iteration, the names taken
  // in their lookup order, over and over.
  template <typename F>
  void
  look_up_in_turn (benchmark::State& state, const names& n, F find)
  {
    std::size_t i (0);
    for (auto _: state)
    {
      benchmark::DoNotOptimize (find (n.order[i]));
      if (++i == count)
        i = 0;
    }
  }

  void
  BM_lookup_query_ (benchmark::State& state)
  {
    const names& n (the_names ());
    vesk_test::noop_database db;
    vesk_test::noop_connection& c (db.conn ());
    cache_all (c, n);

    look_up_in_turn (state, n, [&c] (const char* name)
                     {
                       return c.lookup_query_ (name, typeid (query), nullptr,
                                               nullptr);
                     });
  }
  BENCHMARK (BM_lookup_query_);

  // The typed front also takes and drops a reference for the caller.
  void
  BM_lookup_query_typed (benchmark::State& state)
  {
    const names& n (the_names ());
    vesk_test::noop_database db;
    vesk_test::noop_connection& c (db.conn ());
    cache_all (c, n);

    look_up_in_turn (state, n, [&c] (const char* name)
                     {
                       return c.lookup_query<query> (name);
                     });
  }
  BENCHMARK (BM_lookup_query_typed);

  struct c_string_less
  {
    bool
    operator() (const char* x, const char* y) const
    {
      return std::strcmp (x, y) < 0;
    }
  };

  void
  BM_map_find (benchmark::State& state)
  {
    const names& n (the_names ());
    std::map<const char*, void*, c_string_less> m;
    for (const std::string& s: n.stored)
      m.emplace (s.c_str (), nullptr);

    look_up_in_turn (state, n, [&m] (const char* name)
                     {
                       return m.find (name);
                     });
  }
  BENCHMARK (BM_map_find);
}

int
main (int argc, char** argv)
{
  return vesk_bench::run (argc, argv,
                          {{"BM_lookup_query_", "BM_map_find", 1.5},
                           {"BM_lookup_query_typed", "BM_map_find", 1.5}});
}
