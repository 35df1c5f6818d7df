// Translation of query expressions into PostgreSQL SQL, and their
// parameters' types and values on the server.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vesk/pgsql/pgsql.hpp>
#include <vesk/transaction.hpp>

#include "support/fixture.hpp"

namespace
{
  namespace pg = vesk::pgsql;

  // Queries take these columns by address (see append (&age)), so they sit at namespace scope and
  // outlast the queries that the tests build. Table and column are given as separate names, which
  // rendering quotes one by one.
  const vesk::query_column<long long> age ("p", "age");
  const vesk::query_column<std::string> name ("p", "name");
  const vesk::query_column<bool> active ("p", "active");
  const vesk::query_column<double> score ("p", "score");
  // Both names hold a double quote, which has to come out doubled inside the quoted identifier:
  // we"ird becomes "we""ird".
  const vesk::query_column<long long> odd ("we\"ird", "c\"ol");
  // Without a table name the column renders alone, as "n", with no dot in front.
  const vesk::query_column<long long> plain ("n");

  // age IN (x, y) over hand-built elements, which are not all parameters
  // of one column type: the list stays element by element.
  vesk::query_base
  mixed_in (bool column)
  {
    // Parts are appended in postfix order: the left column, then the list elements, then the
    // operator that takes them.
    typedef vesk::query_base::clause_part part;
    vesk::query_base q;
    q.append (&age);
    q.append_val<long long> (1, &age);
    // The second element is either the column itself, which needs no marker, or a text parameter
    // beside the int8 one. Neither list can be sent as one int8 array.
    if (column)
      q.append (&age);
    else
      q.append_val<std::string> ("x", &name);
    // The 2 counts the list elements only, not the column on the left. It has to match the number
    // of parts appended since that column.
    q.append (static_cast<part::kind_type> (vesk::query_kind::part_in), 2);
    return q;
  }

