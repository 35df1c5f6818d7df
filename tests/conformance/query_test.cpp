// Dynamic queries with value and reference parameters, the prepared-query
// cache and query factories.
#include <optional>
#include <string>
#include <vector>

#include <vesk/connection.hpp>
#include <vesk/exceptions.hpp>

#include "conformance/fixture.hpp"

namespace vesk_conformance
{
  namespace
  {
    // Runs dynamic queries, built from typed columns, native text or both, against four fixed
    // persons and compares the ids that come back. SetUp creates the tables and commits the rows;
    // query_ids then runs one query in a transaction of its own and reduces the result to ids. The
    // expected lists rest on ids 1 to 4 having ages 36, 85, 41 and 17 and scores 9.5, 8, 9 and 2,
    // so a change to a row affects many of them. The last two tests run queries by name on one
    // connection instead, and keep its transaction open over several runs.
    class query_conformance: public conformance
    {
    protected:
      void
      SetUp () override
      {
        // A fatal failure or a skip in the base class returns only from its own SetUp, so the
        // outcome has to be asked for before a database is opened.
        conformance::SetUp ();
        if (not_set_up ())
          return;
        db = open_with_tables ();
        vesk::transaction t (db->begin ());
        // The last name of person 4 holds a quote, a semicolon and a comment marker: pasted into
        // the SQL text instead of passed as a value, it would break the statement.
        for (const person& p: {make_person (1, "Ada", "Lovelace", 36, 9.5),
                               make_person (2, "Grace", "Hopper", 85, 8),
                               make_person (3, "Alan", "Turing", 41, 9),
                               make_person (4, "Tim", "O'Brien; --", 17, 2)})
          ASSERT_TRUE (b.insert (p, col_person));
        t.commit ();
      }

      // Keeps the order and any repeats of the result, so a comparison with an id_list also fails
      // on a row that comes twice.
      std::vector<long long>
      ids (const std::vector<person>& ps)
      {
        std::vector<long long> r;
        for (const person& p: ps)
          r.push_back (p.id);
        return r;
      }

      std::vector<long long>
      query_ids (const vesk::query_base& q)
      {
        vesk::transaction t (db->begin ());
        // The ids are copied out while the transaction is still open, so nothing of the result is
        // needed after the commit.
        std::vector<long long> r (ids (b.query (q)));
        t.commit ();
        return r;
      }

      std::unique_ptr<vesk::database> db;
    };

    typedef std::vector<long long> id_list;

    // age > v written as a native piece followed by a value parameter,
    // joined by part_concat.
    vesk::query_base
    native_greater (const vesk::query_column<long long>& age, long long v)
    {
      // The order of the calls matters: first the native text, then the value, and last the part
      // that joins the two. With v = 40 the condition is age > 40, which ages 85 and 41 meet.
      vesk::query_base q ("\"person\".\"age\" >");
      q.append_val<long long> (v, &age);
      q.append (vesk::query_base::clause_part::part_concat, 0);
      return q;
    }

