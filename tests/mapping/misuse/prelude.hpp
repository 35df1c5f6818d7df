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

// A class with a relation and a number, for the conditions' mistakes.
struct rating
{
  long long id = 0;
  int stars = 0;
  std::shared_ptr<author> by;
};

constexpr auto
vesk_mapping (const rating*)
{
  return m::table<rating> ("rating",
    m::id (&rating::id, "id"),
    m::column (&rating::stars, "stars"),
    m::to_one (&rating::by, "by"));
}

// A class with a composite id, for the mistakes of relations to one.
struct order_line
{
  long long order_no = 0;
  int position = 0;
};

constexpr auto
vesk_mapping (const order_line*)
{
  return m::table<order_line> ("order_line",
    m::id (&order_line::order_no, "order_no",
           &order_line::position, "position"));
}

#endif
