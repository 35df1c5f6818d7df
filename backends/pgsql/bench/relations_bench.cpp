// Relations to many objects through the mapping layer on PostgreSQL, in
// one run, in wall time:
//
// - the authors (a tenth of VESK_PGSQL_BENCH_ROWS, 1,000 by default) with
//   their books (ten each) read eagerly through a to-many relation by
//   m::query (two statements: the authors, then their books by IN), against
//   the same two statements written directly on libpq (the books by
//   = ANY ($1) of an int8[]) reading the rows into new objects, and against
//   one statement of books per author: through the layer (a query per
//   author, the books' author from the session) and on libpq (one prepared
//   statement);
// - one genre added to a tagged object with 100 genres through a
//   many-to-many relation and written by m::update in a session (one
//   INSERT into the link table), against that INSERT prepared on libpq;
//   the genre is taken away again outside the timing.
//
// The server is the one VESK_PGSQL_CONNINFO names, or one of the run's own.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include <benchmark/benchmark.h>

#include <vesk/mapping.hpp>
#include <vesk/session.hpp>
#include <vesk/transaction.hpp>

#include <vesk/pgsql/database.hpp>
#include <vesk/pgsql/mapping.hpp>

#include "support/ratio.hpp"
#include "tests/support/private-server.hpp"

namespace relations_bench
{
  namespace m = vesk::mapping;

  // Declared ahead because author holds pointers to book before book is defined, and book in turn
  // points back to author.
  struct book;

  // Once books is filled, author and book own each other through shared pointers, so the reference
  // counts cannot reach zero by themselves. The code that reads authors with their books has to
  // clear books again, which check_and_release does.
  struct author
  {
    long long id = 0;
    std::string name;
    std::vector<std::shared_ptr<book>> books;
  };

  struct book
  {
    long long id = 0;
    std::string title;
    // The type is written with its namespace because the member has the same name: inside the
    // class a plain author would mean the member from here on.
    std::shared_ptr<relations_bench::author> author;
    long long year = 0;
  };

  // The unnamed pointer selects the overload by type and its value is not used. The function
  // stands after book because &book::author needs the complete class. The relation adds no column
  // to bench_rel_author: it is described by the member on the other side, whose column in
  // bench_rel_book holds the author's id.
  constexpr auto
  vesk_mapping (const author*)
  {
    return m::table<author> ("bench_rel_author",
      m::id (&author::id, "id"),
      m::column (&author::name, "name"),
      m::to_many (&author::books, &book::author));
  }

  constexpr auto
  vesk_mapping (const book*)
  {
    return m::table<book> ("bench_rel_book",
      m::id (&book::id, "id"),
      m::column (&book::title, "title"),
      m::to_one (&book::author, "author"),
      m::column (&book::year, "year"));
  }

  struct genre
  {
    long long id = 0;
    std::string name;
  };

  // Mapped to a table of a single id column; the genres live in the link table as pairs of ids.
  struct tagged
  {
    long long id = 0;
    // The list has to be loaded before it is changed: BM_link_added_vesk calls load () first and
    // works on get () afterwards.
    m::lazy_many<genre> genres;
  };

  constexpr auto
  vesk_mapping (const genre*)
  {
    return m::table<genre> ("bench_rel_genre",
      m::id (&genre::id, "id"),
      m::column (&genre::name, "name"));
  }

  // The link table and its two column names must agree with the CREATE TABLE in fill, since the
  // mapping does not create the table here.
  constexpr auto
  vesk_mapping (const tagged*)
  {
    return m::table<tagged> ("bench_rel_tagged",
      m::id (&tagged::id, "id"),
      m::many_to_many (&tagged::genres, "bench_rel_tagged_genre")
        .columns ("tagged", "genre"));
  }

  // The same tables without the relation to many books.
  struct plain_author
  {
    long long id = 0;
    std::string name;
  };

  struct plain_book
  {
    long long id = 0;
    std::string title;
    // The pointer goes one way, from book to author, so these objects form no cycle and are freed
    // without the clearing that author and book need.
    std::shared_ptr<plain_author> author;
    long long year = 0;
  };

  // Names the same table as author, so queries of plain_author read the rows that fill wrote
  // through the other class, but without bringing in the books.
  constexpr auto
  vesk_mapping (const plain_author*)
  {
    return m::table<plain_author> ("bench_rel_author",
      m::id (&plain_author::id, "id"),
      m::column (&plain_author::name, "name"));
  }

