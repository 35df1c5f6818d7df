// Books read by m::query with their authors through a relation that the
// query does not join (a statement per batch of up to 256 authors) on
// PostgreSQL, against the same rows read directly on libpq in binary form:
// by the hand-written JOIN, and by the books' query followed by one
// prepared statement (one round trip) per book for its author. Book i is by
// author 1 + i % (books / 5). The server is the one VESK_PGSQL_CONNINFO
// names, or one of the run's own; VESK_PGSQL_BENCH_ROWS sets the number of
// books (10000 by default).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include <benchmark/benchmark.h>

#include <vesk/mapping.hpp>
#include <vesk/transaction.hpp>

#include <vesk/pgsql/database.hpp>
#include <vesk/pgsql/mapping.hpp>

#include "server.hpp"
#include "support/ratio.hpp"

namespace batches_bench
{
  namespace m = vesk::mapping;

  struct author
  {
    long long id = 0;
    std::string name;
    long long born = 0;
  };

  struct book
  {
    long long id = 0;
    std::string title;
    // Null when the row's author column is NULL. check () relies on this to see that the relation
    // was loaded.
    std::shared_ptr<batches_bench::author> author;
    long long year = 0;
  };

  constexpr auto
  vesk_mapping (const author*)
  {
    return m::table<author> ("bench_batch_author",
      m::id (&author::id, "id"),
      m::column (&author::name, "name"),
      m::column (&author::born, "born"));
  }

  constexpr auto
  vesk_mapping (const book*)
  {
    return m::table<book> ("bench_batch_book",
      m::id (&book::id, "id"),
      m::column (&book::title, "title"),
      m::to_one (&book::author, "author"),
      m::column (&book::year, "year"));
  }

  std::size_t
  books ()
  {
    static std::size_t n ([] {
      // Read on the first call and kept, so the tables, the expected counts and the item totals
      // use the same number for the whole run.
      const char* v (std::getenv ("VESK_PGSQL_BENCH_ROWS"));
      return v != nullptr ? static_cast<std::size_t> (std::atol (v))
                          : std::size_t (10000);
    } ());
    return n;
  }

  // A fifth of the books: 10000 books give 2000 authors. Under 5 books the quotient is 0, and the
  // 1 then keeps the modulo in raw () from dividing by zero.
  std::size_t
  authors () {return books () / 5 != 0 ? books () / 5 : 1;}

  using vesk_pgsql_bench_server::conninfo;
  using vesk_pgsql_bench_server::must;

  // The raw connection, with the tables made and filled once.
  PGconn*
  raw ()
  {
    static PGconn* c ([] {
      PGconn* r (PQconnectdb (conninfo ().c_str ()));
      if (PQstatus (r) != CONNECTION_OK)
        throw std::runtime_error (PQerrorMessage (r));
      std::string a (std::to_string (authors ()));
      // One DROP names both tables because the books refer to the authors, and for the same reason
      // the authors' table is created first.
      must (PQexec (r,
        "DROP TABLE IF EXISTS bench_batch_book, bench_batch_author;"
        "CREATE TABLE bench_batch_author (id BIGINT PRIMARY KEY, "
        "name TEXT NOT NULL, born BIGINT NOT NULL);"
        "CREATE TABLE bench_batch_book (id BIGINT PRIMARY KEY, "
        "title TEXT NOT NULL, author BIGINT NULL REFERENCES "
        "bench_batch_author (id), year BIGINT NOT NULL);"));
      // The authors go in before the books, whose foreign key needs them.
      must (PQexec (r, ("INSERT INTO bench_batch_author SELECT i, "
                        "'Author number ' || i, 1900 + i % 100 FROM "
                        "generate_series (1, " + a + ") i").c_str ()));
      // 1 + i % a stays within 1 to a, so the foreign key holds for every book. With 2000 authors,
      // book 1999 gets author 2000 and book 2000 gets author 1.
      must (PQexec (r, ("INSERT INTO bench_batch_book SELECT i, "
                        "'Book title number ' || i, 1 + i % " + a +
                        ", 1950 + i % 70 FROM generate_series (1, " +
                        std::to_string (books ()) + ") i").c_str ()));
      // VACUUM refuses to run in a transaction block, and several statements in one PQexec string
      // form one, so each VACUUM is sent alone.
      must (PQexec (r, "VACUUM ANALYZE bench_batch_author"));
      must (PQexec (r, "VACUUM ANALYZE bench_batch_book"));
      return r;
    } ());
    return c;
  }

