// 10,000 books read by m::query with their authors through a relation that
// the query does not join (a statement per batch of up to 256 authors),
// against the same rows read by hand on a database file with the backend's
// benchmark settings: by the hand-written JOIN, and by the books' query
// followed by one statement per book for its author. Books by one author
// share its object in the batched read; the hand-written reads make one
// per row, as a hand-written mapping would.
//
// In process, one statement per row costs SQLite about as much as the JOIN
// again (the per-row read is twice the JOIN), so no read of these rows is
// ten times faster than it here: that ratio is printed without a verdict,
// and the round trips of backends/pgsql/bench/batches_bench.cpp judge it.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>

#include <vesk/mapping.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/connection-factory.hpp>
#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/mapping.hpp>
#include <vesk/sqlite/statement.hpp>

#include "support/ratio.hpp"

namespace bench
{
  namespace m = vesk::mapping;

  // A plain row object. The mapping below refers to its members by pointer, so renaming or
  // retyping one means changing the mapping too.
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
    // Null when the book has no author, which the nullable column in the table allows.
    std::shared_ptr<bench::author> author;
    long long year = 0;
  };

  // The parameter is unnamed and never read; its type alone tells this overload from the one for
  // book.
  constexpr auto
  vesk_mapping (const author*)
  {
    return m::table<author> ("author",
      m::id (&author::id, "id"),
      m::column (&author::name, "name"),
      m::column (&author::born, "born"));
  }

  // The to_one entry ties the pointer member to the author column, which holds the key of the
  // other table's row.
  constexpr auto
  vesk_mapping (const book*)
  {
    return m::table<book> ("book",
      m::id (&book::id, "id"),
      m::column (&book::title, "title"),
      m::to_one (&book::author, "author"),
      m::column (&book::year, "year"));
  }
}

namespace
{
  namespace m = vesk::mapping;
  using bench::author;
  using bench::book;
  using vesk::sqlite::bind;
  using vesk::sqlite::binding;

  const long long books = 10000;
  // Five books share each author, so the batched read needs at least eight batches of 256 for the
  // 2,000 keys, against 10,000 lookups in the per-row read.
  const long long authors = 2000;

  // Owns a fresh directory for the database files and removes it with its contents on destruction.
  class temp_dir
  {
  public:
    temp_dir ()
    {
      std::string t ((std::filesystem::temp_directory_path () /
                      "vesk-mapping-batches-bench-XXXXXX").string ());
      // mkdtemp overwrites the trailing X characters in place, so it needs a writable string, and
      // t holds the real path only after the call succeeds.
      if (mkdtemp (&t[0]) == nullptr)
        throw std::runtime_error ("mkdtemp failed");
      path_ = t;
    }

    ~temp_dir ()
    {
      std::error_code e;
      // The overload with an error code reports failure through e, so a directory that can't be
      // removed does not throw out of the destructor.
      std::filesystem::remove_all (path_, e);
    }

    std::string
    file (const char* name) const {return path_ + "/" + name;}

  private:
    std::string path_;
  };

  temp_dir&
  dir ()
  {
    // Made on first use and destroyed at exit, after the benchmark functions have closed their
    // databases. They share the directory, so each passes its own file name to open.
    static temp_dir d;
    return d;
  }

  // A new database file with 10,000 books by 2,000 authors, book i by
  // author 1 + i % 2,000.
  std::unique_ptr<vesk::sqlite::database>
  open (const char* name)
  {
    std::error_code e;
    // The benchmark library can call a function several times while it settles the iteration
    // count. A file left from an earlier call would make CREATE TABLE fail; a file that does not
    // exist is no error here.
    std::filesystem::remove (dir ().file (name), e);
    std::unique_ptr<vesk::sqlite::database> db (new vesk::sqlite::database (
      dir ().file (name), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, true,
      "",
      vesk::sqlite::single_connection_factory::maker (
        [] (vesk::sqlite::connection& c)
        {
          // SQLite ignores a change of foreign_keys inside a transaction, so this belongs to the
          // connection's setup and not after begin below. With synchronous off, commits do not
          // wait for the disk.
          c.execute ("PRAGMA foreign_keys = ON; PRAGMA synchronous = OFF");
        })));

    // One transaction around the whole load, so the tables and rows are committed once instead of
    // per statement.
    vesk::transaction t (db->begin ());
    db->execute ("CREATE TABLE \"author\" (\"id\" INTEGER PRIMARY KEY, "
                 "\"name\" TEXT NOT NULL, \"born\" INTEGER NOT NULL)");
    db->execute ("CREATE TABLE \"book\" (\"id\" INTEGER PRIMARY KEY, "
                 "\"title\" TEXT NOT NULL, \"author\" INTEGER NULL "
                 "REFERENCES \"author\" (\"id\"), \"year\" INTEGER NOT NULL)");
    // The recursive query counts from 1 and stops once i reaches the number of authors, giving ids
    // 1 to 2,000. Authors go in before books because the books' foreign key refers to them.
    db->execute ("INSERT INTO \"author\" WITH RECURSIVE \"n\" (\"i\") AS "
                 "(SELECT 1 UNION ALL SELECT \"i\" + 1 FROM \"n\" WHERE \"i\" "
                 "< " + std::to_string (authors) + ") SELECT \"i\", "
                 "'Author number ' || \"i\", 1900 + \"i\" % 100 FROM \"n\"");
    // The modulo keeps each key within 1 to 2,000: book 1,999 gets author 2,000, and book 2,000
    // wraps round to author 1. Neighbouring books therefore have different authors.
    db->execute ("INSERT INTO \"book\" WITH RECURSIVE \"n\" (\"i\") AS "
                 "(SELECT 1 UNION ALL SELECT \"i\" + 1 FROM \"n\" WHERE \"i\" "
                 "< " + std::to_string (books) + ") SELECT \"i\", "
                 "'Book title number ' || \"i\", 1 + \"i\" % " +
                 std::to_string (authors) + ", 1950 + \"i\" % 70 FROM \"n\"");
    t.commit ();
    return db;
  }

