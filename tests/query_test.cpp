#include <gtest/gtest.h>

#include <vesk/query.hpp>

namespace vesk
{
  struct native_column_info
  {
    const char* name;
  };

  template <>
  struct query_column<bool>: native_column_info
  {
  };
}

namespace
{
  using vesk::query_base;
  typedef query_base::clause_part part;

  TEST (query, bool_column)
  {
    vesk::query_column<bool> c {};
    query_base q (c);
    ASSERT_EQ (q.clause ().size (), 3u);
    EXPECT_EQ (q.clause ()[0].kind, part::part_column);
    EXPECT_EQ (q.clause ()[1].kind, part::part_value_param);
    EXPECT_EQ (q.clause ()[2].kind, part::part_equal);
    query_base r (q && q);
    EXPECT_EQ (r.clause ().size (), 7u);
  }
}