  // Compares the exact SQL text, parentheses included, and the number of parameters, without a
  // server. Markers are numbered from 1 in the order in which they appear in the text.
  TEST (pgsql_query, expressions_render_with_numbered_markers)
  {
    long long min (3);

    struct row
    {
      vesk::query_base q;
      const char* sql;
      // Parameters that are sent, not values in the query: age.in (1, 2, 3) counts as 1 because
      // the list travels as one array.
      std::size_t params;
    };

    // Negating a plain list turns = ANY into <> ALL, while a NOT over a compound expression stays
    // in front of it. An empty list needs the added AND FALSE: "age" IN (NULL) alone is NULL, and
    // NOT NULL is NULL too, so the negated form would match no row. NULL AND FALSE is FALSE, which
    // NOT turns into TRUE.
    const row rows[] = {
      {vesk::query_base (), "", 0},
      {vesk::query_base (true), "TRUE", 0},
      {!vesk::query_base (false), "(NOT FALSE)", 0},
      {age == 5LL, "(\"p\".\"age\" = $1)", 1},
      {age != pg::ref (min), "(\"p\".\"age\" <> $1)", 1},
      {age < 1LL || (age > 2LL && age <= 3LL),
       "((\"p\".\"age\" < $1) OR ((\"p\".\"age\" > $2) AND "
       "(\"p\".\"age\" <= $3)))", 3},
      {vesk::query_base (active), "(\"p\".\"active\" = $1)", 1},
      {age.is_null () && name.is_not_null (),
       "((\"p\".\"age\" IS NULL) AND (\"p\".\"name\" IS NOT NULL))", 0},
      {age.in (1, 2, 3), "(\"p\".\"age\" = ANY ($1))", 1},
      {!age.in (1, 2), "(\"p\".\"age\" <> ALL ($1))", 1},
      {!(age.in (1) && name == "x"),
       "(NOT ((\"p\".\"age\" = ANY ($1)) AND (\"p\".\"name\" = $2)))", 2},
      {name == "x" && age.in (1, 2, 3) && score > 1.0,
       "(((\"p\".\"name\" = $1) AND (\"p\".\"age\" = ANY ($2))) AND "
       "(\"p\".\"score\" > $3))", 3},
      {mixed_in (true), "(\"p\".\"age\" IN ($1, \"p\".\"age\"))", 1},
      {mixed_in (false), "(\"p\".\"age\" IN ($1, $2))", 2},
      {!age.in_range ((long long*) nullptr, (long long*) nullptr),
       "(NOT (\"p\".\"age\" IN (NULL) AND FALSE))", 0},
      {age.in_range ((long long*) nullptr, (long long*) nullptr),
       "(\"p\".\"age\" IN (NULL) AND FALSE)", 0},
      {name.like ("a%"), "(\"p\".\"name\" LIKE $1)", 1},
      {name.like ("a!%", "!"), "(\"p\".\"name\" LIKE $1 ESCAPE $2)", 2},
      {!age.between (1LL, 9LL), "(NOT (\"p\".\"age\" BETWEEN $1 AND $2))", 2},
      {age >= age, "(\"p\".\"age\" >= \"p\".\"age\")", 0},
      {odd.is_null (), "(\"we\"\"ird\".\"c\"\"ol\" IS NULL)", 0},
      {plain.is_null (), "(\"n\" IS NULL)", 0}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.sql);
      std::string sql;
      std::vector<pg::query_parameter> params;
      pg::translate (r.q, sql, params);
      EXPECT_EQ (sql, r.sql);
      EXPECT_EQ (params.size (), r.params);
    }
  }

  // A list is one array marker: one statement text for every length,
  // whose parameter names the list's parts, among the single ones.
  TEST (pgsql_query, an_in_list_is_one_array_parameter_of_every_length)
  {
    // The expected text below is the same for the three lengths; only the count in the parameter
    // differs.
    for (std::size_t n: {1, 2, 10000})
    {
      SCOPED_TRACE (n);
      std::vector<long long> ids (n, 7);
      // In postfix order the clause holds name, "a" and = at 0 to 2, age at 3, the n elements from
      // 4 to 3 + n, the list operator at 4 + n, the AND at 5 + n, then age and its value at 6 + n
      // and 7 + n.
      vesk::query_base q ((name == "a" && age.in_range (ids.begin (),
                                                        ids.end ())) ||
                          age == 1LL);
      std::string sql;
      std::vector<pg::query_parameter> params;
      pg::translate (q, sql, params);
      EXPECT_EQ (sql, "(((\"p\".\"name\" = $1) AND (\"p\".\"age\" = ANY "
                      "($2))) OR (\"p\".\"age\" = $3))");
      // An assertion that ends the test, since the lines below index the three entries.
      ASSERT_EQ (params.size (), 3u);
      EXPECT_EQ (params[0].list, nullptr);
      // The entry points into the clause at the first element, so it is usable only while q is
      // alive and unchanged.
      EXPECT_EQ (params[1].list, &q.clause ()[4]);
      EXPECT_EQ (params[1].param, reinterpret_cast<const vesk::query_param*> (
                                    q.clause ()[4].data));
      EXPECT_EQ (params[1].count, n);
      EXPECT_EQ (params[2].list, nullptr);
      // The value after the list is found by skipping the n elements: for n = 2 it is part 9, yet
      // its marker is $3, because the list took up a single number.
      EXPECT_EQ (params[2].param, reinterpret_cast<const vesk::query_param*> (
                                    q.clause ()[5 + n + 2].data));
    }
  }

  TEST (pgsql_query, clauses_of_their_own_get_no_where)
  {
    vesk::query_base spaced ("\"p\".\"age\" > ");
    spaced.append_val<long long> (1, &age);
    // The 0 is the index of the part where the left side ends, here the native text; the parameter
    // after it is the right side. The text already ends in a space, so no second one is put before
    // $1.
    spaced.append (vesk::query_base::clause_part::part_concat, 0);

    vesk::query_base order (age == 1LL);
    order += "ORDER BY \"p\".\"age\"";

    struct row
    {
      vesk::query_base q;
      const char* sql;
    };

    // WHERE is left out for an empty query and for text that starts with a clause keyword. The
    // keyword must be a whole word: FORMAT begins with FOR but is an ordinary condition. The order
    // row starts with a comparison, so it gets WHERE although ORDER BY follows.
    const row rows[] = {
      {vesk::query_base (), "SELECT x FROM p"},
      {spaced, "SELECT x FROM p WHERE \"p\".\"age\" > $1"},
      {order,
       "SELECT x FROM p WHERE (\"p\".\"age\" = $1) ORDER BY \"p\".\"age\""},
      {vesk::query_base ("LIMIT 3"), "SELECT x FROM p LIMIT 3"},
      {vesk::query_base ("OFFSET 3"), "SELECT x FROM p OFFSET 3"},
      {vesk::query_base ("FOR UPDATE"), "SELECT x FROM p FOR UPDATE"},
      {vesk::query_base ("FORMAT = 1"), "SELECT x FROM p WHERE FORMAT = 1"}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.sql);
      std::vector<pg::query_parameter> params;
      EXPECT_EQ (pg::query_text ("SELECT x FROM p", r.q, params), r.sql);
    }
  }

  // A chain of a million comparisons renders in one pass, without a call
  // stack per operator, its markers numbered in text order.
  TEST (pgsql_query, a_deep_chain_translates_in_linear_time)
  {
    typedef vesk::query_base::clause_part part;
    const std::size_t n (1000000);
    vesk::query_base q (age == 0LL);
    for (std::size_t i (1); i != n; ++i)
    {
      // Taken before the right side is appended, so that end - 1 is the last part of the left
      // side. In the first round the clause has 3 parts, and the OR stores 2.
      std::size_t end (q.clause ().size ());
      q.append (age == static_cast<long long> (i));
      q.append (part::part_or, end - 1);
    }

    std::string sql;
    std::vector<pg::query_parameter> params;
    pg::translate (q, sql, params);

    ASSERT_EQ (params.size (), n);
    EXPECT_EQ (params[0].param, reinterpret_cast<const vesk::query_param*> (
                                  q.clause ()[1].data));
    // Each OR wraps everything to its left, so n - 1 of them open the text with at least that many
    // parentheses.
    EXPECT_EQ (sql.compare (0, n - 1, std::string (n - 1, '(')), 0);
    std::string last (" OR (\"p\".\"age\" = $" + std::to_string (n) + "))");
    EXPECT_EQ (sql.compare (sql.size () - last.size (), last.size (), last), 0);

    // A concatenation nested the other way still spaces its sides.
    vesk::query_base a ("a"), b ("b"), c ("c ");
    // Here the right side of a concatenation is itself one: a followed by (b c). The c already
    // ends in a space, and the result must still have single spaces.
    vesk::query_base bc (b);
    bc += c;
    vesk::query_base r (a);
    r += bc;
    r += vesk::query_base ("d");
    // Both outputs still hold the results of the long chain, so the exact match below also
    // requires translate to replace the text, not add to it.
    pg::translate (r, sql, params);
    EXPECT_EQ (sql, "a b c d");
  }

  // A clause that breaks the encoding is refused by the core's check
  // before anything is rendered.
  TEST (pgsql_query, a_malformed_clause_is_a_contract_violation)
  {
    vesk::query_base q ("a");
    q.append ("b");
    q.append ("c");
    // The AND claims that its left side ends at part 0, so its right side would have to start at
    // part 1. The last operand is "c" at part 2, which leaves "b" belonging to neither side.
    q.append (vesk::query_base::clause_part::part_and, 0);

    std::string sql;
    std::vector<pg::query_parameter> params;
    // The death test runs the call in a child process, so the abort does not end the test program.
    EXPECT_DEATH (pg::translate (q, sql, params),
                  "assertion failed: p\\.data \\+ 1 == open\\.back \\(\\)");
  }

  TEST (pgsql_query, parameters_take_the_type_that_the_column_declares)
  {
    EXPECT_EQ (pg::parameter_type (age), pg::bind::int8);
    EXPECT_EQ (pg::parameter_type (name), pg::bind::text);
    EXPECT_EQ (pg::parameter_type (active), pg::bind::boolean);
    EXPECT_EQ (pg::parameter_type (score), pg::bind::float8);
    EXPECT_EQ (pg::parameter_type (
                 vesk::query_column<std::vector<unsigned char>> ("p", "b")),
               pg::bind::bytea);
  }

  using vesk_test::pgsql_test;

  TEST_F (pgsql_test, dynamic_queries_bind_every_kind_and_an_empty_in_is_false)
  {
    std::unique_ptr<pg::database> db (open ());
    // The expected counts below rest on these two rows: O'Brien, with score 2.5, two bytes and a
    // NULL in o, and x, with score 1, empty bytes and 7 in o.
    exec (*db, "CREATE TABLE p (age int8, name text, active bool, "
               "score float8, b bytea, o int8);"
               "INSERT INTO p VALUES (30, 'O''Brien', true, 2.5, '\\x00ff', "
               "NULL), (40, 'x', false, 1, '', 7)");

    const vesk::query_column<std::vector<unsigned char>> bytes ("p", "b");
    const vesk::query_column<std::optional<long long>> opt ("p", "o");

    long long count (0);
    // Each fetched row overwrites count through this binding, so it must be read before the next
    // query runs.
    pg::bind r[1] = {{&count, pg::bind::int8, nullptr, 0, nullptr, nullptr}};
    pg::binding rb (r, 1);

    std::string who ("O'Brien");
    std::optional<long long> seven (7);
    // With this list o IN (7, NULL) is true for the row with 7 and NULL for the row where o is
    // NULL, so one row counts.
    const std::vector<std::optional<long long>> nulls {7, std::nullopt};
    const std::vector<std::optional<long long>> others {1, std::nullopt};
    struct row
    {
      const char* what;
      vesk::query_base q;
      long long count;
    } rows[] = {
      {"text by reference", name == pg::ref (who), 1},
      {"bool", active == true, 1},
      {"float", score > 2.0, 1},
      {"bytes", bytes == std::vector<unsigned char> {0, 255}, 1},
      {"optional", opt == pg::ref (seven), 1},
      {"empty in", age.in_range ((long long*) nullptr, (long long*) nullptr),
       0},
      {"not empty in",
       !age.in_range ((long long*) nullptr, (long long*) nullptr), 2},
      {"text in", name.in (std::string ("y"), std::string ("O'Brien")), 1},
      {"float in", score.in (2.5, 9.0), 1},
      {"bool in", active.in (true), 1},
      {"bytes in", bytes.in (std::vector<unsigned char> {},
                             std::vector<unsigned char> {0, 255}), 2},
      {"in with NULL", opt.in_range (nulls.begin (), nulls.end ()), 1},
      // 7 NOT IN (1, NULL) is NULL, not true: the NULL element is sent.
      {"not in with NULL", !opt.in_range (others.begin (), others.end ()), 0},
      {"not in", !opt.in_range (others.begin (), others.begin () + 1), 1},
      {"injection", name == std::string ("x' OR '1'='1"), 0}};

    vesk::transaction t (db->begin ());
    pg::connection& c (static_cast<pg::connection&> (t.connection ()));
    for (const row& x: rows)
    {
      SCOPED_TRACE (x.what);
      // The result is released at the end of each round, before the next query runs on the same
      // connection.
      vesk::details::shared_ptr<pg::query_result> res (
        pg::execute_query (c, "SELECT count (*) FROM p", x.q, rb));
      ASSERT_TRUE (res->next ());
      EXPECT_EQ (count, x.count);
    }

    // A reference parameter reads the variable at each execution, of a
    // query prepared once.
    vesk::details::shared_ptr<pg::prepared_query> pq (new pg::prepared_query (
      c, nullptr, "SELECT count (*) FROM p", name == pg::ref (who), rb));
    ASSERT_TRUE (pq->execute ()->next ());
    EXPECT_EQ (count, 1);
    who = "nobody";
    ASSERT_TRUE (pq->execute ()->next ());
    EXPECT_EQ (count, 0);
    t.commit ();
  }
  // A value larger than its result buffer fails the row with the statement
  // named, as on every backend.
  TEST_F (pgsql_test, a_value_larger_than_its_buffer_names_the_statement)
  {
    std::unique_ptr<pg::database> db (open ());
    exec (*db, "CREATE TABLE w (name text); "
               "INSERT INTO w VALUES ('longer than four')");

    // The stored text has 16 characters, so it cannot fit in these 4 bytes.
    char buf[4];
    std::size_t size (0);
    bool truncated (false);
    pg::bind r[1] = {{buf, pg::bind::text, &size, sizeof (buf), nullptr,
                      &truncated}};
    pg::binding rb (r, 1);

    vesk::transaction t (db->begin ());
    pg::connection& c (static_cast<pg::connection&> (t.connection ()));
    vesk::details::shared_ptr<pg::query_result> res (
      pg::execute_query (c, "SELECT name FROM w", vesk::query_base (), rb));
    try
    {
      // The query itself is run outside the try block: the error is expected only when the row is
      // fetched into the buffer.
      res->next ();
      ADD_FAILURE () << "no exception";
    }
    catch (const pg::database_exception& e)
    {
      EXPECT_STREQ (e.what (), "value larger than its result buffer");
      EXPECT_NE (std::string (e.statement ()).find ("SELECT name FROM w"),
                 std::string::npos) << e.statement ();
      EXPECT_EQ (e.category (), vesk::error_category::data);
    }
    // The server ran the SELECT without an error and knows nothing of the buffer, so the
    // transaction is not aborted and can still commit.
    t.commit ();
  }
}
