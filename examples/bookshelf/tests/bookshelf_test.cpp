// Runs the bookshelf program as a user would and checks the account that it
// prints and what it leaves in the database file.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "support/server.hpp"

namespace
{
  struct run_result
  {
    int status;      // exit status, or -1 when the program did not exit
    std::string out; // standard output
    std::string err; // standard error
  };

  std::string
  read_file (const std::string& path)
  {
    // A file that cannot be opened reads as an empty string. A missing golden file therefore shows
    // up as a failed comparison, since a transcript is never empty.
    std::ifstream f (path);
    std::stringstream s;
    s << f.rdbuf ();
    return s.str ();
  }

  // A fresh directory per test, in which the program runs.
  class bookshelf: public ::testing::Test
  {
  protected:
    void
    SetUp () override
    {
      // mkdtemp replaces the X's in place, so it needs a writable buffer. dir_ takes the name only
      // once the directory exists.
      std::string t ("/tmp/bookshelf-test-XXXXXX");
      ASSERT_NE (mkdtemp (&t[0]), nullptr);
      dir_ = t;
    }

    void
    TearDown () override
    {
      std::string c ("rm -rf '" + dir_ + "'");
      EXPECT_EQ (std::system (c.c_str ()), 0);
    }

    run_result
    run (const std::string& args)
    {
      // The shell enters the test's directory first, so the default bookshelf.db, relative names
      // such as old.db and the two output files all land there. args goes in unquoted, to be split
      // into words by the shell; a caller must quote an argument that contains spaces. Each run
      // overwrites the output of the one before.
      std::string c ("cd '" + dir_ + "' && '" BOOKSHELF_EXECUTABLE "' " +
                     args + " >out.txt 2>err.txt");
      int s (std::system (c.c_str ()));
      run_result r;
      // system returns a wait status, not the exit code itself, so the code has to be extracted
      // before tests can compare it with 0 or 2.
      r.status = WIFEXITED (s) ? WEXITSTATUS (s) : -1;
      r.out = read_file (dir_ + "/out.txt");
      r.err = read_file (dir_ + "/err.txt");
      return r;
    }

    std::string
    path (const std::string& name) const
    {
      return dir_ + '/' + name;
    }

    // Stands between single quotes in the shell commands, so it must not contain one.
    std::string dir_;
  };

