// Translation of query expressions into SQLite SQL.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vesk/sqlite/sqlite.hpp>

namespace
{
  const vesk::query_column<long long> age ("p", "age");
  const vesk::query_column<std::string> name ("p", "name");
  const vesk::query_column<bool> active ("p", "active");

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

namespace
{
  // Names are quoted by the backend; a column without a table stays
  // unqualified.
  TEST (sqlite_query, columns_are_quoted_in_the_dialect)
  {
    const vesk::query_column<long long> plain ("n");
    const vesk::query_column<long long> odd ("we\"ird", "c\"ol");

    struct row
    {
      vesk::query_base q;
      const char* sql;
    };

    const row rows[] = {{plain.is_null (), "(\"n\" IS NULL)"},
                        {odd.is_null (), "(\"we\"\"ird\".\"c\"\"ol\" IS NULL)"}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.sql);
      std::string sql;
      std::vector<vesk::sqlite::query_parameter> params;
      vesk::sqlite::translate (r.q, sql, params);
      EXPECT_EQ (sql, r.sql);
    }
  }

  // Every canonical kind binds: the row comes back exactly when SQLite saw
  // the value that the C++ variable holds.
  TEST (sqlite_query, canonical_values_bind)
  {
    using vesk::sqlite::bind;
    using vesk::sqlite::binding;

    vesk::sqlite::database db (":memory:");
    vesk::transaction t (db.begin ());
    db.execute ("CREATE TABLE v (i INTEGER, b INTEGER, r REAL, t TEXT, "
                "x BLOB, o INTEGER)");
    db.execute ("INSERT INTO v VALUES (-7, 1, 2.5, 'a''b' || char(0) || 'c', "
                "x'00ff', NULL)");

    const vesk::query_column<short> i ("v", "i");
    const vesk::query_column<bool> b ("v", "b");
    const vesk::query_column<double> r ("v", "r");
    const vesk::query_column<std::string> s ("v", "t");
    const vesk::query_column<std::vector<unsigned char>> x ("v", "x");
    const vesk::query_column<std::optional<int>> o ("v", "o");

    std::optional<int> none;
    std::string text ("a'b\0c", 5);

    struct row
    {
      const char* name;
      vesk::query_base q;
      bool found;
    };

    const row rows[] = {
      {"integer", i == short (-7), true},
      {"integer, other value", i == short (7), false},
      {"boolean column", vesk::query_base (b), true},
      {"real", r == 2.5, true},
      {"text with quote and NUL", s == vesk::sqlite::ref (text), true},
      {"text prefix", s == std::string ("a'b"), false},
      {"blob", x == std::vector<unsigned char> {0, 255}, true},
      {"null is not equal to null", o == vesk::sqlite::ref (none), false},
      {"null check", o.is_null (), true}};

    for (const row& w: rows)
    {
      SCOPED_TRACE (w.name);
      long long one (0);
      bind rb[1] = {vesk::sqlite::bind_value (one)};
      binding res (rb, 1);
      vesk::details::shared_ptr<vesk::sqlite::query_result> q (
        vesk::sqlite::execute_query (
          static_cast<vesk::sqlite::connection&> (t.connection ()),
          "SELECT 1 FROM \"v\"", w.q, res));
      EXPECT_EQ (q->next (), w.found);
    }

    t.commit ();
  }
}