  vesk::pgsql::database&
  db ()
  {
    // Called for its effect: the tables must exist before the layer's own connection queries them.
    raw ();
    static vesk::pgsql::database d (conninfo ());
    return d;
  }

  // A binary int8 arrives as eight bytes, highest first, and each step shifts the value up by one
  // byte: the last two bytes 1 and 2 give 1 * 256 + 2 = 258. The column must be a non-null int8 of
  // a binary result, since eight bytes are read whatever the length.
  long long
  get_int8 (const PGresult* r, int row, int col)
  {
    const unsigned char* p (
      reinterpret_cast<const unsigned char*> (PQgetvalue (r, row, col)));
    std::uint64_t v (0);
    for (int i (0); i != 8; ++i)
      v = (v << 8) | p[i];
    return static_cast<long long> (v);
  }

  // The binary form of text is its bytes, so nothing is converted. The copy is needed because
  // PQclear frees the result's memory.
  std::string
  get_text (const PGresult* r, int row, int col)
  {
    return std::string (PQgetvalue (r, row, col),
                        static_cast<std::size_t> (PQgetlength (r, row, col)));
  }

  // The count is compared first, so back () is reached only once it matches. Of the authors, only
  // the last book's is tested.
  void
  check (benchmark::State& s, const std::vector<std::shared_ptr<book>>& r)
  {
    if (r.size () != books () || r.back ()->author == nullptr)
      s.SkipWithError ("rows missing");
  }

