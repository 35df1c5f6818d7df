// The common part of the misuse sources: each declares one mistake and
// calls an operation, so that the compiler reports the mistake.
#ifndef VESK_TESTS_MAPPING_MISUSE_PRELUDE_HPP
#define VESK_TESTS_MAPPING_MISUSE_PRELUDE_HPP

#include <memory>
#include <string>

#include <vesk/sqlite/mapping.hpp>

namespace m = vesk::mapping;

struct author
{
  long long id = 0;
  std::string name;
};

constexpr auto
vesk_mapping (const author*)
{
  return m::table<author> ("author",
    m::id (&author::id, "id"),
    m::column (&author::name, "name"));
}

#endif