  void
  check (benchmark::State& state, const std::vector<std::shared_ptr<book>>& r)
  {
    // The size is compared first, so back is not reached on an empty result. The last row is
    // expected to be book 10,000, whose author is 1 + 10,000 % 2,000 = 1; the queries have no
    // ORDER BY, so this relies on books arriving in key order.
    if (r.size () != static_cast<std::size_t> (books) ||
        r.back ()->author == nullptr ||
        r.back ()->author->id != 1 + books % authors)
      state.SkipWithError ("rows missing");
  }

  void
  BM_batched_query_mapping (benchmark::State& state)
  {
    // Opening and filling the database happens before the loop and is not timed. The transaction,
    // the check and the commit are inside it, as in the other two benchmarks.
    std::unique_ptr<vesk::sqlite::database> db (open ("batched.db"));
    for (auto _: state)
    {
      vesk::transaction t (db->begin ());
      std::vector<std::shared_ptr<book>> r (m::query<book> (*db));
      check (state, r);
      benchmark::DoNotOptimize (r);
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * books);
  }
  BENCHMARK (BM_batched_query_mapping)->Unit (benchmark::kMillisecond);

  // A text column's receiving buffer with its length and truncation flag. The bind entry gets raw
  // pointers into this object, so it must stay where it is while bound, and bind_to must run again
  // after the buffer is resized. The longest text here, "Book title number 10000", has 23 bytes
  // and fits the initial 64.
  struct text_image
  {
    std::string buffer = std::string (64, '\0');
    std::size_t size = 0;
    bool truncated = false;

    void
    bind_to (bind& b)
    {
      b = bind {&buffer[0], bind::text, &size, buffer.size (), nullptr,
                &truncated};
    }
  };

  // The next row of st, its text images grown as they need.
  template <class F>
  bool
  next (vesk::sqlite::select_statement& st, text_image& a, text_image& b,
        F&& rebind)
  {
    vesk::sqlite::select_statement::result x (st.fetch ());
    // On truncation, size holds the full length of the text. The short buffers grow to it, the
    // entries are pointed at the new storage, and the same row is fetched again, so no row is
    // skipped.
    while (x == vesk::sqlite::select_statement::truncated)
    {
      if (a.truncated)
        a.buffer.resize (a.size);
      // A caller with one text column passes the same image twice; this second resize then asks
      // for the size it already has and changes nothing.
      if (b.truncated)
        b.buffer.resize (b.size);
      rebind ();
      x = st.refetch ();
    }
    return x == vesk::sqlite::select_statement::success;
  }

  // The column order must match the indexes in bind_all, from the book's id at 0 to the author's
  // birth year at 6. LEFT JOIN keeps books that have no author.
  const char hand_join[] =
    "SELECT \"book\".\"id\", \"book\".\"title\", \"book\".\"author\", "
    "\"book\".\"year\", \"author\".\"id\", \"author\".\"name\", "
    "\"author\".\"born\" FROM \"book\" LEFT JOIN \"author\" AS \"author\" "
    "ON \"author\".\"id\"=\"book\".\"author\"";

