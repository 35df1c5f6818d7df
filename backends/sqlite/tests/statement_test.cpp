// SQLite statements: bind records made from typed values, and what each
// kind of statement counts.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vesk/transaction.hpp>

#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/statement.hpp>

#include "support/temp-dir.hpp"

namespace
{
  using vesk::sqlite::bind;
  using vesk::sqlite::bind_value;
  using vesk::sqlite::binding;

  // The order of the members matters: each is built from the one before it, and destruction runs
  // backwards, so the transaction ends before the database closes and the database closes before
  // its directory is removed. Tests work through c, inside the open transaction t.
  class sqlite_statement: public ::testing::Test
  {
  protected:
    sqlite_statement ()
        : db (dir.file ("test.db")), t (db.begin ()),
          c (static_cast<vesk::sqlite::connection&> (t.connection ()))
    {
    }

    ~sqlite_statement () override
    {
      // A test may end the transaction itself; committing it again would be an error.
      if (!t.finalized ())
        t.commit ();
    }

    vesk_test::temp_dir dir;
    vesk::sqlite::database db;
    vesk::transaction t;
    vesk::sqlite::connection& c;
  };

  // Every kind of value goes in and comes back out through the records
  // that bind_value makes: each record's type must match its value's.
  TEST_F (sqlite_statement, typed_values_round_trip_through_their_records)
  {
    c.execute ("CREATE TABLE t (i INTEGER, r REAL, b INTEGER, s TEXT, "
               "x BLOB, n INTEGER)");

    // Too large for 32 bits and negative, so a record that narrowed the value or dropped its sign
    // would show.
    long long i (-1234567890123LL);
    double r (2.5);
    bool b (true);
    // Five bytes for four characters, as the last one takes two in UTF-8. The size counts bytes
    // and leaves out the terminator.
    char s[] = "caf\xc3\xa9";
    std::size_t s_size (std::strlen (s));
    // The zero byte at the front shows that the length comes from x_size and not from a search for
    // a terminator.
    unsigned char x[] = {0, 1, 0xff};
    std::size_t x_size (sizeof (x));
    long long n (7);
    // The flag wins over the value: NULL is stored although n holds 7.
    bool n_null (true);

    bind p[6] = {bind_value (i), bind_value (r), bind_value (b),
                 bind_value (s, s_size), bind_value (x, x_size),
                 bind_value (n, &n_null)};
    binding pb (p, 6);
    vesk::sqlite::insert_statement (
      c, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)", false, pb).execute ();

    long long oi (0);
    double o_r (0);
    bool ob (false);
    char os[16];
    std::size_t os_size (0);
    // The outputs start with the opposite of what is expected, so a flag or value that the fetch
    // does not write makes the test fail.
    bool os_truncated (true);
    // One byte too small for the three-byte blob, on purpose, to provoke truncation in one column
    // alone.
    unsigned char ox[2];
    std::size_t ox_size (0);
    bool ox_truncated (false);
    long long on (1);
    bool on_null (false);

    bind o[6] = {bind_value (oi), bind_value (o_r), bind_value (ob),
                 bind_value (os, os_size, sizeof (os), nullptr,
                             &os_truncated),
                 bind_value (ox, ox_size, sizeof (ox), nullptr,
                             &ox_truncated),
                 bind_value (on, &on_null)};
    binding ob_image (o, 6);

    vesk::sqlite::select_statement st (
      c, std::string ("SELECT i, r, b, s, x, n FROM t"), nullptr, ob_image);
    st.execute ();
    // One value that does not fit is enough for this result, yet the other columns are still
    // delivered in full.
    ASSERT_EQ (st.fetch (), vesk::sqlite::select_statement::truncated);
    EXPECT_EQ (oi, i);
    EXPECT_EQ (o_r, r);
    EXPECT_TRUE (ob);
    EXPECT_EQ (std::string (os, os_size), s);
    EXPECT_FALSE (os_truncated);
    EXPECT_TRUE (ox_truncated);
    // The size reports the full length of the value, 3, and not the 2 bytes that the buffer can
    // hold, so a caller can tell how much room is needed.
    EXPECT_EQ (ox_size, 3u);
    EXPECT_TRUE (on_null);
    st.free_result ();


    // The storage class that each record's type chose.
    char types[64];
    std::size_t types_size (0);
    bind tr[1] = {bind_value (types, types_size, sizeof (types))};
    binding tb (tr, 1);
    // Reading the values back could hide a wrong type that is converted both ways, so SQLite is
    // asked what it stored. The bool is expected as an integer, since SQLite has no boolean
    // storage class.
    vesk::sqlite::select_statement ts (
      c, std::string ("SELECT typeof (i) || ' ' || typeof (r) || ' ' || "
                      "typeof (b) || ' ' || typeof (s) || ' ' || "
                      "typeof (x) || ' ' || typeof (n) FROM t"),
      nullptr, tb);
    ts.execute ();
    ASSERT_EQ (ts.fetch (), vesk::sqlite::select_statement::success);
    EXPECT_EQ (std::string (types, types_size),
               "integer real integer text blob null");
    ts.free_result ();
  }