  constexpr auto
  vesk_mapping (const plain_book*)
  {
    return m::table<plain_book> ("bench_rel_book",
      m::id (&plain_book::id, "id"),
      m::column (&plain_book::title, "title"),
      m::to_one (&plain_book::author, "author"),
      m::column (&plain_book::year, "year"));
  }
}

namespace
{
  namespace m = vesk::mapping;
  using namespace relations_bench;

  // Read from the environment once and then fixed, so the tables and the later row checks agree.
  // The lower bound of 10 keeps authors () at 1 or more, which fill needs for i % authors (). Text
  // that is not a number gives 0 from atol and so becomes 10.
  std::size_t
  books ()
  {
    static std::size_t n ([] {
      const char* v (std::getenv ("VESK_PGSQL_BENCH_ROWS"));
      std::size_t r (v != nullptr ? static_cast<std::size_t> (std::atol (v))
                                  : std::size_t (10000));
      return r < 10 ? std::size_t (10) : r;
    } ());
    return n;
  }

  // Integer division: 10000 books give 1000 authors with ten books each, while 25 books give 2
  // authors, with 13 and 12 books.
  std::size_t
  authors () {return books () / 10;}

  const long long genres = 100; // of the tagged object, as many others

  // An empty variable counts as unset. own is static so that a private server stays up as long as
  // the program needs it. db () calls this function while its own static is being built, so that
  // database object is destroyed before the server is.
  const std::string&
  conninfo ()
  {
    static std::unique_ptr<vesk_test::private_server> own;
    static std::string c ([] {
      const char* v (std::getenv ("VESK_PGSQL_CONNINFO"));
      if (v != nullptr && *v != '\0')
        return std::string (v);
      own.reset (new vesk_test::private_server);
      return own->conninfo ();
    } ());
    return c;
  }

  // One connection, opened at the first call and shared by the code written on libpq. Prepared
  // statements belong to the connection and outlive the benchmark function that made them, which
  // is why those functions end with DEALLOCATE.
  PGconn*
  raw ()
  {
    static PGconn* c ([] {
      PGconn* r (PQconnectdb (conninfo ().c_str ()));
      if (PQstatus (r) != CONNECTION_OK)
        throw std::runtime_error (PQerrorMessage (r));
      return r;
    } ());
    return c;
  }

  // Gives the result back when its status is the expected one, and the caller then owns it and
  // must clear it. On any other status the result is cleared here and the server's message is
  // thrown. Statements that return rows need PGRES_TUPLES_OK as the second argument.
  PGresult*
  must (PGresult* r, ExecStatusType ok = PGRES_COMMAND_OK)
  {
    ExecStatusType s (PQresultStatus (r));
    if (s != ok)
    {
      // Copied before PQclear, because the message is stored inside the result.
      std::string e (PQresultErrorMessage (r));
      PQclear (r);
      throw std::runtime_error (e);
    }
    return r;
  }

  // The text may hold several statements separated by semicolons. PQexec then runs them as one
  // transaction, unless they contain transaction commands themselves, and returns the last result.
  void
  exec (const std::string& text)
  {
    PQclear (must (PQexec (raw (), text.c_str ())));
  }

  // Connects apart from raw (), so what is written here becomes visible to the libpq side only
  // after a commit.
  vesk::pgsql::database&
  db ()
  {
    static vesk::pgsql::database d (conninfo ());
    return d;
  }