    TEST_F (query_conformance, conditions_select_the_right_rows)
    {
      const person_columns& c (b.columns ());
      std::string quoted ("O'Brien; --");

      // Lists: 10,000 ids of which only 2 and 4 exist; NULL elements.
      std::vector<long long> many;
      // An even i gives i + 2 and an odd one gives -i: 0 gives 2, 1 gives -1, 2 gives 4. So 1 and
      // 3 are never in the list, and its negation must select just these two.
      for (long long i (0); i != 10000; ++i)
        many.push_back (i % 2 == 0 ? i + 2 : -i);
      const std::vector<std::string> names {"Tim", "Nobody", "Ann"};
      // The same column as c.age, but with an optional value type, so that a list for it can hold
      // a NULL element.
      const vesk::query_column<std::optional<long long>> age_or_null (
        c.age.table, c.age.column);
      const std::vector<std::optional<long long>> with_null {36, std::nullopt};

      struct row
      {
        const char* name;
        vesk::query_base q;
        id_list expected;
      };

      // An empty range must match no row and its negation every row, though there is no value to
      // list. In "like escape" the = makes each - literal, so =-=- matches the two dashes of
      // person 4. "in among parameters" puts two lists between single values, so a parameter bound
      // one place off would change the result: ages 36 and 41 are in the second list, which leaves
      // 1 and 3.
      const row rows[] = {
        {"empty", vesk::query_base (), {1, 2, 3, 4}},
        {"true", vesk::query_base (true), {1, 2, 3, 4}},
        {"false", vesk::query_base (false), {}},
        {"value", c.age >= 40LL, {2, 3}},
        {"and", c.age >= 18LL && c.score > 8.5, {1, 3}},
        {"or", c.first == std::string ("Tim") || c.age > 80LL, {2, 4}},
        {"not", !(c.age < 40LL), {2, 3}},
        {"not equal", c.id != 2LL, {1, 3, 4}},
        {"less equal", c.age <= 36LL, {1, 4}},
        {"in", c.id.in (1LL, 3LL, 9LL), {1, 3}},
        {"empty in", c.id.in_range ((long long*) nullptr,
                                    (long long*) nullptr), {}},
        {"not empty in", !c.id.in_range ((long long*) nullptr,
                                         (long long*) nullptr),
         {1, 2, 3, 4}},
        {"not in", !c.id.in (1LL, 3LL), {2, 4}},
        {"in of one", c.id.in (3LL), {3}},
        {"in with duplicates", c.id.in (2LL, 2LL, 2LL), {2}},
        {"long in", c.id.in_range (many.begin (), many.end ()), {2, 4}},
        {"not long in", !c.id.in_range (many.begin (), many.end ()), {1, 3}},
        {"text in", c.first.in_range (names.begin (), names.end ()), {4}},
        {"not text in", !c.first.in_range (names.begin (), names.end ()),
         {1, 2, 3}},
        // x IN (36, NULL) is NULL where x is not 36, and so is its negation.
        {"in with NULL",
         age_or_null.in_range (with_null.begin (), with_null.end ()), {1}},
        {"not in with NULL",
         !age_or_null.in_range (with_null.begin (), with_null.end ()), {}},
        {"in among parameters",
         c.first != std::string ("x") && c.id.in (1LL, 2LL, 3LL) &&
           c.age.in (36LL, 40LL, 41LL) && c.score > 1.0,
         {1, 3}},
        {"in or equal", c.id.in (1LL) || c.age == 85LL, {1, 2}},
        {"like", c.last.like ("%er"), {2}},
        {"like escape", c.last.like ("O'Brien; =-=-", "="), {4}},
        {"between", c.age.between (36LL, 41LL), {1, 3}},
        {"is null", c.score.is_null (), {}},
        {"is not null", c.score.is_not_null (), {1, 2, 3, 4}},
        {"quotes are values", c.last == quoted, {4}},
        {"column against column", c.id < c.age, {1, 2, 3, 4}},
        {"native with a parameter", native_greater (c.age, 40), {2, 3}},
        {"native", vesk::query_base ("\"person\".\"first\" LIKE 'A%'"),
         {1, 3}}};

      for (const row& r: rows)
      {
        // Names the row in a failure message; as the check below is not fatal, the remaining rows
        // still run.
        SCOPED_TRACE (r.name);
        EXPECT_EQ (query_ids (r.q), r.expected);
      }
    }

    // A condition that begins with a name that only starts like a clause
    // keyword (_, $ and non-ASCII letters continue a word) still goes after
    // WHERE; one that begins with the keyword itself does not get another.
    TEST_F (query_conformance, keyword_like_names_keep_their_where)
    {
      struct row
      {
        const char* column;
        long long id; // the one person whose column is 1
      };

      // The names are used without quotes below, so each has to be valid as a plain identifier.
      const row rows[] = {{"group_id", 1}, {"order_no", 2}, {"order_ok", 3},
                          {"limit_ok", 4}, {"offset_ok", 1}, {"fetch_ok", 2},
                          {"for_sale", 3}, {"having_x", 4}, {"window_x", 1},
                          {"where_x", 2}, {"order$x", 3},
                          {"order\xc3\xa9", 4}};

      {
        // The columns have to be committed before the checks, as query_ids begins its own
        // transaction for each query.
        vesk::transaction t (db->begin ());
        for (const row& r: rows)
        {
          db->execute (std::string ("ALTER TABLE person ADD COLUMN ") +
                       r.column + " " + b.sql_type (backend::integer_type));
          // The new column has no default, so it stays NULL for the other three persons.
          db->execute (std::string ("UPDATE person SET ") + r.column +
                       " = 1 WHERE id = " + std::to_string (r.id));
        }
        t.commit ();
      }

      for (const row& r: rows)
      {
        SCOPED_TRACE (r.column);
        std::string c (r.column);
        EXPECT_EQ (query_ids (vesk::query_base (c + " = 1")),
                   (id_list {r.id}));
        // White space before the name must not change how the first word is judged.
        EXPECT_EQ (query_ids (vesk::query_base ("\n\t" + c + " = 1")),
                   (id_list {r.id}));
        EXPECT_EQ (query_ids (vesk::query_base ("WHERE " + c + " = 1")),
                   (id_list {r.id}));
        // Selects nothing: the one person with the value 1 fails the condition, and for the others
        // NULL <> 1 is NULL, which WHERE does not accept. A lower-case keyword followed by a tab
        // must count as WHERE too.
        EXPECT_EQ (query_ids (vesk::query_base ("where\t" + c + " <> 1")),
                   (id_list {}));
      }
    }