  // Statements that return columns count their rows; the others count the
  // rows they changed, which for a statement that changes none (DDL, an
  // UPDATE that matches nothing) is 0, whatever the statement before it
  // changed.
  TEST_F (sqlite_statement, each_kind_counts_returned_or_changed_rows)
  {
    c.execute ("CREATE TABLE t (a INTEGER); "
               "INSERT INTO t VALUES (1), (2), (3)");

    // Bound by every row below that takes a parameter, so each comparison is against 2.
    long long a (2);
    bind p[1] = {bind_value (a)};
    binding pb (p, 1);

    struct row
    {
      const char* name;
      std::function<std::size_t ()> run;
      std::size_t count;
    };

    using vesk::sqlite::delete_statement;
    using vesk::sqlite::generic_statement;
    using vesk::sqlite::update_statement;

    // The rows share one table and must run in this order. The first update turns 1, 2, 3 into 1,
    // 12, 13 and counts 2. The table creation and the update for a = 2 change nothing, the query
    // returns 3 rows, the first delete removes 12 and 13, and the second removes 1. The last
    // delete finds an empty table. The zero counts come after statements that did change or return
    // rows, so a stale count would be noticed.
    const std::vector<row> rows = {
      {"update", [&] {return update_statement (c, "UPDATE t SET a = a + 10 "
                                                  "WHERE a >= ?", false, pb)
                        .execute ();}, 2},
      {"DDL after it", [&] {return generic_statement (
                              c, "CREATE TABLE u (b)").execute ();}, 0},
      {"update matching nothing", [&] {return update_statement (
                                         c, "UPDATE t SET a = 0 WHERE a = ?",
                                         false, pb).execute ();}, 0},
      {"query", [&] {return generic_statement (c, "SELECT a FROM t")
                       .execute ();}, 3},
      {"delete returning", [&] {return delete_statement (
                                  c, "DELETE FROM t WHERE a > ? RETURNING a",
                                  pb).execute ();}, 2},
      {"delete", [&] {return delete_statement (c, "DELETE FROM t WHERE a < ?",
                                               pb).execute ();}, 1},
      {"generic delete of nothing", [&] {return generic_statement (
                                           c, "DELETE FROM t WHERE a = ?",
                                           &pb).execute ();}, 0}};

    for (const row& r: rows)
    {
      // Names the row in a failure message, as the expectation below is the same line for all of
      // them.
      SCOPED_TRACE (r.name);
      EXPECT_EQ (r.run (), r.count);
    }

    // An update whose every assignment is absent runs nothing.
    long long b (0);
    bind q[2] = {bind_value (b), bind_value (a)};
    // A null buffer marks the only assignment as absent. The WHERE parameter is still present, so
    // it alone does not keep the statement from being empty.
    q[0].buffer = nullptr;
    binding qb (q, 2);
    update_statement empty (c, "UPDATE \"t\"\nSET\n\"a\"=?\nWHERE \"a\"=?",
                            true, qb);
    EXPECT_TRUE (empty.empty ());
    // Executing an empty statement is allowed and reports 0 changed rows.
    EXPECT_EQ (empty.execute (), 0u);
  }
}