  // The tables, filled once per run.
  void
  fill ()
  {
    // The initializer of a local static runs at the first call, so the benchmarks can all call
    // fill and the work is done once. If it throws, the next call tries again, and the DROP
    // statements make that possible.
    static bool done ([] {
      // Tables that hold references are dropped before the tables they refer to: books before
      // authors, the link table before tagged objects and genres. Creation goes the other way
      // round. The SET silences the notices DROP IF EXISTS gives for missing tables.
      exec ("SET client_min_messages = warning;"
            "DROP TABLE IF EXISTS bench_rel_book;"
            "DROP TABLE IF EXISTS bench_rel_author;"
            "CREATE TABLE bench_rel_author (id int8 PRIMARY KEY, "
            "name text NOT NULL);"
            "CREATE TABLE bench_rel_book (id int8 PRIMARY KEY, "
            "title text NOT NULL, author int8 NULL REFERENCES "
            "bench_rel_author (id), year int8 NOT NULL);"
            "CREATE INDEX bench_rel_book_author_idx ON bench_rel_book "
            "(author);"
            "DROP TABLE IF EXISTS bench_rel_tagged_genre;"
            "DROP TABLE IF EXISTS bench_rel_tagged;"
            "DROP TABLE IF EXISTS bench_rel_genre;"
            "CREATE TABLE bench_rel_genre (id int8 PRIMARY KEY, "
            "name text NOT NULL);"
            "CREATE TABLE bench_rel_tagged (id int8 PRIMARY KEY);"
            "CREATE TABLE bench_rel_tagged_genre (tagged int8 NOT NULL "
            "REFERENCES bench_rel_tagged (id) ON DELETE CASCADE, genre int8 "
            "NOT NULL REFERENCES bench_rel_genre (id) ON DELETE CASCADE, "
            "PRIMARY KEY (tagged, genre))");
      vesk::transaction t (db ().begin ());
      std::vector<std::shared_ptr<author>> as;
      for (std::size_t i (0); i != authors (); ++i)
      {
        as.push_back (std::make_shared<author> ());
        as.back ()->id = static_cast<long long> (i + 1);
        as.back ()->name = "Author number " + std::to_string (i);
      }
      // Written before the books, whose author column refers to these rows.
      m::persist (db (), as);
      std::vector<book> bs (books ());
      for (std::size_t i (0); i != books (); ++i)
      {
        bs[i].id = static_cast<long long> (i + 1);
        bs[i].title = "Book title number " + std::to_string (i);
        // Books are dealt out in turn: with 1000 authors, author 1 gets the books with ids 1,
        // 1001, 2001 and so on up to 9001, so an author's books are spread over the table. The
        // books lists of these authors stay empty, so no cycle arises here.
        bs[i].author = as[i % authors ()];
        // The years repeat from 1950 to 2019.
        bs[i].year = 1950 + static_cast<long long> (i % 70);
      }
      m::persist (db (), bs);
      std::vector<std::shared_ptr<genre>> gs;
      for (long long i (0); i != 2 * genres; ++i)
      {
        gs.push_back (std::make_shared<genre> ());
        gs.back ()->id = i + 1;
        gs.back ()->name = "genre " + std::to_string (i);
      }
      m::persist (db (), gs);
      tagged x;
      x.id = 1;
      // The first 100 genres, ids 1 to 100, are linked. Ids 101 to 200 stay free for the two
      // BM_link_added benchmarks, which could not insert a pair that already exists under the
      // primary key.
      x.genres = std::vector<std::shared_ptr<genre>> (gs.begin (),
                                                      gs.begin () + genres);
      m::persist (db (), x);
      // Must come before the VACUUM calls, which run on the other connection and would not see
      // uncommitted tables.
      t.commit ();
      // VACUUM refuses to run inside a transaction block, so each one is a call of its own and not
      // part of a longer text.
      exec ("VACUUM ANALYZE bench_rel_author");
      exec ("VACUUM ANALYZE bench_rel_book");
      return true;
    } ());
    (void) done;
  }

  // The authors read, their books each pointing back to its author: the
  // cycles let go.
  void
  check_and_release (benchmark::State& s,
                     std::vector<std::shared_ptr<author>>& r)
  {
    // Counts the books over the authors read, to be compared with the size of the table below.
    std::size_t n (0);
    for (const std::shared_ptr<author>& a: r)
    {
      n += a->books.size ();
      // Looks at the first book of each author: its pointer must lead to this very object, not to
      // a second copy of the same author.
      if (!a->books.empty () && a->books.front ()->author != a)
        s.SkipWithError ("a book without its author");
      // Drops the books and with them their pointers to the author, which breaks the cycle.
      // Without it the objects of each iteration would stay in memory. Both eager benchmarks and
      // the libpq one per author call this inside the timed loop, so they pay for the release
      // alike.
      a->books.clear ();
    }
    if (r.size () != authors () || n != books ())
      s.SkipWithError ("rows missing");
  }

  void
  BM_to_many_eager_vesk (benchmark::State& s)
  {
    fill ();
    for (auto _: s)
    {
      vesk::transaction t (db ().begin ());
      // The books come with the authors, as the mapping of author names the relation. No further
      // query is written here.
      std::vector<std::shared_ptr<author>> r (m::query<author> (db ()));
      benchmark::DoNotOptimize (r);
      check_and_release (s, r);
      t.commit ();
    }
    // Authors and books both count as items: 1000 + 10000 = 11000 per iteration by default.
    s.SetItemsProcessed (
      static_cast<long long> (s.iterations () * (authors () + books ())));
  }
  // Wall time is used because much of the work happens in the server, another process whose time
  // this program's CPU clock does not show.
  BENCHMARK (BM_to_many_eager_vesk)->Unit (benchmark::kMillisecond)
    ->UseRealTime ();

