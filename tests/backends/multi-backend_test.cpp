// One program, several backends: one query expression, built once from the
// core's columns, runs on SQLite and on the in-memory test backend, each in
// its own dialect.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vesk/query.hpp>
#include <vesk/sqlite/sqlite.hpp>

#include "support/test-backend.hpp"

namespace
{
  constexpr vesk::query_column<long long> id ("person", "id");
  constexpr vesk::query_column<std::string> last ("person", "last");
  constexpr vesk::query_column<long long> age ("person", "age");
  constexpr vesk::query_column<bool> active ("person", "active");

  std::vector<long long>
  sqlite_ids (vesk::sqlite::database& db, const vesk::query_base& q)
  {
    using vesk::sqlite::bind;

    vesk::transaction t (db.begin ());
    long long v (0);
    bind rb[1] = {vesk::sqlite::bind_value (v)};
    vesk::sqlite::binding result (rb, 1);

    vesk::query_base ordered (q);
    ordered += "ORDER BY \"person\".\"id\"";

    std::vector<long long> r;
    vesk::details::shared_ptr<vesk::sqlite::query_result> res (
      vesk::sqlite::execute_query (
        static_cast<vesk::sqlite::connection&> (t.connection ()),
        "SELECT \"person\".\"id\" FROM \"person\"", ordered, result));
    while (res->next ())
      r.push_back (v);
    res.reset ();
    t.commit ();
    return r;
  }

  TEST (multi_backend, one_expression_runs_on_every_backend)
  {
    std::string who ("O'Brien; DROP TABLE person; --");
    vesk::query_base q ((age >= 18LL && last == vesk::ref (who)) ||
                        (active && id.in (1LL, 4LL)) || !last.is_not_null ());

    vesk::sqlite::database lite (":memory:");
    {
      vesk::transaction t (lite.begin ());
      lite.execute ("CREATE TABLE person (id INTEGER PRIMARY KEY, "
                    "last TEXT, age INTEGER, active INTEGER)");
      lite.execute ("INSERT INTO person VALUES "
                    "(1, 'Smith', 10, 1), "
                    "(2, 'O''Brien; DROP TABLE person; --', 30, 0), "
                    "(3, 'O''Brien; DROP TABLE person; --', 12, 0), "
                    "(4, 'Jones', 40, 0), "
                    "(5, NULL, 1, 0)");
      t.commit ();
    }

    // Row 1 by active and the IN list, 2 by age and name, 5 by the NULL
    // name; 3 is too young and 4 inactive.
    EXPECT_EQ (sqlite_ids (lite, q), (std::vector<long long> {1, 2, 5}));

    // The reference parameter is read at each execution, on either backend.
    who = "Jones";
    EXPECT_EQ (sqlite_ids (lite, q), (std::vector<long long> {1, 4, 5}));

    vesk_test::test_database test;
    std::vector<vesk::column_value> values;
    std::string text (vesk_test::translate (q, values));
    EXPECT_EQ (text,
               "(((([person].[age] >= :1) AND ([person].[last] = :2)) OR "
               "(([person].[active] = :3) AND ([person].[id] IN (:4, :5)))) "
               "OR (NOT ([person].[last] IS NOT NULL)))");

    ASSERT_EQ (values.size (), 5u);
    EXPECT_EQ (values[0].kind, vesk::column_value::integer);
    EXPECT_EQ (values[0].int_value, 18);
    EXPECT_EQ (values[1].kind, vesk::column_value::text);
    EXPECT_EQ (std::string (values[1].data, values[1].size), "Jones");
    EXPECT_EQ (values[2].kind, vesk::column_value::boolean);
    EXPECT_EQ (values[2].int_value, 1);
    EXPECT_EQ (values[4].int_value, 4);

    vesk::transaction t (test.begin ());
    test.execute (text);
    t.commit ();
    EXPECT_EQ (test.conn ().executed, (std::vector<std::string> {text}));

    // The expression is unchanged by either translation: the values stay
    // out of every text.
    std::string sql;
    std::vector<vesk::sqlite::query_parameter> params;
    vesk::sqlite::translate (q, sql, params);
    EXPECT_EQ (params.size (), 5u);
    EXPECT_EQ (sql.find ("Jones"), std::string::npos);
    EXPECT_EQ (text.find ("Jones"), std::string::npos);
  }
}
