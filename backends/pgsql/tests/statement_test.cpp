// Statements on server-side prepared statements: binary values, marker
// renumbering, generated ids, conflicts, streaming and the pipeline.
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vesk/exceptions.hpp>
#include <vesk/pgsql/pgsql.hpp>
#include <vesk/transaction.hpp>

#include "support/fixture.hpp"

namespace
{
  using vesk_test::pgsql_test;
  namespace pg = vesk::pgsql;

  // Gives the connection of the transaction now current, so it can only be called between a begin
  // and the end of that transaction. The downcast is unchecked: it holds because the transactions
  // here are begun on a pg::database.
  pg::connection&
  current ()
  {
    return static_cast<pg::connection&> (
      vesk::transaction::current ().connection ());
  }

  // Feeds each text to renumber_markers, which edits the string in place, and compares the result.
  // Markers are numbered by their place in the text, not by their old number: in the third row $9,
  // $11 and $13 become $1, $2 and $3, while $7, $8, $10 and $12 stay, being inside a literal, a
  // quoted identifier and two comments. In a$1 the dollar belongs to the identifier, so it is kept
  // as well.
  TEST (pgsql_markers, renumbered_in_text_order_outside_quotes_and_comments)
  {
    struct row
    {
      const char* in;
      const char* out;
    } rows[] = {
      {"INSERT INTO t (a, c) VALUES ($1, $3)",
       "INSERT INTO t (a, c) VALUES ($1, $2)"},
      {"UPDATE t SET b=$2 WHERE id=$6", "UPDATE t SET b=$1 WHERE id=$2"},
      {"SELECT '$7', \"$8\", $9 -- $10\n, $11 /* $12 */ , $13",
       "SELECT '$7', \"$8\", $1 -- $10\n, $2 /* $12 */ , $3"},
      {"SELECT $$ $4 $$, $tag$ $5 $tag$, $6",
       "SELECT $$ $4 $$, $tag$ $5 $tag$, $1"},
      {"SELECT a$1 FROM t WHERE x = $10", "SELECT a$1 FROM t WHERE x = $1"},
      {"SELECT 'it''s $2', $3", "SELECT 'it''s $2', $1"},
      {"no markers", "no markers"}};

    for (const row& r: rows)
    {
      // Names the input text in a failure message, as the rows share the same check.
      SCOPED_TRACE (r.in);
      std::string s (r.in);
      pg::renumber_markers (s);
      EXPECT_EQ (s, r.out);
    }
  }

  // Every bind type, in and out, as the server stores it.
  struct values
  {
    bool b;
    short i2;
    int i4;
    long long i8;
    float f4;
    double f8;
    char t[64];
    std::size_t t_size;
    bool t_null;
    bool t_truncated;
    unsigned char y[64];
    std::size_t y_size;
    bool y_null;

    // Seven entries for the eight columns sent: y has none here, so a test that needs it appends
    // the eighth entry itself.
    pg::bind binds[7];

    // The entries refer to this object's own members, which is why a test can bind once and then
    // only assign new values between executions. It also means that a copied values object would
    // still have entries for the members of its source. The members themselves are left unset and
    // have to be assigned before they are sent.
    values ()
    {
      binds[0] = pg::bind_value (b);
      binds[1] = pg::bind_value (i2);
      binds[2] = pg::bind_value (i4);
      binds[3] = pg::bind_value (i8);
      binds[4] = pg::bind_value (f4);
      binds[5] = pg::bind_value (f8);
      binds[6] = pg::bind_value (t, t_size, sizeof (t), &t_null,
                                 &t_truncated);
    }
  };

  // Each test gets its own database object and a table v with one column per bind type. The key k
  // is a serial, so inserts leave it out and the server generates it.
  class statements: public pgsql_test
  {
  protected:
    void
    SetUp () override
    {
      pgsql_test::SetUp ();
      // A skip in the base SetUp returns only from that function, so it has to be tested for here;
      // otherwise the code below would go on without a server.
      if (IsSkipped ())
        return;
      db = open ();
      exec (*db, "CREATE TABLE v (k serial PRIMARY KEY, b bool, i2 int2, "
                 "i4 int4, i8 int8, f4 float4, f8 float8, t text, y bytea)");
    }

    std::unique_ptr<pg::database> db;
  };

