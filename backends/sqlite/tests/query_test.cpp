// Translation of query expressions into SQLite SQL.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vesk/sqlite/query.hpp>

namespace
{
  const vesk::query_column<long long> age ("\"p\".\"age\"");
  const vesk::query_column<std::string> name ("\"p\".\"name\"");
  const vesk::query_column<bool> active ("\"p\".\"active\"");

  TEST (sqlite_query, expressions_render_with_markers)
  {
    long long min (3);

    struct row
    {
      vesk::query_base q;
      const char* sql;
      std::size_t params;
    };

    const row rows[] = {
      {vesk::query_base (), "", 0},
      {vesk::query_base (true), "TRUE", 0},
      {!vesk::query_base (false), "(NOT FALSE)", 0},
      {age == 5LL, "(\"p\".\"age\" = ?)", 1},
      {age != vesk::sqlite::ref (min), "(\"p\".\"age\" != ?)", 1},
      {age < 1LL || (age > 2LL && age <= 3LL),
       "((\"p\".\"age\" < ?) OR ((\"p\".\"age\" > ?) AND "
       "(\"p\".\"age\" <= ?)))", 3},
      {vesk::query_base (active), "(\"p\".\"active\" = ?)", 1},
      {age.is_null () && name.is_not_null (),
       "((\"p\".\"age\" IS NULL) AND (\"p\".\"name\" IS NOT NULL))", 0},
      {age.in (1, 2, 3), "(\"p\".\"age\" IN (?, ?, ?))", 3},
      {name.like ("a%"), "(\"p\".\"name\" LIKE ?)", 1},
      {name.like ("a!%", "!"), "(\"p\".\"name\" LIKE ? ESCAPE ?)", 2},
      {!age.between (1LL, 9LL), "(NOT (\"p\".\"age\" BETWEEN ? AND ?))", 2},
      {age >= age, "(\"p\".\"age\" >= \"p\".\"age\")", 0}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.sql);
      std::string sql;
      std::vector<vesk::sqlite::query_parameter> params;
      vesk::sqlite::translate (r.q, sql, params);
      EXPECT_EQ (sql, r.sql);
      EXPECT_EQ (params.size (), r.params);
    }
  }

  TEST (sqlite_query, concatenation_and_clause_placement)
  {
    vesk::query_base spaced ("\"p\".\"age\" > ");
    spaced.append_val<long long> (1, &age);
    spaced.append (vesk::query_base::clause_part::part_concat, 0);

    vesk::query_base order (age == 1LL);
    order += "ORDER BY \"p\".\"age\"";

    struct row
    {
      vesk::query_base q;
      const char* sql;
    };

    const row rows[] = {
      {vesk::query_base (), "SELECT x FROM p"},
      {spaced, "SELECT x FROM p WHERE \"p\".\"age\" > ?"},
      {order,
       "SELECT x FROM p WHERE (\"p\".\"age\" = ?) ORDER BY \"p\".\"age\""},
      {vesk::query_base (" order by 1"), "SELECT x FROM p  order by 1"},
      {vesk::query_base ("LIMIT 3"), "SELECT x FROM p LIMIT 3"},
      {vesk::query_base ("LIMITED = 1"), "SELECT x FROM p WHERE LIMITED = 1"},
      {vesk::query_base ("where 1"), "SELECT x FROM p where 1"}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.sql);
      std::vector<vesk::sqlite::query_parameter> params;
      EXPECT_EQ (vesk::sqlite::query_text ("SELECT x FROM p", r.q, params),
                 r.sql);
    }
  }
}
