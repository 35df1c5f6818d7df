// Translation of query expressions into SQLite SQL.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vesk/sqlite/sqlite.hpp>

namespace
{
  // No table p is created here: the tests that use these columns compare SQL text and parameter
  // counts, without a database.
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
      // Equals the number of ? markers in sql: "LIKE ? ESCAPE ?" needs 2, while a column compared
      // with a column needs 0.
      std::size_t params;
    };

    // The parentheses that each operator brings keep the grouping of mixed OR and AND without any
    // precedence rules. A bare bool column turns into a comparison with a bound value. An empty IN
    // list becomes the constant (0), so it needs no marker, and its negation still renders as a
    // complete expression.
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
      {age >= age, "(\"p\".\"age\" >= \"p\".\"age\")", 0},
      {age.in (), "(0)", 0},
      {!age.in (), "(NOT (0))", 0},
      {age.in (7), "(\"p\".\"age\" IN (?))", 1}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.sql);
      std::string sql;
      std::vector<vesk::sqlite::query_parameter> params;
      // Both outputs are new for each row, so the size checked below counts this query's
      // parameters alone.
      vesk::sqlite::translate (r.q, sql, params);
      EXPECT_EQ (sql, r.sql);
      EXPECT_EQ (params.size (), r.params);
    }
  }

  // The WHERE is added for a condition, but not for an empty query or for text that starts with a
  // clause keyword.
  TEST (sqlite_query, concatenation_and_clause_placement)
  {
    // A clause built by hand in postfix order: part 0 is the text, part 1 the value, and part 2
    // the concatenation, whose 0 is the index where its left operand ends. The text already ends
    // in a blank, and the expected SQL shows that no second one is put before the marker.
    vesk::query_base spaced ("\"p\".\"age\" > ");
    spaced.append_val<long long> (1, &age);
    spaced.append (vesk::query_base::clause_part::part_concat, 0);

    vesk::query_base order (age == 1LL);
    // This text has no leading blank, yet the expected SQL has one between the comparison and
    // ORDER BY, so the concatenation supplies it.
    order += "ORDER BY \"p\".\"age\"";

    struct row
    {
      vesk::query_base q;
      const char* sql;
    };

    // The query's text is kept as written: " order by 1" keeps its own blank after the separating
    // one, which gives two, and "where 1" stays in lower case. LIMITED merely begins like LIMIT,
    // so it is a condition and gets a WHERE.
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
    // A double quote inside a name has to be doubled, or it would end the quoted identifier early:
    // we"ird becomes "we""ird".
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

    // An in-memory database belongs to its connection, so the table is created, filled and queried
    // within the one transaction t.
    vesk::sqlite::database db (":memory:");
    vesk::transaction t (db.begin ());
    db.execute ("CREATE TABLE v (i INTEGER, b INTEGER, r REAL, t TEXT, "
                "x BLOB, o INTEGER)");
    // SQLite stops reading a statement at a NUL, so the text value gets its NUL from char(0). The
    // stored text is the five characters a, ', b, NUL and c.
    db.execute ("INSERT INTO v VALUES (-7, 1, 2.5, 'a''b' || char(0) || 'c', "
                "x'00ff', NULL)");

    const vesk::query_column<short> i ("v", "i");
    const vesk::query_column<bool> b ("v", "b");
    const vesk::query_column<double> r ("v", "r");
    const vesk::query_column<std::string> s ("v", "t");
    const vesk::query_column<std::vector<unsigned char>> x ("v", "x");
    const vesk::query_column<std::optional<int>> o ("v", "o");

    std::optional<int> none;
    // The length is passed because construction from the bare literal would stop at the NUL and
    // leave just the three characters a'b.
    std::string text ("a'b\0c", 5);

    struct row
    {
      const char* name;
      vesk::query_base q;
      bool found;
    };

    // The table has one row, so found tells whether the condition holds for it. The prefix row
    // would match if the stored text were compared up to its NUL. Comparing with a bound NULL
    // gives NULL rather than true, so the row is not selected even though column o is NULL;
    // is_null is the test that finds it.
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
      // The query needs somewhere to put its result column, but the value is not examined; what
      // counts is whether next finds a row.
      long long one (0);
      bind rb[1] = {vesk::sqlite::bind_value (one)};
      binding res (rb, 1);
      // Declared after the binding it fills, so it is destroyed first, and at the end of each
      // pass, before the commit below.
      vesk::details::shared_ptr<vesk::sqlite::query_result> q (
        vesk::sqlite::execute_query (
          static_cast<vesk::sqlite::connection&> (t.connection ()),
          "SELECT 1 FROM \"v\"", w.q, res));
      EXPECT_EQ (q->next (), w.found);
    }

    t.commit ();
  }
}

namespace
{
  using vesk::query_base;
  typedef query_base::clause_part part;

  const vesk::query_column<long long> id ("t", "id");
  const vesk::query_column<std::optional<long long>> x ("t", "x");