  // Inserts one row per text, keeps the key that the server returns for each and reads the rows
  // back by those keys. The expected values are computed again from the same index i, so the
  // formulas in the two loops have to change together.
  TEST_F (statements, every_type_round_trips_in_binary_with_nulls_and_limits)
  {
    // Texts that would go wrong if they were pasted into SQL, taken for markers or read as
    // escapes, and some multibyte UTF-8. Each has to fit into the 64 bytes of values::t, as the
    // copy into it has no check of its own.
    const std::string texts[] = {
      "", "plain", "O'Brien", "'; DROP TABLE v; --", "$1", "\\x41\\",
      "\"quoted\"", "multi\nline", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"};

    vesk::transaction t (db->begin ());
    pg::connection& c (current ());

    values in;
    pg::bind p[8];
    std::copy (in.binds, in.binds + 7, p);
    // The size is given by address, so the y_size assigned for each row is the one sent with it.
    p[7] = {in.y, pg::bind::bytea, &in.y_size, 0, &in.y_null, nullptr};
    pg::binding pb (p, 8);

    long long k (0);
    // The entry for RETURNING k: each execute leaves the new row's key in k, where the next one
    // overwrites it, hence the keys vector.
    pg::bind kb[1] = {{&k, pg::bind::int8, nullptr, 0, nullptr, nullptr}};
    pg::binding kbb (kb, 1);

    pg::insert_statement ins (
      c,
      "INSERT INTO v\n(b,\ni2,\ni4,\ni8,\nf4,\nf8,\nt,\ny)\nVALUES\n"
      "($1,\n$2,\n$3,\n$4,\n$5,\n$6,\n$7,\n$8)\nRETURNING k",
      true, pb, &kbb);

    std::vector<long long> keys;
    for (std::size_t i (0); i != sizeof (texts) / sizeof (texts[0]); ++i)
    {
      in.b = i % 2 == 0;
      // Row 0 carries the minimum of each integer type. The later rows carry the maximum for int2
      // and values just below the maximum for int4 and int8, such as INT_MAX - 8 in the last row.
      in.i2 = i == 0 ? SHRT_MIN : SHRT_MAX;
      in.i4 = i == 0 ? INT_MIN : INT_MAX - static_cast<int> (i);
      in.i8 = i == 0 ? LLONG_MIN : LLONG_MAX - static_cast<long long> (i);
      in.f4 = 1.5f * static_cast<float> (i);
      // Row 1 carries infinity. The other values are multiples of -0.1, which have no exact binary
      // form, so the exact comparison after the read holds only if the eight bytes travel
      // unchanged.
      in.f8 = i == 1 ? std::numeric_limits<double>::infinity ()
                     : -0.1 * static_cast<double> (i);
      in.t_size = texts[i].size ();
      std::memcpy (in.t, texts[i].data (), in.t_size);
      in.t_null = false;
      in.y_size = i;
      // Row i has i bytes, 0, 40, 80 and so on. The last row, i = 8, ends with 7 * 40 = 280, which
      // the cast wraps to 24; the check below uses the same cast.
      for (std::size_t j (0); j != i; ++j)
        in.y[j] = static_cast<unsigned char> (j * 40); // zero bytes too
      // Row 3 still has a size of 3 and bytes in the buffer: the null flag alone must decide that
      // NULL is stored.
      in.y_null = i == 3;

      ASSERT_TRUE (ins.execute ());
      keys.push_back (k);
    }

    // NULL text.
    in.t_null = true;
    // Only the flag has changed since the last row; the text and its size are still in place and
    // must be ignored.
    ASSERT_TRUE (ins.execute ());
    long long null_key (k);

    values out;
    pg::bind r[8];
    std::copy (out.binds, out.binds + 7, r);
    // For reading, the capacity is the size of the buffer, the limit for what a fetch may write;
    // the input entry for y above has 0 there.
    r[7] = {out.y, pg::bind::bytea, &out.y_size, sizeof (out.y), &out.y_null,
            nullptr};
    pg::binding rb (r, 8);
    long long key;
    pg::bind q[1] = {{&key, pg::bind::int8, nullptr, 0, nullptr, nullptr}};
    pg::binding qb (q, 1);

    pg::select_statement sel (
      c, std::string ("SELECT b, i2, i4, i8, f4, f8, t, y FROM v WHERE k = $1"),
      &qb, rb);

    for (std::size_t i (0); i != keys.size (); ++i)
    {
      SCOPED_TRACE (texts[i]);
      // The parameter is bound by address, so assigning key before execute is all it takes to
      // select another row.
      key = keys[i];
      sel.execute ();
      ASSERT_EQ (sel.fetch (), pg::select_statement::success);
      EXPECT_EQ (out.b, i % 2 == 0);
      EXPECT_EQ (out.i2, i == 0 ? SHRT_MIN : SHRT_MAX);
      EXPECT_EQ (out.i4, i == 0 ? INT_MIN : INT_MAX - static_cast<int> (i));
      EXPECT_EQ (out.i8, i == 0 ? LLONG_MIN
                                : LLONG_MAX - static_cast<long long> (i));
      EXPECT_EQ (out.f4, 1.5f * static_cast<float> (i));
      if (i == 1)
        EXPECT_TRUE (std::isinf (out.f8));
      else
        EXPECT_EQ (out.f8, -0.1 * static_cast<double> (i));
      EXPECT_FALSE (out.t_null);
      // The comparison goes by t_size because out is reused from row to row, and the buffer may
      // still hold the tail of a longer text.
      EXPECT_EQ (std::string (out.t, out.t_size), texts[i]);
      EXPECT_EQ (out.y_null, i == 3);
      if (i != 3)
      {
        ASSERT_EQ (out.y_size, i);
        for (std::size_t j (0); j != i; ++j)
          EXPECT_EQ (out.y[j], static_cast<unsigned char> (j * 40));
      }
      // k is the primary key, so one row is all there can be, and this second fetch reaches the
      // end of the result before the next execute.
      EXPECT_EQ (sel.fetch (), pg::select_statement::no_data);
    }

    key = null_key;
    sel.execute ();
    ASSERT_EQ (sel.fetch (), pg::select_statement::success);
    EXPECT_TRUE (out.t_null);
    // Just one row was fetched and the end was not reached, so the result is released explicitly
    // before the commit.
    sel.free_result ();
    t.commit ();

    // The values were bound, never pasted: the table is still there and
    // holds the texts as they were.
    EXPECT_EQ (
      scalar ("SELECT count (*) FROM v WHERE t = '''; DROP TABLE v; --'"),
      "1");
  }

  // An entry with a null buffer is absent: its column or assignment is taken out of the text and
  // the remaining markers close up. The statements then run against the same row, each relying on
  // what the one before it left there.
  TEST_F (statements, absent_entries_leave_renumbered_typed_markers)
  {
    vesk::transaction t (db->begin ());
    pg::connection& c (current ());

    int i4 (7);
    long long i8 (8);
    char txt[] = "x";
    std::size_t txt_size (1);
    pg::bind p[3] = {
      {&i4, pg::bind::int4, nullptr, 0, nullptr, nullptr},
      {nullptr, pg::bind::int8, nullptr, 0, nullptr, nullptr}, // absent
      {txt, pg::bind::text, &txt_size, 0, nullptr, nullptr}};
    pg::binding pb (p, 3);

    pg::insert_statement ins (c, "INSERT INTO v\n(i4,\ni8,\nt)\nVALUES\n"
                                 "($1,\n$2,\n$3)",
                              true, pb);
    // The i8 column went together with its $2, the old $3 became $2, and the line breaks of the
    // source text became spaces.
    EXPECT_STREQ (ins.text (), "INSERT INTO v (i4, t) VALUES ($1, $2)");
    EXPECT_TRUE (ins.execute ());

    // An update whose first assignment is absent: $2 and the key's $4
    // become $1 and $2.
    long long key (7);
    pg::bind u[3] = {
      {nullptr, pg::bind::int4, nullptr, 0, nullptr, nullptr},
      {&i8, pg::bind::int8, nullptr, 0, nullptr, nullptr},
      {&key, pg::bind::int8, nullptr, 0, nullptr, nullptr}};
    pg::binding ub (u, 3);
    pg::update_statement up (c, "UPDATE v\nSET\ni4=$1,\ni8=$2\nWHERE i4=$3",
                             true, ub);
    EXPECT_STREQ (up.text (), "UPDATE v SET i8=$1 WHERE i4=$2");
    // The row inserted above has i4 = 7, which is the key, so it is the one updated and its i8
    // becomes 8. The next delete finds it by that value.
    EXPECT_EQ (up.execute (), 1u);

    // Nothing left to set: empty, nothing sent.
    pg::bind e[2] = {{nullptr, pg::bind::int4, nullptr, 0, nullptr, nullptr},
                     {&key, pg::bind::int8, nullptr, 0, nullptr, nullptr}};
    pg::binding eb (e, 2);
    // The WHERE entry is present, but the only assignment is absent. What remains is not a valid
    // UPDATE, so the statement counts as empty and execute returns 0 rows.
    pg::update_statement none (c, "UPDATE v\nSET\ni4=$1\nWHERE i4=$2", true,
                               eb);
    EXPECT_TRUE (none.empty ());
    EXPECT_EQ (none.execute (), 0u);

    pg::bind d[1] = {{&key, pg::bind::int8, nullptr, 0, nullptr, nullptr}};
    pg::binding db_ (d, 1);
    pg::delete_statement del (c, "DELETE FROM v WHERE i8 = $1", db_);
    // Set after the statement was built and still used, since the entry points at key. The first
    // delete removes the row that the update gave i8 = 8; the second finds it gone and returns 0
    // without an error.
    key = 8;
    EXPECT_EQ (del.execute (), 1u);
    EXPECT_EQ (del.execute (), 0u);
    t.commit ();
  }

  TEST_F (statements, on_conflict_reports_an_existing_key_as_false)
  {
    // Two unique constraints, while the insert names only id as its conflict target. A duplicate
    // id is skipped by the server, a duplicate u remains an error.
    exec (*db, "CREATE TABLE p (id int8 PRIMARY KEY, u int4 UNIQUE)");

    vesk::transaction t (db->begin ());
    pg::connection& c (current ());

    long long id (1);
    int u (1);
    pg::bind p[2] = {{&id, pg::bind::int8, nullptr, 0, nullptr, nullptr},
                     {&u, pg::bind::int4, nullptr, 0, nullptr, nullptr}};
    pg::binding pb (p, 2);
    pg::insert_statement ins (c, "INSERT INTO p\n(id,\nu)\nVALUES\n($1,\n$2)\n"
                                 "ON CONFLICT (id) DO NOTHING",
                              true, pb);

    EXPECT_TRUE (ins.execute ());
    EXPECT_FALSE (ins.execute ());       // the same id: already there
    id = 2;
    u = 2;
    EXPECT_TRUE (ins.execute ());        // and the transaction goes on

    // Another unique constraint still raises, naming it.
    id = 3;
    try
    {
      // id 3 is new but u is still 2 from the row before, so the conflict is on u alone.
      // PostgreSQL names the constraint after table and column, p_u_key.
      ins.execute ();
      FAIL () << "no exception";
    }
    catch (const pg::database_exception& e)
    {
      EXPECT_EQ (e.sqlstate (), "23505");
      EXPECT_EQ (e.constraint (), "p_u_key");
      EXPECT_NE (std::string (e.statement ()).find ("INSERT INTO p"),
                 std::string::npos);
    }
    // The failed insert aborted the transaction, and the rollback also takes away ids 1 and 2.
    // That is why (1, 1) can be inserted again below.
    t.rollback ();

    // Without ON CONFLICT an existing key is an error.
    exec (*db, "INSERT INTO p VALUES (1, 1)");
    vesk::transaction t2 (db->begin ());
    id = 1;
    // A value of u that no row has, so that the existing id is the only possible cause of the
    // failure.
    u = 5;
    pg::insert_statement plain (current (), "INSERT INTO p\n(id,\nu)\nVALUES\n"
                                            "($1,\n$2)",
                                true, pb);
    EXPECT_THROW (plain.execute (), pg::database_exception);
  }

  // Runs the plain, the bulk and the streaming path with server-side names switched off. The
  // switch and the tracer are set before the transaction begins and its statements are created.
  TEST_F (statements, unnamed_statements_work_without_server_side_names)
  {
    db->named_statements (false);
    vesk_test::recording_tracer tr;
    db->tracer (tr);

    vesk::transaction t (db->begin ());
    long long i8 (42);
    pg::bind p[1] = {{&i8, pg::bind::int8, nullptr, 0, nullptr, nullptr}};
    pg::binding pb (p, 1);
    pg::generic_statement ins (current (), "INSERT INTO v (i8) VALUES ($1)",
                               &pb);
    EXPECT_TRUE (ins.name ().empty ());
    EXPECT_EQ (ins.execute (), 1u);
    EXPECT_EQ (ins.execute (), 1u);

    // The pipeline and the stream send the text too.
    pg::insert_statement bulk (current (), "INSERT INTO v\n(i8)\nVALUES\n($1)",
                               true, pb);
    vesk::multiple_exceptions mex (typeid (vesk::object_already_persistent));
    // The callback is given the index of the element and puts that element's value into the bound
    // variable. Here k from 0 to 1499 gives i8 from 1000 to 2499, apart from the two rows with 42,
    // so the later query can tell them from each other.
    EXPECT_EQ (bulk.execute (1500, [&i8] (std::size_t k)
                             {
                               i8 = 1000 + static_cast<long long> (k);
                             },
                             mex),
               1500u);
    EXPECT_TRUE (mex.empty ());

    long long got (0), rows (0);
    pg::bind r[1] = {pg::bind_value (got)};
    pg::binding rb (r, 1);
    pg::select_statement sel (current (),
                              std::string ("SELECT i8 FROM v WHERE i8 >= 1000"),
                              nullptr, rb);
    sel.execute (true);
    while (sel.fetch () == pg::select_statement::success)
      ++rows;
    EXPECT_EQ (rows, 1500);
    t.commit ();

    EXPECT_EQ (scalar ("SELECT count (*) FROM v WHERE i8 = 42"), "2");
    EXPECT_EQ (scalar ("SELECT count (*) FROM pg_prepared_statements"), "0");
    // One record per statement object, for ins, bulk and sel. Running ins twice or bulk for 1500
    // elements adds none.
    EXPECT_EQ (tr.prepared.size (), 3u);
  }

  // A fetch into a buffer that is too small reports truncation and the full length, which lets the
  // caller provide a larger buffer and read the same row again without another query.
  TEST_F (statements, a_long_text_is_truncated_then_refetched_from_memory)
  {
    exec (*db, "INSERT INTO v (t) VALUES (repeat ('ab', 100))");

    vesk::transaction t (db->begin ());
    char small[8];
    std::size_t size (0);
    bool truncated (false);
    pg::bind r[1] = {{small, pg::bind::text, &size, sizeof (small), nullptr,
                      &truncated}};
    pg::binding rb (r, 1);
    pg::select_statement st (current (), std::string ("SELECT t FROM v"),
                             nullptr, rb);
    st.execute ();
    ASSERT_EQ (st.fetch (), pg::select_statement::truncated);
    EXPECT_TRUE (truncated);
    // The length of the whole value, 100 times two characters, and not the 8 bytes that the buffer
    // can hold.
    EXPECT_EQ (size, 200u);

    std::vector<char> big (size);
    // Buffer and capacity are changed in the entry itself. The statement's binding refers to that
    // array, so refetch sees the new buffer without being built again.
    r[0].buffer = big.data ();
    r[0].capacity = big.size ();
    EXPECT_EQ (st.refetch (), pg::select_statement::success);
    std::string expected;
    for (int i (0); i != 100; ++i)
      expected += "ab";
    EXPECT_EQ (std::string (big.data (), size), expected);
    // refetch did not move on: the table's single row is used up only by this fetch.
    EXPECT_EQ (st.fetch (), pg::select_statement::no_data);
    t.commit ();
  }

  TEST_F (statements, a_column_of_an_unreadable_type_says_to_cast_it)
  {
    vesk::transaction t (db->begin ());
    double d (0);
    pg::bind r[1] = {{&d, pg::bind::float8, nullptr, 0, nullptr, nullptr}};
    pg::binding rb (r, 1);
    pg::select_statement st (current (), std::string ("SELECT 1.5::numeric"),
                             nullptr, rb);
    st.execute ();
    // The refusal comes at fetch, not at execute. It is raised on the client's side: had the
    // server failed the statement, the transaction would be aborted and the cast below could not
    // run in it.
    EXPECT_THROW (st.fetch (), pg::database_exception);

    pg::select_statement cast (current (),
                               std::string ("SELECT 1.5::numeric::float8"),
                               nullptr, rb);
    cast.execute ();
    ASSERT_EQ (cast.fetch (), pg::select_statement::success);
    EXPECT_EQ (d, 1.5);
    cast.free_result ();
    t.commit ();
  }

  // With execute (true) the rows are read as fetch asks for them, and the connection belongs to
  // the stream until its end or free_result. The test goes through a full read, an early stop and
  // an error that arrives after some rows.
  TEST_F (statements, streaming_reads_rows_one_at_a_time_and_can_stop_early)
  {
    vesk::transaction t (db->begin ());
    pg::connection& c (current ());

    long long n (0);
    pg::bind r[1] = {{&n, pg::bind::int8, nullptr, 0, nullptr, nullptr}};
    pg::binding rb (r, 1);
    pg::select_statement st (
      c, std::string ("SELECT generate_series (1, 20000)::int8"), nullptr, rb);

    st.execute (true);
    long long sum (0), rows (0);
    while (st.fetch () == pg::select_statement::success)
    {
      sum += n;
      ++rows;
    }
    EXPECT_EQ (rows, 20000);
    EXPECT_EQ (sum, 20000LL * 20001 / 2);

    // Stopped after three rows: the rest is drained and the connection
    // runs the next statement.
    st.execute (true);
    for (int i (0); i != 3; ++i)
      ASSERT_EQ (st.fetch (), pg::select_statement::success);
    EXPECT_EQ (n, 3);

    // The connection runs nothing else while the stream is open: libpq's
    // refusal is an error of the backend, not a lost connection.
    EXPECT_THROW (c.execute ("SELECT 1"), pg::database_exception);
    EXPECT_FALSE (c.broken ());

    // Ends the stream with 19997 rows unread. Without this call the next statement would be
    // refused like the one above.
    st.free_result ();
    EXPECT_EQ (c.execute ("SELECT 1"), 1u);

    // An error in the middle of a stream reaches fetch ().
    pg::select_statement bad (
      c, std::string ("SELECT 10 / (3 - g) FROM generate_series (1, 5) g"),
      nullptr, rb);
    // The rows for g = 1 and g = 2 give 10 / 2 and 10 / 1; g = 3 divides by zero. The first two
    // have already been delivered by then, so a caller that streams must be ready for an error
    // after good rows.
    bad.execute (true);
    EXPECT_EQ (bad.fetch (), pg::select_statement::success);
    EXPECT_EQ (bad.fetch (), pg::select_statement::success);
    EXPECT_THROW (bad.fetch (), pg::database_exception);
  }

  // Two kinds of failure in a bulk insert: an existing key is noted at its position and the run
  // goes on, while a server error ends it and is marked fatal.
  TEST_F (statements, bulk_insert_reports_conflicts_and_stops_at_a_failure)
  {
    // The two ids that will conflict, both within the 0 to 2499 of the first run, and a check
    // constraint for the second run to violate.
    exec (*db, "CREATE TABLE b (id int8 PRIMARY KEY, n int4 CHECK (n >= 0));"
               "INSERT INTO b VALUES (5, 0), (1500, 0)");

    long long id;
    int n;
    pg::bind p[2] = {{&id, pg::bind::int8, nullptr, 0, nullptr, nullptr},
                     {&n, pg::bind::int4, nullptr, 0, nullptr, nullptr}};
    pg::binding pb (p, 2);
    const char* text = "INSERT INTO b\n(id,\nn)\nVALUES\n($1,\n$2)\n"
                       "ON CONFLICT (id) DO NOTHING";

    // 2500 rows over three synchronisations: the two existing ids are
    // reported where they are, everything else goes in.
    {
      vesk::transaction t (db->begin ());
      pg::insert_statement ins (current (), text, true, pb);
      vesk::multiple_exceptions mex (typeid (vesk::object_already_persistent));
      std::size_t r (ins.execute (2500,
                                  [&] (std::size_t i)
                                  {
                                    id = static_cast<long long> (i);
                                    n = 1;
                                  },
                                  mex));
      // The result counts the rows that went in, 2500 less the 2 conflicts, whereas attempted
      // counts the conflicts too.
      EXPECT_EQ (r, 2498u);
      EXPECT_EQ (mex.attempted (), 2500u);
      ASSERT_EQ (mex.failed (), 2u);
      EXPECT_EQ (mex.begin ()->position (), 5u);
      EXPECT_EQ ((++mex.begin ())->position (), 1500u);
      EXPECT_FALSE (mex.fatal ());

      // The connection left pipeline mode and works on.
      EXPECT_EQ (current ().execute ("SELECT 1"), 1u);
      t.commit ();
    }
    // The 2498 new rows and the 2 that were there before.
    EXPECT_EQ (scalar ("SELECT count (*) FROM b"), "2500");

    // A check violation at element 1200 is fatal: nothing after it runs and
    // the transaction must be rolled back.
    {
      vesk::transaction t (db->begin ());
      pg::insert_statement ins (current (), text, true, pb);
      vesk::multiple_exceptions mex (typeid (vesk::object_already_persistent));
      ins.execute (3000,
                   [&] (std::size_t i)
                   {
                     id = 10000 + static_cast<long long> (i);
                     n = i == 1200 ? -1 : 1;
                   },
                   mex);
      EXPECT_TRUE (mex.fatal ());
      // Elements 0 to 1200, the failing one included; the 1799 after it do not count as attempted.
      EXPECT_EQ (mex.attempted (), 1201u);
      ASSERT_EQ (mex.failed (), 1u);
      EXPECT_EQ (mex.begin ()->position (), 1200u);
      const pg::database_exception* e (
        dynamic_cast<const pg::database_exception*> (
          &mex.begin ()->exception ()));
      ASSERT_NE (e, nullptr);
      // The code for a check violation, which shows that the constraint on n failed and not the
      // key.
      EXPECT_EQ (e->sqlstate (), "23514");
      t.rollback ();
    }
    // The 1200 elements before the failure are gone as well, as they belonged to the same
    // transaction.
    EXPECT_EQ (scalar ("SELECT count (*) FROM b WHERE id >= 10000"), "0");
  }

  TEST_F (statements, copy_in_loads_every_row_in_binary_or_nothing_at_all)
  {
    exec (*db, "CREATE TABLE cp (id int8 PRIMARY KEY, name text, "
               "score float8, flag bool)");

    long long id;
    char name[32];
    std::size_t name_size;
    bool name_null;
    double score;
    bool flag;
    pg::bind b[4] = {
      {&id, pg::bind::int8, nullptr, 0, nullptr, nullptr},
      {name, pg::bind::text, &name_size, 0, &name_null, nullptr},
      {&score, pg::bind::float8, nullptr, 0, nullptr, nullptr},
      {&flag, pg::bind::boolean, nullptr, 0, nullptr, nullptr}};
    pg::binding image (b, 4);

    // Loads element i into the variables that image points at; copy_in calls it once per row. The
    // name is stored without a terminator, its length going into name_size, and every seventh is
    // NULL although the buffer is filled.
    auto fill = [&] (std::size_t i)
    {
      id = static_cast<long long> (i);
      std::string n ("n'" + std::to_string (i));
      name_size = n.size ();
      std::memcpy (name, n.data (), name_size);
      name_null = i % 7 == 0;
      score = 0.25 * static_cast<double> (i);
      flag = i % 2 != 0;
    };

    {
      vesk::transaction t (db->begin ());
      EXPECT_EQ (pg::copy_in (current (), "cp (id, name, score, flag)", image,
                              20000, fill),
                 20000u);
      t.commit ();
    }
    // Among 0 to 19999 there are 2858 multiples of 7, which leaves 17142 names. The scores add up
    // to 0.25 * 199990000 = 49997500, and half of the ids are odd.
    EXPECT_EQ (scalar ("SELECT count (*) || ' ' || count (name) || ' ' || "
                       "sum (score) || ' ' || count (*) FILTER (WHERE flag) "
                       "FROM cp"),
               "20000 17142 49997500 10000");
    EXPECT_EQ (scalar ("SELECT name FROM cp WHERE id = 12345"), "n'12345");

    // A duplicate key fails the whole COPY.
    {
      vesk::transaction t (db->begin ());
      // Element 5 repeats id 1, which the committed load above put there; the others, 30000 to
      // 30009, are new. The count at the end shows that none of them stayed.
      EXPECT_THROW (pg::copy_in (current (), "cp (id, name, score, flag)",
                                 image, 10,
                                 [&] (std::size_t i)
                                 {
                                   fill (i == 5 ? 1 : 30000 + i);
                                 }),
                    pg::database_exception);
    }

    // What fill throws ends the COPY and passes on; the connection works.
    {
      vesk::transaction t (db->begin ());
      EXPECT_THROW (pg::copy_in (current (), "cp (id, name, score, flag)",
                                 image, 10,
                                 [&] (std::size_t i)
                                 {
                                   if (i == 3)
                                     throw std::runtime_error ("no");
                                   fill (40000 + i);
                                 }),
                    std::runtime_error);
      t.rollback ();
    }
    // Still the rows of the first load: neither the elements before the duplicate nor 40000 to
    // 40002, filled before the throw, were kept.
    EXPECT_EQ (scalar ("SELECT count (*) FROM cp"), "20000");
    exec (*db, "SELECT 1");
  }

  // Binds a whole list of ids as one array parameter, so that a single statement serves lists of
  // different lengths. The ids are 10, 20 and so on up to 5000, and one that does not exist, which
  // simply yields no row.
  TEST_F (statements, many_objects_load_by_id_in_one_statement)
  {
    exec (*db, "INSERT INTO v (i8) SELECT g FROM generate_series (1, 5000) g");

    vesk::transaction t (db->begin ());
    std::vector<long long> ids;
    for (long long i (10); i <= 5000; i += 10)
      ids.push_back (i);
    ids.push_back (999999); // not there
    // The count has a variable of its own because the entry refers to it and reads it at each
    // execute; it has to live as long as the binding and be kept in step with the buffer.
    std::size_t n (ids.size ());

    pg::bind p[1] = {pg::bind_array (ids.data (), n)};
    pg::binding pb (p, 1);
    long long got;
    pg::bind r[1] = {{&got, pg::bind::int8, nullptr, 0, nullptr, nullptr}};
    pg::binding rb (r, 1);
    pg::select_statement st (
      current (),
      std::string ("SELECT i8 FROM v WHERE i8 = ANY ($1) ORDER BY i8"),
      &pb, rb);

    st.execute ();
    std::vector<long long> seen;
    while (st.fetch () == pg::select_statement::success)
      seen.push_back (got);
    // 501 ids were sent and 500 rows came back. ORDER BY makes the first and last of them
    // predictable.
    ASSERT_EQ (seen.size (), 500u);
    EXPECT_EQ (seen.front (), 10);
    EXPECT_EQ (seen.back (), 5000);

    // An empty list finds nothing, also when the record is pointed at an
    // empty vector, whose buffer is null: the previous list is not sent
    // again.
    std::vector<long long> none;
    p[0].buffer = none.data ();
    n = none.size ();
    st.execute ();
    EXPECT_EQ (st.fetch (), pg::select_statement::no_data);

    // Now the buffer is a real one again with 500 ids and more in it, but n is still 0: the count
    // decides how much is sent, not the pointer.
    p[0] = pg::bind_array (ids.data (), n);
    st.execute ();
    EXPECT_EQ (st.fetch (), pg::select_statement::no_data);
    t.commit ();
  }

  // A statement prepared on an empty vector has its parameter all the same
  // (an empty int8[]): no rows, and the connection goes on.
  TEST_F (statements, an_empty_id_list_from_the_start_finds_nothing)
  {
    exec (*db, "INSERT INTO v (i8) VALUES (1), (2), (3)");

    vesk::transaction t (db->begin ());
    std::vector<long long> ids;
    std::size_t n (ids.size ());
    // The vector has no elements and n is 0 when the statement is built. A scalar entry with a
    // null buffer would be dropped as absent, but an array entry must keep its $1.
    pg::bind p[1] = {pg::bind_array (ids.data (), n)};
    pg::binding pb (p, 1);
    long long got;
    pg::bind r[1] = {pg::bind_value (got)};
    pg::binding rb (r, 1);
    pg::select_statement st (
      current (), std::string ("SELECT i8 FROM v WHERE i8 = ANY ($1)"), &pb,
      rb);

    st.execute ();
    EXPECT_EQ (st.fetch (), pg::select_statement::no_data);
    EXPECT_FALSE (current ().broken ());

    ids = {2, 3};
    // The assignment gave the vector new storage, so the entry has to be pointed at it again. n is
    // set only afterwards and still counts, since it is read at execute.
    p[0] = pg::bind_array (ids.data (), n);
    n = ids.size ();
    st.execute ();
    std::vector<long long> seen;
    while (st.fetch () == pg::select_statement::success)
      seen.push_back (got);
    // The same statement, first run with an empty list, now finds the rows 2 and 3 without being
    // prepared anew by the test.
    EXPECT_EQ (seen.size (), 2u);
    EXPECT_EQ (current ().execute ("SELECT 1"), 1u);
    t.commit ();
  }
}