  // The rows of a query on the file, each row's columns joined by '|'.
  std::vector<std::string>
  rows (const std::string& file, const std::string& sql)
  {
    std::vector<std::string> r;
    sqlite3* db (nullptr);
    // Opened read-only, so that a check neither creates a missing file nor changes the one it
    // looks at.
    if (sqlite3_open_v2 (file.c_str (), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK)
    {
      ADD_FAILURE () << "cannot open " << file;
      // SQLite usually hands out a handle even when opening fails, and it has to be closed all the
      // same.
      sqlite3_close (db);
      return r;
    }

    sqlite3_stmt* s (nullptr);
    if (sqlite3_prepare_v2 (db, sql.c_str (), -1, &s, nullptr) != SQLITE_OK)
      ADD_FAILURE () << sql << ": " << sqlite3_errmsg (db);
    else
    {
      while (sqlite3_step (s) == SQLITE_ROW)
      {
        std::string row;
        for (int i (0); i != sqlite3_column_count (s); ++i)
        {
          // SQLite converts each value to text, so the number 4 and the text '4' read alike. A
          // null pointer stands for an SQL NULL. The text is copied into row at once because the
          // next step invalidates the pointer.
          const unsigned char* t (sqlite3_column_text (s, i));
          row += (i == 0 ? "" : "|") +
                 std::string (t != nullptr ? reinterpret_cast<const char*> (t)
                                           : "NULL");
        }
        r.push_back (row);
      }
    }
    // The statement goes before the connection, since sqlite3_close refuses to close one that
    // still has statements. After a failed prepare s is null, and finalizing null does nothing.
    sqlite3_finalize (s);
    sqlite3_close (db);
    return r;
  }

  std::string
  one (const std::string& file, const std::string& sql)
  {
    std::vector<std::string> r (rows (file, sql));
    // Any other number of rows becomes a text such as "<0 rows>", so the caller's comparison fails
    // with the count in its message instead of reading past an empty vector.
    return r.size () == 1 ? r[0] : "<" + std::to_string (r.size ()) + " rows>";
  }

  std::vector<std::string>
  columns (const std::string& file, const std::string& table)
  {
    // cid numbers the columns in table order, so comparing the result checks their order as well
    // as their names. A table that does not exist gives an empty list. The table name is pasted
    // into the SQL and must not contain a quote.
    return rows (file, "SELECT name FROM pragma_table_info ('" + table +
                         "') ORDER BY cid");
  }

  // Expects the account to contain each of the lines, in this order.
  void
  expect_in_order (const std::string& out,
                   const std::vector<std::string>& lines)
  {
    // Each search starts where the previous match ended, so a line listed twice must also be
    // printed twice. Text between the matches is ignored. The first miss ends the check, because
    // there is then no position from which to look for the rest.
    std::string::size_type p (0);
    for (const std::string& l: lines)
    {
      std::string::size_type q (out.find (l, p));
      if (q == std::string::npos)
      {
        ADD_FAILURE () << "missing, or out of order: " << l
                       << "\nin the account:\n" << out;
        return;
      }
      p = q + l.size ();
    }
  }

  // Comparisons put its braced lists in parentheses, as the preprocessor would otherwise split the
  // macro's arguments at the commas.
  typedef std::vector<std::string> strings;

  // A golden scenario: runs of the program in one directory, each run's
  // standard output and standard error recorded in
  // tests/golden/<name>.txt. BOOKSHELF_UPDATE_GOLDEN=1 in the environment
  // rewrites the files instead of comparing.
  struct scenario
  {
    // Also steers the PostgreSQL test, which skips names containing "-trace" and takes "new-file"
    // to mean the default file name.
    const char* name;
    strings runs; // the command lines, in order
  };

  // In each scenario the first run creates the file and the second one finds it. An empty string
  // is a run without arguments.
  const scenario scenarios[] = {
    {"new-file", {"", ""}},
    {"new-file-trace", {"--trace", "--trace"}},
    {"release-1", {"--db old.db --schema-version 1", "--db old.db"}},
    {"release-1-trace",
     {"--db old.db --schema-version 1 --trace", "--db old.db --trace"}},
    {"release-2", {"--db old.db --schema-version 2", "--db old.db"}},
    {"release-2-trace",
     {"--db old.db --schema-version 2 --trace", "--db old.db --trace"}}};
}

// The account and the statements, byte for byte as recorded.
TEST_F (bookshelf, output_equals_the_golden_files)
{
  const char* u (std::getenv ("BOOKSHELF_UPDATE_GOLDEN"));
  bool update (u != nullptr && std::string (u) == "1");

  for (const scenario& s: scenarios)
  {
    std::string got;
    for (const std::string& a: s.runs)
    {
      run_result r (run (a));
      // The transcript names the command, exit status and both streams of every run, so a change
      // in any of them breaks the comparison.
      got += "$ bookshelf " + a + "\n[exit " + std::to_string (r.status) +
             "]\n[stdout]\n" + r.out + "[stderr]\n" + r.err;
    }
    // All scenarios share this test's directory, and several reuse old.db. A file left behind
    // would make the next scenario's first run find an existing database, which --schema-version
    // refuses. The pattern stands outside the quotes so that the shell expands it.
    std::string c ("rm -f '" + dir_ + "'/*.db");
    ASSERT_EQ (std::system (c.c_str ()), 0);

    std::string g (std::string (BOOKSHELF_GOLDEN_DIR "/") + s.name + ".txt");
    // An updating run compares nothing; it only checks that the files could be written.
    if (update)
    {
      std::ofstream f (g, std::ios::binary);
      f << got;
      ASSERT_TRUE (f.good ()) << g;
    }
    else
      EXPECT_EQ (got, read_file (g)) << s.name;
  }
}

// The second run depends on what the first one left: it expects one loan of book 2, three tags on
// book 3 and the two extra books.
TEST_F (bookshelf, new_file_then_second_run)
{
  run_result r (run (""));
  ASSERT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_EQ (r.err, "");
  // Several fragments prove an absence by what they join together. FROM "book" directly followed
  // by WHERE shows that the query on the year left the author join out, and the blank line after
  // the INSERT into book_tags shows that no further statement followed it. The long UPDATE after
  // the rollback names every column, since the object then counts as changed throughout.
  expect_in_order (r.out, {
    "1. Database",
    "Opened bookshelf.db, a new file.",
    "2. Schema",
    "The file holds no schema: created it at version 4",
    "3. Persisting",
    "Persisted 3 authors and 6 books in one transaction.",
    "Loaded book 1 by id: \"Nineteen Eighty-Four\" (1949) by George Orwell.",
    "Books by Ursula K. Le Guin published after 1970:",
    "LEFT JOIN \"author\" AS \"author\" "
    "ON \"author\".\"id\"=\"book\".\"author\" WHERE",
    "4 \"The Dispossessed\" (1974)\n"
    "   The same query object for Italo Calvino after 1900: 2 books.",
    "Books published before 1950",
    "FROM \"book\" WHERE",
    "1 \"Nineteen Eighty-Four\" (1949)\n     2 \"Animal Farm\" (1945)\n",
    "Lent out \"Animal Farm\": loans 0 -> 1.",
    "Only the changed column is written:",
    "> UPDATE \"book\" SET \"loans\"=? WHERE \"id\"=?",
    "4. The session cache",
    "Loaded book 1 twice in one session: the same instance;",
    "the second load ran 0 statements.",
    "Books 1 and 2 share one author instance (George Orwell).",
    "Without a session, two loads of book 1 give two instances.",
    "5. A section",
    "details section is not loaded.",
    "> UPDATE \"book\" SET \"description\"=? WHERE \"id\"=?",
    "Tags: [science fiction, gender]",
    "Appended a tag and changed the first one:",
    "[speculative fiction, gender, anthropology]",
    "> UPDATE \"book_tags\" SET \"value\"=? WHERE \"object_id\"=? AND "
    "\"index\"=?",
    "> INSERT INTO \"book_tags\" (\"object_id\", \"index\", \"value\") "
    "VALUES (?, ?, ?)\n\n",
    "6. A rolled-back transaction",
    "> UPDATE \"book\" SET \"title\"=?, \"description\"=? WHERE \"id\"=?",
    "A rollback callback restored the object in memory:",
    "\"Nineteen Eighty-Four\" [dystopia, politics, classic]",
    "The tags vector dropped its position states and the details section",
    "counts as changed again",
    "The database still holds book 1 as it was:",
    "\"Nineteen Eighty-Four\" [dystopia, politics, classic]",
    "> UPDATE \"book\" SET \"title\"=?, \"author\"=?, \"year\"=?, "
    "\"loans\"=?, \"description\"=? WHERE \"id\"=?",
    "> DELETE FROM \"book_tags\" WHERE \"object_id\"=?\n",
    "7. A bulk persist",
    "multiple exceptions, 4 elements attempted, 2 failed:",
    "[1] object already persistent",
    "[3] object already persistent",
    "2 of 4 were persisted.",
    "The shelf holds 3 authors and 8 books, schema version 4."});

  // The update of step 3 and the partial update left the other columns as
  // they were; positions 0 and 2 of book 3's tags were written.
  std::string f (path ("bookshelf.db"));
  // The version and the migration flag, joined by rows: version 4, flag 0.
  EXPECT_EQ (one (f, "SELECT version, migration FROM schema_version"), "4|0");
  // The inner query sorts the links so that group_concat joins them in book order. A second link
  // to either book would show up as a repeated number.
  EXPECT_EQ (one (f, "SELECT group_concat (book, ',') FROM (SELECT book FROM "
                     "book_genre ORDER BY book)"),
             "1,2");
  // The author column holds the id, 1 for George Orwell. Only loans differs from the seed data,
  // where it is 0.
  EXPECT_EQ (one (f, "SELECT title, author, year, loans FROM book "
                     "WHERE id = 2"),
             "Animal Farm|1|1945|1");
  EXPECT_EQ (rows (f, "SELECT \"index\", value FROM book_tags "
                      "WHERE object_id = 3 ORDER BY \"index\""),
             (strings {"0|speculative fiction", "1|gender", "2|anthropology"}));
  // The text that revised_description builds from the title, year and author's name of book 3.
  EXPECT_EQ (one (f, "SELECT description FROM book WHERE id = 3"),
             "Revised: The Left Hand of Darkness (1969) by Ursula K. Le Guin, "
             "on the shelf since the first run.");

  // Nothing of the rolled-back transaction is stored.
  EXPECT_EQ (one (f, "SELECT title FROM book WHERE id = 1"),
             "Nineteen Eighty-Four");
  EXPECT_EQ (rows (f, "SELECT value FROM book_tags WHERE object_id = 1 "
                      "ORDER BY \"index\""),
             (strings {"dystopia", "politics", "classic"}));

  // The bulk persist kept the two new books and left the old ones alone.
  EXPECT_EQ (rows (f, "SELECT id, title FROM book WHERE id > 6 ORDER BY id"),
             (strings {"7|The Lathe of Heaven", "8|Cosmicomics"}));
  // Book 8 comes after the failed position 1, and its tags "fantasy" and "science" were stored
  // along with it.
  EXPECT_EQ (one (f, "SELECT count (*) FROM book_tags WHERE object_id = 8"),
             "2");

  // The second run finds everything in place and changes it once more.
  r = run ("");
  ASSERT_EQ (r.status, 0) << r.out << r.err;
  // The tag edits now run the other way: changing the first tag back is an UPDATE of one position,
  // and removing the last is a DELETE of one position. The bulk persist fails at all four
  // positions because books 7 and 8 exist since the first run.
  expect_in_order (r.out, {
    "Opened bookshelf.db, an existing file.",
    "The schema is current: version 4.",
    "Found 3 authors and 8 books from an earlier run.",
    "Lent out \"Animal Farm\": loans 1 -> 2.",
    "Tags: [speculative fiction, gender, anthropology]",
    "Removed the last tag and changed the first one back:",
    "[science fiction, gender]",
    "> UPDATE \"book_tags\" SET \"value\"=? WHERE \"object_id\"=? AND "
    "\"index\"=?",
    "> DELETE FROM \"book_tags\" WHERE \"object_id\"=? AND \"index\"=?",
    "multiple exceptions, 4 elements attempted, 4 failed:",
    "[0] object already persistent",
    "0 of 4 were persisted.",
    "The shelf holds 3 authors and 8 books, schema version 4."});
  EXPECT_EQ (one (f, "SELECT loans FROM book WHERE id = 2"), "2");
  EXPECT_EQ (rows (f, "SELECT value FROM book_tags WHERE object_id = 3 "
                      "ORDER BY \"index\""),
             (strings {"science fiction", "gender"}));
}

// The first run only produces the old file, which is inspected before the second run migrates it.
// Checking the old shape first shows that the migration really had something to change.
TEST_F (bookshelf, migrates_a_file_of_release_1)
{
  run_result r (run ("--db old.db --schema-version 1"));
  ASSERT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_NE (r.out.find ("Created old.db as release 1 of bookshelf left it: "
                         "schema version 1, 3 authors and 6 books."),
             std::string::npos) << r.out;

  std::string f (path ("old.db"));
  EXPECT_EQ (one (f, "SELECT version, migration FROM schema_version"), "1|0");
  EXPECT_EQ (columns (f, "book"),
             (strings {"id", "title", "author", "year", "loans", "keywords"}));
  // An empty result means that the table does not exist yet.
  EXPECT_EQ (rows (f, "SELECT name FROM sqlite_master "
                      "WHERE name = 'book_tags'"),
             strings ());

  r = run ("--db old.db");
  ASSERT_EQ (r.status, 0) << r.out << r.err;
  // The 13 tags are the seed books' 3 + 2 + 2 + 3 + 2 + 1. The migration works on 6 books, and the
  // shelf ends with 8 because the same run goes on to the bulk persist.
  expect_in_order (r.out, {
    "Opened old.db, an existing file.",
    "The file holds schema version 1; this build uses version 4.",
    "Migrating one version at a time:",
    "to version 2:",
    "data migration: wrote a first description for 6 books",
    "done: the file is at version 2",
    "to version 3:",
    "data migration: moved the keywords of 6 books into 13 tags",
    "done: the file is at version 3",
    "Found 3 authors and 6 books from an earlier run.",
    "Tags: [science fiction, gender]",
    "The shelf holds 3 authors and 8 books, schema version 4."});

  // The keywords became tag rows in their order, and the column is gone.
  EXPECT_EQ (one (f, "SELECT version, migration FROM schema_version"), "4|0");
  // description comes last because version 2 added it to an existing table, and version 3 then
  // dropped keywords from before it.
  EXPECT_EQ (columns (f, "book"),
             (strings {"id", "title", "author", "year", "loans",
                       "description"}));
  EXPECT_EQ (rows (f, "SELECT value FROM book_tags WHERE object_id = 1 "
                      "ORDER BY \"index\""),
             (strings {"dystopia", "politics", "classic"}));
  // Built by describe_books as title, year in parentheses, ", by ", name and a full stop. Book 5
  // still shows it after the run, whereas the tour gives book 3 a revised text.
  EXPECT_EQ (one (f, "SELECT description FROM book WHERE id = 5"),
             "Invisible Cities (1972), by Italo Calvino.");

  // Once migrated, the file is current for every later run.
  r = run ("--db old.db");
  ASSERT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_NE (r.out.find ("The schema is current: version 4."),
             std::string::npos) << r.out;
}

TEST_F (bookshelf, migrates_a_file_of_release_2)
{
  run_result r (run ("--db old.db --schema-version 2"));
  ASSERT_EQ (r.status, 0) << r.out << r.err;

  std::string f (path ("old.db"));
  EXPECT_EQ (one (f, "SELECT version, migration FROM schema_version"), "2|0");
  // Version 2 has added description, while keywords stays until version 3 has moved its contents.
  EXPECT_EQ (columns (f, "book"),
             (strings {"id", "title", "author", "year", "loans", "keywords",
                       "description"}));

  r = run ("--db old.db");
  ASSERT_EQ (r.status, 0) << r.out << r.err;
  // A file that starts at version 2 must not go through that step again.
  EXPECT_EQ (r.out.find ("to version 2:"), std::string::npos) << r.out;
  expect_in_order (r.out, {
    "The file holds schema version 2; this build uses version 4.",
    "to version 3:",
    "moved the keywords of 6 books into 13 tags",
    "done: the file is at version 3"});
  EXPECT_EQ (one (f, "SELECT version, migration FROM schema_version"), "4|0");
}

TEST_F (bookshelf, traces_statements_on_request_only)
{
  run_result r (run ("--trace"));
  ASSERT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_NE (r.err.find ("CREATE TABLE \"book\""), std::string::npos) << r.err;
  // The line break right after the condition makes this match the whole end of the line, with
  // parameters still written as ?.
  EXPECT_NE (r.err.find ("UPDATE \"book\" SET \"loans\"=? WHERE \"id\"=?\n"),
             std::string::npos) << r.err;
  EXPECT_NE (r.err.find ("ROLLBACK"), std::string::npos) << r.err;
  // Plain --trace leaves out the preparing of statements; the next run shows that --trace=full
  // includes it.
  EXPECT_EQ (r.err.find ("PREPARE "), std::string::npos) << r.err;

  r = run ("--trace=full");
  ASSERT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_NE (r.err.find ("PREPARE SELECT"), std::string::npos) << r.err;

  r = run ("");
  ASSERT_EQ (r.status, 0) << r.out << r.err;
  // The trace goes to standard error, so an untraced run must leave that stream empty.
  EXPECT_EQ (r.err, "");
}

TEST_F (bookshelf, refuses_bad_command_lines)
{
  run_result r (run ("--help"));
  EXPECT_EQ (r.status, 0);
  // Searching backwards from position 0 can only match at the very start, which makes this a test
  // for a prefix.
  EXPECT_EQ (r.out.rfind ("Usage: bookshelf", 0), 0u) << r.out;

  // Exit status 2 marks a refused command line: an unknown option, an option without its value, or
  // a version just outside the range 1 to 4.
  EXPECT_EQ (run ("--frobnicate").status, 2);
  EXPECT_EQ (run ("--db").status, 2);
  EXPECT_EQ (run ("--schema-version 5").status, 2);
  EXPECT_EQ (run ("--schema-version 0").status, 2);

  // An older release is only ever made in a new file.
  ASSERT_EQ (run ("--db x.db --schema-version 1").status, 0);
  // The file exists by now, so asking for a release is refused, and the version read afterwards
  // shows that the refused run did not migrate it.
  r = run ("--db x.db --schema-version 2");
  EXPECT_EQ (r.status, 2);
  EXPECT_EQ (one (path ("x.db"), "SELECT version FROM schema_version"), "1");
}

namespace
{
  // s in single quotes for the shell.
  std::string
  shell_quoted (const std::string& s)
  {
    // A quote cannot be escaped inside single quotes, so each one closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string r ("'");
    for (char c: s)
      r += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return r + "'";
  }