  // BEGIN, COMMIT and the release of the objects fall inside the timed loop here, as they do in
  // the two libpq benchmarks.
  void
  BM_batched_query_mapping (benchmark::State& s)
  {
    vesk::pgsql::database& d (db ());
    for (auto _: s)
    {
      vesk::transaction t (d.begin ());
      std::vector<std::shared_ptr<book>> r (m::query<book> (d));
      check (s, r);
      benchmark::DoNotOptimize (r);
      t.commit ();
    }
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * books ()));
  }
  BENCHMARK (BM_batched_query_mapping)->Unit (benchmark::kMillisecond);

  // A book of row i of r from its first four columns.
  std::shared_ptr<book>
  book_of (const PGresult* r, int i)
  {
    // Column 2, the author's key, is left to the caller, because it may be NULL and each caller
    // resolves it differently.
    std::shared_ptr<book> b (std::make_shared<book> ());
    b->id = get_int8 (r, i, 0);
    b->title = get_text (r, i, 1);
    b->year = get_int8 (r, i, 3);
    return b;
  }

  // Reads id, name and born from three adjacent columns starting at col: 4 in the join, 0 in the
  // single lookup. Each call makes a new object, so five books by one author get five equal
  // authors.
  std::shared_ptr<author>
  author_of (const PGresult* r, int i, int col)
  {
    std::shared_ptr<author> a (std::make_shared<author> ());
    a->id = get_int8 (r, i, col);
    a->name = get_text (r, i, col + 1);
    a->born = get_int8 (r, i, col + 2);
    return a;
  }

  void
  BM_join_query_libpq (benchmark::State& s)
  {
    PGconn* c (raw ());
    // Prepared outside the loop, so parsing is not timed. The name must be free again at the end,
    // because the benchmark library may call this function several times on the same connection.
    must (PQprepare (c, "batch_join",
                     "SELECT b.id, b.title, b.author, b.year, a.id, a.name, "
                     "a.born FROM bench_batch_book b LEFT JOIN "
                     "bench_batch_author a ON a.id = b.author",
                     0, nullptr));
    for (auto _: s)
    {
      must (PQexec (c, "BEGIN"));
      PGresult* r (PQexecPrepared (c, "batch_join", 0, nullptr, nullptr,
                                   nullptr, 1));
      if (PQresultStatus (r) != PGRES_TUPLES_OK)
        s.SkipWithError (PQresultErrorMessage (r));
      std::vector<std::shared_ptr<book>> v;
      for (int i (0), n (PQntuples (r)); i != n; ++i)
      {
        v.push_back (book_of (r, i));
        // a.id is a primary key, so it is NULL only where the LEFT JOIN found no author.
        if (!PQgetisnull (r, i, 4))
          v.back ()->author = author_of (r, i, 4);
      }
      PQclear (r);
      check (s, v);
      benchmark::DoNotOptimize (v);
      must (PQexec (c, "COMMIT"));
    }
    must (PQexec (c, "DEALLOCATE batch_join"));
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * books ()));
  }
  BENCHMARK (BM_join_query_libpq)->Unit (benchmark::kMillisecond);

  void
  BM_per_row_query_libpq (benchmark::State& s)
  {
    PGconn* c (raw ());
    must (PQprepare (c, "batch_books",
                     "SELECT id, title, author, year FROM bench_batch_book",
                     0, nullptr));
    // 20 is the OID of int8, which makes the server read $1 as eight binary bytes.
    Oid int8 (20);
    must (PQprepare (c, "batch_author",
                     "SELECT id, name, born FROM bench_batch_author WHERE "
                     "id = $1",
                     1, &int8));
    for (auto _: s)
    {
      must (PQexec (c, "BEGIN"));
      PGresult* r (PQexecPrepared (c, "batch_books", 0, nullptr, nullptr,
                                   nullptr, 1));
      std::vector<std::shared_ptr<book>> v;
      std::vector<long long> keys;
      for (int i (0), n (PQntuples (r)); i != n; ++i)
      {
        v.push_back (book_of (r, i));
        // 0 can stand for no author because the ids in the table start at 1.
        keys.push_back (PQgetisnull (r, i, 2) ? 0 : get_int8 (r, i, 2));
      }
      PQclear (r);
      for (std::size_t i (0); i != v.size (); ++i)
      {
        if (keys[i] == 0)
          continue;
        char key[8];
        std::uint64_t k (static_cast<std::uint64_t> (keys[i]));
        // Fills the key from its last byte, as the binary format wants the highest first: 258
        // gives key[7] = 2, key[6] = 1 and zeros before them.
        for (int j (7); j >= 0; --j, k >>= 8)
          key[j] = static_cast<char> (k & 0xff);
        const char* values[1] = {key};
        int lengths[1] = {8}, formats[1] = {1};
        PGresult* a (PQexecPrepared (c, "batch_author", 1, values, lengths,
                                     formats, 1));
        // The id is a primary key, so a match is exactly one row. Otherwise the author stays null.
        if (PQntuples (a) == 1)
          v[i]->author = author_of (a, 0, 0);
        PQclear (a);
      }
      check (s, v);
      benchmark::DoNotOptimize (v);
      must (PQexec (c, "COMMIT"));
    }
    must (PQexec (c, "DEALLOCATE batch_books; DEALLOCATE batch_author"));
    s.SetItemsProcessed (static_cast<long long> (s.iterations () * books ()));
  }
  BENCHMARK (BM_per_row_query_libpq)->Unit (benchmark::kMillisecond);
}

int
main (int argc, char** argv)
{
  return vesk_bench::run (
    argc, argv,
    {{"BM_batched_query_mapping", "BM_join_query_libpq", 1.5},
     {"BM_batched_query_mapping", "BM_per_row_query_libpq", 0.1}},
    vesk_bench::wall_and_cpu);
}