  // The ids of the rows of head that q selects.
  std::set<long long>
  ids (vesk::sqlite::database& db, const std::string& head,
       const query_base& q)
  {
    using vesk::sqlite::bind;

    // Each call runs in a transaction of its own; the callers finish the one that fills their
    // table before they call.
    vesk::transaction t (db.begin ());
    long long v (0);
    // The one result column is bound to v, so head must select a single integer column. Each
    // successful next leaves that row's id in v, which has to be copied before the following call.
    bind rb[1] = {vesk::sqlite::bind_value (v)};
    vesk::sqlite::binding res (rb, 1);
    vesk::details::shared_ptr<vesk::sqlite::query_result> r (
      vesk::sqlite::execute_query (
        static_cast<vesk::sqlite::connection&> (t.connection ()), head, q,
        res));

    // A set drops the order of the rows, which is why ascending and descending queries can expect
    // the same ids.
    std::set<long long> s;
    while (r->next ())
      s.insert (v);
    // Releases the result while the transaction is still open; otherwise r would live on until the
    // function returns.
    r.reset ();
    t.commit ();
    return s;
  }

  // A clause that breaks the encoding stops the translation before any
  // part is rendered, with the check's own text; no sanitizer report.
  TEST (sqlite_query_death, malformed_clauses_are_rejected)
  {
    struct row
    {
      const char* name;
      // A function rather than a query, so that each malformed clause is built inside the loop,
      // under its own trace.
      std::function<query_base ()> make;
      // A regular expression, hence the escaped dots, parentheses and plus sign.
      const char* assertion;
    };

    const row rows[] = {
      {"in with more items than operands",
       [] {
         // One operand, the column, precedes an IN that claims five items; the "1" joined in front
         // does not make up the difference.
         query_base y (&id);
         y.append (vesk::query_kind::part_in, 5);
         return query_base ("1") && y;
       },
       "operands <= open\\.size \\(\\)"},
      {"index behind the operator",
       [] {
         // Within y, b is part 0 and the operator is part 1, so 5 lies behind the operator that
         // uses it.
         query_base y ("b");
         y.append (part::part_and, 5);
         return query_base ("a") && y;
       },
       "p\\.data < i"},
      {"index pointing at its own operator",
       [] {
         // The operator is itself part 1 of y. An operand has to end before its operator, so the
         // index must be strictly smaller.
         query_base y ("b");
         y.append (part::part_and, 1);
         return query_base ("a") && y;
       },
       "p\\.data < i"},
      {"[a, b, c, and 0]",
       [] {
         // The right operand must start just after the left one ends. Index 0 ends the left
         // operand at a, so the right one should start at 1, but the last open operand, c, starts
         // at 2; b would belong to neither.
         query_base y ("a");
         y.append ("b");
         y.append ("c");
         y.append (part::part_and, 0);
         return y;
       },
       "p\\.data \\+ 1 == open\\.back \\(\\)"}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.name);
      query_base q (r.make ());
      std::string sql;
      std::vector<vesk::sqlite::query_parameter> params;
      // The statement runs in a child process, so the loop goes on after the abort. The query is
      // built beforehand, so a failure while building it cannot pass for the expected one.
      EXPECT_DEATH (vesk::sqlite::translate (q, sql, params),
                    std::string ("assertion failed: ") + r.assertion + "\n");
    }
  }

  // Rendering uses no call stack per operator: a chain of a million
  // comparisons (two million operators) translates, every parameter in
  // text order.
  TEST (sqlite_query, deep_chain_translates)
  {
    const std::size_t n (1000000);
    query_base q (id == 0LL);
    for (std::size_t i (1); i != n; ++i)
    {
      // The appended comparison starts at end, so the left operand's last part is end - 1, the
      // index that the OR needs. In the first pass the comparison of three parts fills 0 to 2, the
      // next one 3 to 5, and the OR at 6 refers to 2.
      std::size_t end (q.clause ().size ());
      q.append (id == static_cast<long long> (i));
      q.append (part::part_or, end - 1);
    }

    std::string sql;
    std::vector<vesk::sqlite::query_parameter> params;
    vesk::sqlite::translate (q, sql, params);

    ASSERT_EQ (params.size (), n);
    auto param = [&q] (std::size_t i)
    {
      // The part's data holds the address of the parameter, so the checks below compare identity,
      // not value.
      return reinterpret_cast<const vesk::query_param*> (q.clause ()[i].data);
    };
    EXPECT_EQ (params[0].param, param (1));
    // The clause ends with column, parameter, comparison and OR, which puts the last parameter
    // third from the end.
    EXPECT_EQ (params[n - 1].param, param (q.clause ().size () - 3));

    std::string one ("(\"t\".\"id\" = ?)");
    // Each of the n - 1 ORs adds two parentheses and the four characters of " OR ".
    EXPECT_EQ (sql.size (), n * one.size () + (n - 1) * (2 + 4));
    // The chain nests to the left, so the opening parentheses of all the ORs stand together at the
    // front.
    EXPECT_EQ (sql.compare (0, n - 1, std::string (n - 1, '(')), 0);
    EXPECT_EQ (sql.compare (sql.size () - one.size () - 5, std::string::npos,
                            " OR " + one + ")"),
               0);
  }

  // IN is true for a listed value, NULL for a NULL operand of a non-empty
  // list, and false for the empty list whatever the operand, NULL
  // included: its negation selects every row.
  TEST (sqlite_query, in_lists_against_rows)
  {
    // The table is made in one transaction and read in later ones, so they all have to reach the
    // same in-memory database.
    vesk::sqlite::database db (":memory:");
    {
      vesk::transaction t (db.begin ());
      db.execute ("CREATE TABLE t (id INTEGER PRIMARY KEY, x INTEGER)");
      db.execute ("INSERT INTO t VALUES (1, 10), (2, 20), (3, NULL), "
                  "(4, 40)");
      t.commit ();
    }

    std::vector<long long> many {10, 40, 50, 60};
    std::optional<long long> none;

    struct row
    {
      const char* name;
      query_base q;
      // The ids selected by the query and by its negation. An id missing from both is a row whose
      // condition is NULL, such as row 3 for a non-empty list.
      std::set<long long> in, not_in;
    };

    // With a NULL item, x = 10 is still true, but 20 and 40 compare as NULL instead of false, so
    // the negation selects nothing.
    const row rows[] = {
      {"empty", x.in (), {}, {1, 2, 3, 4}},
      {"empty, NULL-only column", x.in () && x.is_null (), {}, {1, 2, 3, 4}},
      {"one", x.in (20LL), {2}, {1, 4}},
      {"many", x.in_range (many.begin (), many.end ()), {1, 4}, {2}},
      {"with a NULL item", x.in (10LL, none), {1}, {}},
      {"empty on the id", id.in (), {}, {1, 2, 3, 4}}};

    for (const row& r: rows)
    {
      SCOPED_TRACE (r.name);
      EXPECT_EQ (ids (db, "SELECT \"id\" FROM \"t\"", r.q), r.in);
      EXPECT_EQ (ids (db, "SELECT \"id\" FROM \"t\"", !r.q), r.not_in);
    }
  }

  // A condition may begin with a name that begins like a clause keyword;
  // only the whole word (in any case) is a clause of its own.
  TEST (sqlite_query, clause_keywords_are_whole_words)
  {
    vesk::sqlite::database db (":memory:");
    {
      vesk::transaction t (db.begin ());
      // Row 1 holds 1 in every column and row 2 holds 2, so the id found shows that the intended
      // column was compared.
      db.execute ("CREATE TABLE k (id INTEGER PRIMARY KEY, group_id, "
                  "order_no, limit_x, where_, having_, window_, \"order$\", "
                  "ordered, \"orderé\")");
      db.execute ("INSERT INTO k VALUES (1, 1, 1, 1, 1, 1, 1, 1, 1, 1), "
                  "(2, 2, 2, 2, 2, 2, 2, 2, 2, 2)");
      t.commit ();
    }

    struct row
    {
      const char* condition;
      bool where;
      std::set<long long> rows;
      // When false, the rows field is not looked at.
      bool run = true; // false: the text only
    };

    // A digit, letter, underscore, $ or non-ASCII character after the keyword makes it a longer
    // name, while a blank, a tab or an opening parenthesis ends the word. Leading blanks do not
    // hide a keyword.
    const row rows[] = {
      {"group_id = 2", true, {2}},
      {"order_no > 1", true, {2}},
      {"limit_x = 1", true, {1}},
      {"where_ = 2", true, {2}},
      {"having_ = 1", true, {1}},
      {"window_ = 2", true, {2}},
      {"order$ = 1", true, {1}},
      {"ordered = 2", true, {2}},
      {"orderé = 1", true, {1}},
      {"  GROUP_ID = 1", true, {1}},
      {"ORDER BY id", false, {1, 2}},
      {"order by id DESC", false, {1, 2}},
      {"  Order\tBy id", false, {1, 2}},
      {"GROUP BY id", false, {1, 2}},
      {"LIMIT 1", false, {1}},
      {"HAVING count (*) > 1", false, {}, false},
      {"WINDOW w AS (ORDER BY id)", false, {1, 2}},
      {"WHERE id = 1", false, {1}},
      {"where(id = 2)", false, {2}}};

    const std::string head ("SELECT \"id\" FROM \"k\"");
    for (const row& r: rows)
    {
      SCOPED_TRACE (r.condition);
      query_base q (r.condition);
      std::vector<vesk::sqlite::query_parameter> params;
      EXPECT_EQ (vesk::sqlite::query_text (head, q, params),
                 head + (r.where ? " WHERE " : " ") + r.condition);
      if (r.run)
      {
        EXPECT_EQ (ids (db, head, q), r.rows);
      }
    }
  }
}