  // out with every mention of the server (quoted for the shell or not) as
  // the SQLite run names its file, and the server's words for what holds the
  // schema as the file's.
  std::string
  as_on_sqlite (std::string out, const std::string& conninfo,
                const std::string& file)
  {
    // The order matters: the quoted connection string comes before the bare one. Replacing the
    // bare one first would leave its quotes standing around the file name, and the text would no
    // longer equal the SQLite run's.
    const std::pair<std::string, std::string> words[] = {
      {shell_quoted (conninfo), file},
      {conninfo, file},
      {"vesk runtime on PostgreSQL\n", "vesk runtime on SQLite\n"},
      {", a database with no schema yet.", ", a new file."},
      {", a database with a schema.", ", an existing file."},
      {"The database holds ", "The file holds "},
      {"done: the database is at", "done: the file is at"},
      // A one-element IN list, which PostgreSQL receives as an array.
      {"\" = ANY (?))", "\" IN (?))"}};

    // After each replacement the search goes on behind the inserted text, so a replacement that
    // contained its own search text could not loop forever.
    for (const auto& w: words)
      for (std::string::size_type p (0);
           (p = out.find (w.first, p)) != std::string::npos;
           p += w.second.size ())
        out.replace (p, w.first.size (), w.second);
    return out;
  }
}

// The same scenarios on the test server, each in a schema of its own: the
// account is the SQLite run's, once the server's connection string reads as
// the file's name and the first line names SQLite.
TEST_F (bookshelf, runs_the_same_on_postgresql)
{
  VESK_PGSQL_REQUIRE_SERVER ();

  for (const scenario& s: scenarios)
  {
    std::string name (s.name);
    if (name.find ("-trace") != std::string::npos)
      continue; // the statements differ in their parameter markers

    // Made anew for each scenario, so that its first run finds no tables from the one before.
    vesk_test::test_schema schema;
    std::string ci (schema.conninfo ());
    // The name that the golden file uses for the database; runs without --db use bookshelf.db.
    std::string file (name == "new-file" ? "bookshelf.db" : "old.db");

    std::string got;
    for (const std::string& a: s.runs)
    {
      // The SQLite run's arguments, --db FILE naming the server instead.
      std::string pa (a);
      std::string::size_type p (pa.find ("--db " + file));
      // The 6 counts the five characters of "--db " and the space after the file name. From "--db
      // old.db --schema-version 1" it removes 12 characters and leaves "--schema-version 1". When
      // nothing follows the name, erase stops at the end of the string and leaves it empty.
      if (p != std::string::npos)
        pa.erase (p, 6 + file.size ());
      // The connection string is quoted so that the shell passes it on as one argument, whatever
      // spaces it contains.
      pa = "--db " + shell_quoted (ci) + (pa.empty () ? "" : " ") + pa;

      run_result r (run (pa));
      // Records the SQLite arguments a, not pa, because the golden file shows those. Only standard
      // output is translated; standard error has to match as it is.
      got += "$ bookshelf " + a + "\n[exit " + std::to_string (r.status) +
             "]\n[stdout]\n" + as_on_sqlite (r.out, ci, file) +
             "[stderr]\n" + r.err;
    }

    EXPECT_EQ (got, read_file (std::string (BOOKSHELF_GOLDEN_DIR "/") +
                               s.name + ".txt"))
      << s.name;

    vesk_test::pgconn_ptr c (schema.raw ());
    // The cast turns the flag into a number, so that the pair reads "4|0" as in the SQLite tests.
    EXPECT_EQ (vesk_test::raw_exec (
                 c.get (), "SELECT version || '|' || migration::int "
                           "FROM schema_version"),
               "4|0") << s.name;
    // The six seed books and the two that the bulk persist added.
    EXPECT_EQ (vesk_test::raw_exec (c.get (), "SELECT count (*) FROM book"),
               "8") << s.name;
  }
}