  // Binary int8 values arrive as eight bytes, the highest first. Shifting them in one by one works
  // on any host byte order: bytes ending in 01 2C give 1 * 256 + 44 = 300. The column must be a
  // non-null int8 in a binary result.
  long long
  get_int8 (PGresult* r, int row, int col)
  {
    // Unsigned, so that a byte above 127 is not sign-extended and does not overwrite the higher
    // bits when it is OR-ed in.
    const unsigned char* p (
      reinterpret_cast<const unsigned char*> (PQgetvalue (r, row, col)));
    std::uint64_t v (0);
    for (int i (0); i != 8; ++i)
      v = (v << 8) | p[i];
    return static_cast<long long> (v);
  }

  std::vector<std::shared_ptr<author>>
  read_authors ()
  {
    // The last argument asks for binary results, which get_int8 relies on. The order of the
    // authors is left to the server, so callers find an author by id and not by position.
    PGresult* r (must (PQexecParams (raw (),
                                     "SELECT id, name FROM bench_rel_author",
                                     0, nullptr, nullptr, nullptr, nullptr,
                                     1),
                       PGRES_TUPLES_OK));
    std::vector<std::shared_ptr<author>> as;
    int n (PQntuples (r));
    as.reserve (static_cast<std::size_t> (n));
    for (int i (0); i != n; ++i)
    {
      std::shared_ptr<author> a (std::make_shared<author> ());
      a->id = get_int8 (r, i, 0);
      // The length comes from the result, which saves a search for the end of the text. The bytes
      // are copied, as PQclear frees them below.
      a->name.assign (PQgetvalue (r, i, 1),
                      static_cast<std::size_t> (PQgetlength (r, i, 1)));
      as.push_back (std::move (a));
    }
    PQclear (r);
    return as;
  }

  // The books of result r, each to the author at its author id.
  template <class F>
  void
  read_books (PGresult* r, F&& owner)
  {
    int n (PQntuples (r));
    for (int i (0); i != n; ++i)
    {
      // A null has no eight bytes to read, so this test must come before get_int8.
      if (PQgetisnull (r, i, 2))
        continue;
      // owner maps an author id to the place of that author's shared pointer, or null to leave the
      // book out. The columns are expected in the order id, title, author, year.
      const std::shared_ptr<author>* a (owner (get_int8 (r, i, 2)));
      if (a == nullptr)
        continue;
      std::shared_ptr<book> b (std::make_shared<book> ());
      b->id = get_int8 (r, i, 0);
      b->title.assign (PQgetvalue (r, i, 1),
                       static_cast<std::size_t> (PQgetlength (r, i, 1)));
      b->year = get_int8 (r, i, 3);
      // Set while b still holds the book: the next line moves it into the list. Together the two
      // lines close the cycle that check_and_release opens.
      b->author = *a;
      (*a)->books.push_back (std::move (b));
    }
  }

  void
  BM_to_many_eager_libpq (benchmark::State& s)
  {
    fill ();
    for (auto _: s)
    {
      exec ("BEGIN");
      std::vector<std::shared_ptr<author>> as (read_authors ());
      // From an author's id to its index in as, so that each book finds its author without a
      // search through the vector.
      std::map<long long, std::size_t> at;
      // The ids are joined into the text form of an array, such as {1,2,3}, and travel as one
      // parameter however many authors there are.
      std::string ids ("{");
      for (std::size_t i (0); i != as.size (); ++i)
      {
        if (i != 0)
          ids += ',';
        ids += std::to_string (as[i]->id);
        at.emplace (as[i]->id, i);
      }
      ids += '}';
      // Taken once ids is complete, since appending could move its buffer.
      const char* v[1] = {ids.c_str ()};
      // No parameter types or formats are given: the parameter goes as text and the cast to int8[]
      // in the statement sets its type. The result is still binary.
      PGresult* r (must (
        PQexecParams (raw (),
                      "SELECT id, title, author, year FROM bench_rel_book "
                      "WHERE author = ANY ($1::int8[]) ORDER BY id",
                      1, nullptr, v, nullptr, nullptr, 1),
        PGRES_TUPLES_OK));
      // The pointers handed out lead into as, which therefore must not grow while the books are
      // read.
      read_books (r, [&as, &at] (long long id)
                  {
                    auto i (at.find (id));
                    return i != at.end () ? &as[i->second] : nullptr;
                  });
      PQclear (r);
      exec ("COMMIT");
      benchmark::DoNotOptimize (as);
      check_and_release (s, as);
    }
    s.SetItemsProcessed (
      static_cast<long long> (s.iterations () * (authors () + books ())));
  }
  BENCHMARK (BM_to_many_eager_libpq)->Unit (benchmark::kMillisecond)
    ->UseRealTime ();

