// The classes of the hierarchies' misuse sources: a polymorphic base and a
// derived class, each with its table; each source declares its hierarchy
// with one mistake.
#ifndef VESK_TESTS_MAPPING_MISUSE_HIERARCHY_PRELUDE_HPP
#define VESK_TESTS_MAPPING_MISUSE_HIERARCHY_PRELUDE_HPP

#include "prelude.hpp"

struct payment
{
  virtual ~payment () = default;
  long long id = 0;
};

struct card: payment
{
  std::string number;
};

constexpr auto
vesk_mapping (const payment*)
{
  return m::table<payment> ("payment", m::id (&payment::id, "id"));
}

constexpr auto
vesk_mapping (const card*)
{
  return m::table<card> ("card", m::id (&payment::id, "id"),
                         m::column (&card::number, "number"));
}

#endif