    TEST_F (query_conformance, reference_parameters_are_read_at_each_execution)
    {
      const person_columns& c (b.columns ());

      long long min_age (40);
      std::string last ("Hopper");
      // The query refers to min_age and last instead of copying them, so both must outlive it. At
      // first age >= 40 gives 2 and 3, and Hopper is 2 again.
      vesk::query_base q (c.age >= vesk::ref (min_age) ||
                          c.last == vesk::ref (last));

      EXPECT_EQ (query_ids (q), (id_list {2, 3}));

      // Now age >= 18 gives 1, 2 and 3, and the name adds 4. The text also grows from 6 to 11
      // characters, so nothing sized for the first run may be reused as it is.
      min_age = 18;
      last = "O'Brien; --";
      EXPECT_EQ (query_ids (q), (id_list {1, 2, 3, 4}));
    }

    TEST_F (query_conformance, cached_queries_run_again_with_new_values)
    {
      const person_columns& c (b.columns ());
      long long min_age (40);

      vesk::transaction t (db->begin ());
      vesk::connection& conn (t.connection ());

      std::vector<person> r;
      // Nothing is cached under this name and this test registers no factory, so the run reports
      // false instead of throwing.
      EXPECT_FALSE (b.run_cached (conn, "older", r));

      b.cache_query (conn, "older", c.age >= vesk::ref (min_age));
      // The refused query would match everyone; the next run still gives 2 and 3, which shows that
      // the first one stayed in place.
      EXPECT_THROW (b.cache_query (conn, "older", c.age >= 0LL),
                    vesk::prepared_already_cached);

      ASSERT_TRUE (b.run_cached (conn, "older", r));
      EXPECT_EQ (ids (r), (id_list {2, 3}));

      min_age = 80;
      ASSERT_TRUE (b.run_cached (conn, "older", r));
      EXPECT_EQ (ids (r), (id_list {2}));
      // Guards the access to r[0]. The result is replaced by each run, not added to: it held two
      // persons before.
      ASSERT_EQ (r.size (), 1u);
      EXPECT_EQ (r[0], make_person (2, "Grace", "Hopper", 85, 8));
      t.commit ();

      // The cache lives with the connection, across transactions.
      vesk::transaction u (db->begin ());
      min_age = 0;
      // With no factory to fall back on, this succeeds only if u has got the connection on which t
      // cached the query.
      ASSERT_TRUE (b.run_cached (u.connection (), "older", r));
      EXPECT_EQ (r.size (), 4u);
      u.commit ();
    }

    TEST_F (query_conformance, factories_prepare_queries_on_a_miss)
    {
      const person_columns& c (b.columns ());

      // Factories are registered with the database, not with a connection, and before the first
      // run that needs them. Only age 17 is below 18, hence person 4.
      b.register_query_factory (*db, "minors", c.age < 18LL);
      b.register_query_factory (*db, "", c.id == 1LL); // the default

      vesk::transaction t (db->begin ());
      vesk::connection& conn (t.connection ());

      std::vector<person> r;
      ASSERT_TRUE (b.run_cached (conn, "minors", r));
      EXPECT_EQ (ids (r), (id_list {4}));

      // Any other name reaches the default factory, under its own name.
      ASSERT_TRUE (b.run_cached (conn, "anything", r));
      EXPECT_EQ (ids (r), (id_list {1}));
      t.commit ();
    }
  }
}