  // Uses the plain classes, because a query of author would already fetch the books and leave
  // nothing to ask for per author.
  void
  BM_to_many_per_author_vesk (benchmark::State& s)
  {
    fill ();
    for (auto _: s)
    {
      vesk::transaction t (db ().begin ());
      vesk::session session; // the books' author from the session
      std::vector<std::shared_ptr<plain_author>> r (
        m::query<plain_author> (db ()));
      // One list per author, kept beside the authors as plain_author has no place for books.
      std::vector<std::vector<std::shared_ptr<plain_book>>> own (r.size ());
      long long owner (0);
      // The condition refers to the variable owner and not to its value at this point, so one
      // query object serves the whole loop. owner must outlive q.
      vesk::query_base q (m::q<&plain_book::author> == vesk::ref (owner));
      q += "ORDER BY \"bench_rel_book\".\"id\"";
      std::size_t n (0);
      for (std::size_t i (0); i != r.size (); ++i)
      {
        // Set before the query runs, as this is the value it will look for. Left at 0 it would
        // match no book, because the ids begin at 1.
        owner = r[i]->id;
        own[i] = m::query<plain_book> (db (), q);
        n += own[i].size ();
      }
      benchmark::DoNotOptimize (own);
      // The result is checked here directly, since check_and_release takes authors with lists.
      if (r.size () != authors () || n != books ())
        s.SkipWithError ("rows missing");
      t.commit ();
    }
    s.SetItemsProcessed (
      static_cast<long long> (s.iterations () * (authors () + books ())));
  }
  BENCHMARK (BM_to_many_per_author_vesk)->Unit (benchmark::kMillisecond)
    ->UseRealTime ();

  void
  BM_to_many_per_author_libpq (benchmark::State& s)
  {
    fill ();
    Oid types[1] = {20};
    // Prepared before the timed loop, so the loop pays for execution alone. The parameter type is
    // fixed here because the key is sent in binary.
    PQclear (must (PQprepare (raw (), "bench_rel_books_of",
                              "SELECT id, title, author, year FROM "
                              "bench_rel_book WHERE author = $1 ORDER BY id",
                              1, types)));
    for (auto _: s)
    {
      exec ("BEGIN");
      std::vector<std::shared_ptr<author>> as (read_authors ());
      for (const std::shared_ptr<author>& a: as)
      {
        char key[8];
        std::uint64_t k (static_cast<std::uint64_t> (a->id));
        // Fills the key from the last byte backwards, so the highest byte comes first: for id 300,
        // key[7] is 2C, key[6] is 01 and the rest are 0.
        for (int i (7); i >= 0; --i, k >>= 8)
          key[i] = static_cast<char> (k & 0xff);
        const char* v[1] = {key};
        // A binary parameter needs its length stated, as it may contain zero bytes; the format 1
        // marks it as binary.
        int l[1] = {8}, f[1] = {1};
        PGresult* r (must (PQexecPrepared (raw (), "bench_rel_books_of", 1, v,
                                           l, f, 1),
                           PGRES_TUPLES_OK));
        // The statement asked for the books of this author, so the id in the row need not be
        // looked up.
        read_books (r, [&a] (long long) {return &a;});
        PQclear (r);
      }
      exec ("COMMIT");
      benchmark::DoNotOptimize (as);
      check_and_release (s, as);
    }
    // The library may call this function several times to settle the number of iterations. Without
    // this line the next PQprepare under the same name would fail on the shared connection.
    exec ("DEALLOCATE bench_rel_books_of");
    s.SetItemsProcessed (
      static_cast<long long> (s.iterations () * (authors () + books ())));
  }
  BENCHMARK (BM_to_many_per_author_libpq)->Unit (benchmark::kMillisecond)
    ->UseRealTime ();