  void
  BM_join_query_hand (benchmark::State& state)
  {
    std::unique_ptr<vesk::sqlite::database> db (open ("join-hand.db"));

    // These variables outlive the loop because the bind entries store their addresses; every
    // fetched row overwrites them.
    long long id, author_id, year, aid, born;
    bool author_null;
    text_image title, name;
    bind rb[7];
    auto bind_all = [&] ()
    {
      rb[0] = bind {&id, bind::integer, nullptr, 0, nullptr, nullptr};
      title.bind_to (rb[1]);
      // The one entry with a null flag. It is tested before the author's columns are used, since
      // those are NULL as well when no author matches.
      rb[2] = bind {&author_id, bind::integer, nullptr, 0, &author_null,
                    nullptr};
      rb[3] = bind {&year, bind::integer, nullptr, 0, nullptr, nullptr};
      rb[4] = bind {&aid, bind::integer, nullptr, 0, nullptr, nullptr};
      name.bind_to (rb[5]);
      rb[6] = bind {&born, bind::integer, nullptr, 0, nullptr, nullptr};
    };
    bind_all ();
    binding result (rb, 7);

    for (auto _: state)
    {
      vesk::transaction t (db->begin ());
      vesk::sqlite::connection& c (
        static_cast<vesk::sqlite::connection&> (t.connection ()));
      vesk::sqlite::select_statement st (c, std::string (hand_join), nullptr,
                                         result);
      std::vector<std::shared_ptr<book>> r;
      st.execute ();
      while (next (st, title, name, bind_all))
      {
        std::shared_ptr<book> b (std::make_shared<book> ());
        b->id = id;
        // The length comes from size, because the buffer is usually longer than the text: "Book
        // title number 7" fills 19 of its 64 bytes.
        b->title.assign (title.buffer.data (), title.size);
        b->year = year;
        if (!author_null)
        {
          b->author = std::make_shared<author> ();
          b->author->id = aid;
          b->author->name.assign (name.buffer.data (), name.size);
          b->author->born = born;
        }
        r.push_back (std::move (b));
      }
      st.free_result ();
      check (state, r);
      benchmark::DoNotOptimize (r);
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * books);
  }
  BENCHMARK (BM_join_query_hand)->Unit (benchmark::kMillisecond);

  // The books, then each book's author by its own prepared statement.
  void
  BM_per_row_query_hand (benchmark::State& state)
  {
    std::unique_ptr<vesk::sqlite::database> db (open ("per-row-hand.db"));

    // key is the parameter of the author lookup. It is bound once by address and given a new value
    // before each execution.
    long long id, author_id, year, aid, born, key;
    bool author_null;
    text_image title, name;
    bind rb[4], ab[3], kb[1];
    auto bind_books = [&] ()
    {
      rb[0] = bind {&id, bind::integer, nullptr, 0, nullptr, nullptr};
      title.bind_to (rb[1]);
      rb[2] = bind {&author_id, bind::integer, nullptr, 0, &author_null,
                    nullptr};
      rb[3] = bind {&year, bind::integer, nullptr, 0, nullptr, nullptr};
    };
    auto bind_author = [&] ()
    {
      ab[0] = bind {&aid, bind::integer, nullptr, 0, nullptr, nullptr};
      name.bind_to (ab[1]);
      ab[2] = bind {&born, bind::integer, nullptr, 0, nullptr, nullptr};
    };
    bind_books ();
    bind_author ();
    kb[0] = bind {&key, bind::integer, nullptr, 0, nullptr, nullptr};
    binding result (rb, 4), aresult (ab, 3), param (kb, 1);

    for (auto _: state)
    {
      vesk::transaction t (db->begin ());
      vesk::sqlite::connection& c (
        static_cast<vesk::sqlite::connection&> (t.connection ()));
      vesk::sqlite::select_statement st (
        c, std::string ("SELECT \"id\", \"title\", \"author\", \"year\" "
                        "FROM \"book\""),
        nullptr, result);
      // Prepared once per iteration and executed again for each book, so the loop below does not
      // pay for parsing the SQL each time.
      vesk::sqlite::select_statement find (
        c, std::string ("SELECT \"id\", \"name\", \"born\" FROM \"author\" "
                        "WHERE \"id\"=?"),
        &param, aresult);
      std::vector<std::shared_ptr<book>> r;
      std::vector<long long> keys;
      st.execute ();
      while (next (st, title, title, bind_books))
      {
        std::shared_ptr<book> b (std::make_shared<book> ());
        b->id = id;
        b->title.assign (title.buffer.data (), title.size);
        b->year = year;
        // 0 stands for no author and cannot clash with a real key, as the ids start at 1. keys and
        // r grow together, so keys[i] belongs to r[i].
        keys.push_back (author_null ? 0 : author_id);
        r.push_back (std::move (b));
      }
      st.free_result ();
      for (std::size_t i (0); i != r.size (); ++i)
      {
        if (keys[i] == 0)
          continue;
        key = keys[i];
        find.execute ();
        // The id is the primary key, so there is at most one row and a single fetch is enough.
        if (next (find, name, name, bind_author))
        {
          r[i]->author = std::make_shared<author> ();
          r[i]->author->id = aid;
          r[i]->author->name.assign (name.buffer.data (), name.size);
          r[i]->author->born = born;
        }
        // Ends this lookup's result before the statement is executed with the next key.
        find.free_result ();
      }
      check (state, r);
      benchmark::DoNotOptimize (r);
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * books);
  }
  BENCHMARK (BM_per_row_query_hand)->Unit (benchmark::kMillisecond);
}

int
main (int argc, char** argv)
{
  // The names must match the functions registered above, since they select which measured times
  // are divided.
  return vesk_bench::run (
    argc, argv,
    {{"BM_batched_query_mapping", "BM_join_query_hand", 1.5},
     {"BM_batched_query_mapping", "BM_per_row_query_hand", 0}});
}