  void
  BM_link_added_vesk (benchmark::State& s)
  {
    fill ();
    // Spans both transactions below: x and the genres are loaded in the first and updated in the
    // second, within the same session.
    vesk::session session;
    std::vector<std::shared_ptr<genre>> others;
    std::shared_ptr<tagged> x;
    {
      vesk::transaction t (db ().begin ());
      x = m::load<tagged> (db (), 1);
      x->genres.load ();
      // With genres at 100 this loads ids 101 to 200, the ones not linked to x.
      for (long long i (genres); i != 2 * genres; ++i)
        others.push_back (m::load<genre> (db (), i + 1));
      t.commit ();
    }
    std::size_t n (0);
    // One transaction surrounds the whole loop, so the cost of a commit is not part of an
    // iteration.
    vesk::transaction t (db ().begin ());
    for (auto _: s)
    {
      // Goes round the 100 free genres. The genre is taken away before the next iteration, so x
      // starts each one with 100 genres.
      x->genres.get ().push_back (others[n++ % others.size ()]);
      m::update (db (), *x); // one INSERT
      // The removal changes the list and the database together while the clock stands still. Both
      // have to be undone, or the next update would find a different list from the one expected.
      s.PauseTiming ();
      x->genres.get ().pop_back ();
      m::update (db (), *x); // one DELETE
      s.ResumeTiming ();
    }
    t.commit ();
  }
  BENCHMARK (BM_link_added_vesk)->UseRealTime ();

  void
  BM_link_added_libpq (benchmark::State& s)
  {
    fill ();
    Oid types[2] = {20, 20};
    PQclear (must (PQprepare (raw (), "bench_rel_link_insert",
                              "INSERT INTO bench_rel_tagged_genre (tagged, "
                              "genre) VALUES ($1, $2)",
                              2, types)));
    PQclear (must (PQprepare (raw (), "bench_rel_link_delete",
                              "DELETE FROM bench_rel_tagged_genre WHERE "
                              "tagged = $1 AND genre = $2",
                              2, types)));
    std::size_t n (0);
    exec ("BEGIN");
    for (auto _: s)
    {
      char key[2][8];
      // The pair of ids: tagged object 1 and a genre from 101 to 200. n = 0 gives 101, n = 99
      // gives 200 and n = 100 gives 101 again.
      std::uint64_t v[2] = {1, static_cast<std::uint64_t> (
                                 genres + 1 + static_cast<long long> (
                                                n++ % genres))};
      // Writes both ids with the highest byte first. The shifts use up v, which is built anew in
      // each iteration.
      for (int k (0); k != 2; ++k)
        for (int i (7); i >= 0; --i, v[k] >>= 8)
          key[k][i] = static_cast<char> (v[k] & 0xff);
      const char* p[2] = {key[0], key[1]};
      int l[2] = {8, 8}, f[2] = {1, 1};
      PQclear (must (PQexecPrepared (raw (), "bench_rel_link_insert", 2, p,
                                     l, f, 1)));
      s.PauseTiming ();
      // Uses the same two keys as the INSERT, so exactly that link goes and the table is back at
      // its starting state.
      PQclear (must (PQexecPrepared (raw (), "bench_rel_link_delete", 2, p,
                                     l, f, 1)));
      s.ResumeTiming ();
    }
    exec ("COMMIT");
    exec ("DEALLOCATE bench_rel_link_insert");
    exec ("DEALLOCATE bench_rel_link_delete");
  }
  BENCHMARK (BM_link_added_libpq)->UseRealTime ();
}

int
main (int argc, char** argv)
{
  // Each entry names two benchmarks and a factor. The names repeat the registered function names
  // and have to follow them when they change. Factors above 1 stand against direct libpq; 0.1
  // stands against one statement per author, which by default means 1001 statements where the
  // eager read takes two.
  return vesk_bench::run (
    argc, argv,
    {{"BM_to_many_eager_vesk", "BM_to_many_eager_libpq", 1.3},
     {"BM_to_many_eager_vesk", "BM_to_many_per_author_vesk", 0.1},
     {"BM_to_many_eager_vesk", "BM_to_many_per_author_libpq", 0.1},
     {"BM_link_added_vesk", "BM_link_added_libpq", 1.2}},
    vesk_bench::wall_and_cpu);
}
