// What the mapping layer's relations to many objects cost beyond the
// statements they need, on a database file with the backend's benchmark
// settings, each against statements run by hand through the backend in the
// same run:
//
// - 1,000 authors with their 10,000 books read eagerly through a to-many
//   relation by m::query (two statements: the authors, then their books by
//   IN), against the same two statements by hand, reading the rows into new
//   objects, and against one statement of books per author: through the
//   layer (a query per author, the books' author from the session) and by
//   hand (one statement prepared once). In process a statement costs little
//   beside its rows (no round trip), so that the two per-author ratios are
//   shown without a goal here; the goal of ten times faster than one
//   statement per author is PostgreSQL's (backends/pgsql/bench).
// - one genre added to a book with 100 genres through a many-to-many
//   relation and written by m::update in a session (one INSERT into the
//   link table), against that INSERT prepared once and run by hand; the
//   genre is taken away again outside the timing.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>

#include <vesk/mapping.hpp>
#include <vesk/session.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/connection-factory.hpp>
#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/mapping.hpp>
#include <vesk/sqlite/statement.hpp>

#include "support/ratio.hpp"
#include "support/temp-dir.hpp"

namespace bench
{
  namespace m = vesk::mapping;

  // Declared ahead because author keeps pointers to books while book points back to author; a
  // shared_ptr to an incomplete type is enough for the vector member.
  struct book;

  // An author owns its books and each book owns its author, so a loaded graph is a cycle of
  // shared_ptr that does not free itself. Code that reads authors with their books has to empty
  // books before dropping them, as check_and_release does.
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
    // The type is written with its namespace because the member has the same name and would
    // otherwise change what author means inside the class.
    std::shared_ptr<bench::author> author;
    long long year = 0;
  };

  // The same tables without the relation to many books.
  struct plain_author
  {
    long long id = 0;
    std::string name;
  };

  // Points to its author but is not pointed back to, so these objects form no cycle and are freed
  // with the vectors that hold them.
  struct plain_book
  {
    long long id = 0;
    std::string title;
    std::shared_ptr<plain_author> author;
    long long year = 0;
  };

  // The parameter has no name since just its type matters: it picks the overload for the class.
  // The table and columns are those of the full author below, so both classes read the same rows.
  constexpr auto
  vesk_mapping (const plain_author*)
  {
    return m::table<plain_author> ("author",
      m::id (&plain_author::id, "id"),
      m::column (&plain_author::name, "name"));
  }

  constexpr auto
  vesk_mapping (const plain_book*)
  {
    return m::table<plain_book> ("book",
      m::id (&plain_book::id, "id"),
      m::column (&plain_book::title, "title"),
      m::to_one (&plain_book::author, "author"),
      m::column (&plain_book::year, "year"));
  }

  struct genre
  {
    long long id = 0;
    std::string name;
  };

  struct tagged
  {
    long long id = 0;
    // The genres are not there until load () is called on the member; BM_link_added_mapping does
    // so before it uses get ().
    m::lazy_many<genre> genres;
  };

  constexpr auto
  vesk_mapping (const genre*)
  {
    return m::table<genre> ("genre",
      m::id (&genre::id, "id"),
      m::column (&genre::name, "name"));
  }

  constexpr auto
  vesk_mapping (const tagged*)
  {
    // The first column of the link table holds the id of the tagged object, the second that of the
    // genre. The names must agree with the CREATE TABLE in open and with the statements of
    // BM_link_added_hand.
    return m::table<tagged> ("tagged",
      m::id (&tagged::id, "id"),
      m::many_to_many (&tagged::genres, "tagged_genre")
        .columns ("tagged", "genre"));
  }

  constexpr auto
  vesk_mapping (const author*)
  {
    // The relation has no column in the author table: it is given by the to-one member of book,
    // whose "author" column holds the link. Naming &book::author needs the complete class, so this
    // mapping stands after book.
    return m::table<author> ("author",
      m::id (&author::id, "id"),
      m::column (&author::name, "name"),
      m::to_many (&author::books, &book::author));
  }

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
  using bench::genre;
  using bench::tagged;
  using vesk::sqlite::bind;
  using vesk::sqlite::binding;

  const long long authors = 1000;
  const long long books = 10000;
  const long long genres = 100; // of the tagged object, as many others

  // The directory is made on the first call and shared by the benchmarks of this file, so each of
  // them needs a file name of its own.
  vesk_bench::temp_dir&
  dir ()
  {
    static vesk_bench::temp_dir d ("vesk-mapping-relations-bench");
    return d;
  }

  // A new database file with 1,000 authors and 10,000 books, ten each.
  std::unique_ptr<vesk::sqlite::database>
  open (const char* name)
  {
    // The benchmark library may call a benchmark function several times while it looks for an
    // iteration count, each time with the same file name. Without the removal the CREATE TABLE
    // statements would fail on the second call. A file that is not there yet is no error.
    std::error_code e;
    std::filesystem::remove (dir ().file (name), e);
    std::unique_ptr<vesk::sqlite::database> db (new vesk::sqlite::database (
      dir ().file (name), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, true,
      "",
      vesk::sqlite::single_connection_factory::maker (
        [] (vesk::sqlite::connection& c)
        {
          // SQLite keeps foreign_keys per connection and ignores a change to it inside a
          // transaction, so it is set when the connection is set up and not after begin (). With
          // synchronous off, commits do not wait for the disk, which would otherwise blur the
          // timings.
          c.execute ("PRAGMA foreign_keys = ON; PRAGMA synchronous = OFF");
        })));

    // One transaction around the tables and the rows, so that filling the file costs one commit
    // and not one per row.
    vesk::transaction t (db->begin ());
    db->execute ("CREATE TABLE \"author\" (\"id\" INTEGER PRIMARY KEY, "
                 "\"name\" TEXT NOT NULL)");
    db->execute ("CREATE TABLE \"book\" (\"id\" INTEGER PRIMARY KEY, "
                 "\"title\" TEXT NOT NULL, \"author\" INTEGER NULL "
                 "REFERENCES \"author\" (\"id\"), \"year\" INTEGER NOT NULL)");
    // Serves both the IN list and the search by one author. Without it each of the 1,000
    // statements of the per-author benchmarks would have to look through 10,000 books.
    db->execute ("CREATE INDEX \"book_author_idx\" ON \"book\" (\"author\")");
    db->execute ("CREATE TABLE \"genre\" (\"id\" INTEGER PRIMARY KEY, "
                 "\"name\" TEXT NOT NULL)");
    db->execute ("CREATE TABLE \"tagged\" (\"id\" INTEGER PRIMARY KEY)");
    // The primary key over both columns lets a link exist once, so a benchmark that adds a link
    // must remove it before the same genre comes round again.
    db->execute ("CREATE TABLE \"tagged_genre\" (\"tagged\" INTEGER NOT "
                 "NULL REFERENCES \"tagged\" (\"id\") ON DELETE CASCADE, "
                 "\"genre\" INTEGER NOT NULL REFERENCES \"genre\" (\"id\") "
                 "ON DELETE CASCADE, PRIMARY KEY (\"tagged\", \"genre\"))");
    std::vector<std::shared_ptr<genre>> gs;
    // Makes 200 genres with no id set here; BM_link_added_mapping later loads the second half as
    // ids 101 to 200.
    for (long long i (0); i != 2 * genres; ++i)
    {
      gs.push_back (std::make_shared<genre> ());
      gs.back ()->name = "genre " + std::to_string (i);
    }
    // The genres are written before the tagged object because its link rows refer to their ids,
    // and foreign keys are enforced.
    m::persist (*db, gs);
    tagged x;
    // Links the first 100 of the 200 genres and leaves the rest free to be added by the link
    // benchmarks.
    x.genres = std::vector<std::shared_ptr<genre>> (gs.begin (),
                                                    gs.begin () + genres);
    m::persist (*db, x);

    std::vector<std::shared_ptr<author>> as;
    for (long long i (0); i != authors; ++i)
    {
      as.push_back (std::make_shared<author> ());
      as.back ()->id = i + 1;
      as.back ()->name = "Author number " + std::to_string (i);
    }
    m::persist (*db, as);
    std::vector<book> bs (books);
    for (long long i (0); i != books; ++i)
    {
      bs[i].id = i + 1;
      bs[i].title = "Book title number " + std::to_string (i);
      // Deals the books out in turn: author 1 gets the books with ids 1, 1001, 2001 and so on up
      // to 9001. The books of one author are thus spread over the table and do not lie side by
      // side.
      bs[i].author = as[i % authors];
      bs[i].year = 1950 + i % 70;
    }
    m::persist (*db, bs);
    t.commit ();
    return db;
  }

  // The authors read, their books each pointing back to its author: the
  // cycles let go.
  void
  check_and_release (benchmark::State& state,
                     std::vector<std::shared_ptr<author>>& r)
  {
    std::size_t n (0);
    for (const std::shared_ptr<author>& a: r)
    {
      // Counts over all authors, while the pointer back is checked on the first book of each
      // author, which keeps the check small beside the reading. It runs inside the timed loop of
      // the benchmarks that call it, so both sides of a ratio pay for it.
      n += a->books.size ();
      if (!a->books.empty () && a->books.front ()->author != a)
        state.SkipWithError ("a book without its author");
      // Breaks the cycle between author and books; without it the 11,000 objects of each iteration
      // would stay in memory.
      a->books.clear ();
    }
    if (r.size () != static_cast<std::size_t> (authors) ||
        n != static_cast<std::size_t> (books))
      state.SkipWithError ("rows missing");
  }

  void
  BM_to_many_eager_mapping (benchmark::State& state)
  {
    // Filling the file happens before the loop and is not timed; the transaction, the reading and
    // the release of the objects are.
    std::unique_ptr<vesk::sqlite::database> db (open ("eager-mapping.db"));
    for (auto _: state)
    {
      vesk::transaction t (db->begin ());
      std::vector<std::shared_ptr<author>> r (m::query<author> (*db));
      benchmark::DoNotOptimize (r);
      check_and_release (state, r);
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * (authors + books));
  }
  BENCHMARK (BM_to_many_eager_mapping)->Unit (benchmark::kMillisecond);

  // A text buffer with the length and truncation flag that a bind writes to. The bind holds plain
  // addresses into this object, so the object must not move, and bind_to must be called again
  // after the buffer is resized.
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

  // The hand-written reading of authors and of books, into new objects.
  struct hand
  {
    long long id, author_id, year;
    bool author_null;
    text_image title, name;
    bind ab[2], bb[4];
    // Both bindings point at the arrays of this same object, so a copied hand would still read
    // into the original. The id member serves authors and books alike, which works because one
    // result is read to its end before the other begins.
    binding author_result {ab, 2}, book_result {bb, 4};

    hand () {bind_all ();}

    void
    bind_all ()
    {
      // The entries follow the column order of the SELECT texts: id and name for authors; id,
      // title, author and year for books. Just the book's author column can be NULL, so it alone
      // has a null flag.
      ab[0] = bind {&id, bind::integer, nullptr, 0, nullptr, nullptr};
      name.bind_to (ab[1]);
      bb[0] = bind {&id, bind::integer, nullptr, 0, nullptr, nullptr};
      title.bind_to (bb[1]);
      bb[2] = bind {&author_id, bind::integer, nullptr, 0, &author_null,
                    nullptr};
      bb[3] = bind {&year, bind::integer, nullptr, 0, nullptr, nullptr};
    }

    // Runs the statement and calls f once per row. The row lies in the members of this object and
    // is overwritten by the next fetch, so f must copy out what it wants to keep.
    template <class F>
    void
    rows (vesk::sqlite::select_statement& st, F&& f)
    {
      st.execute ();
      for (;;)
      {
        vesk::sqlite::select_statement::result x (st.fetch ());
        // A text longer than its buffer, 64 bytes at first, is reported as truncated with its full
        // length in size. The buffer grows to that length and the same row is fetched again; it
        // stays grown for later rows. The titles written by open, such as "Book title number 9999"
        // with 22 characters, fit at once.
        while (x == vesk::sqlite::select_statement::truncated)
        {
          if (title.truncated)
            title.buffer.resize (title.size);
          if (name.truncated)
            name.buffer.resize (name.size);
          // Resizing may move the buffer and changes its capacity, and the binds hold the old
          // values of both.
          bind_all ();
          x = st.refetch ();
        }
        if (x != vesk::sqlite::select_statement::success)
          break;
        f ();
      }
      // Ends this result before the statement is run again, as the per-author benchmark does 1,000
      // times with one statement.
      st.free_result ();
    }

    std::vector<std::shared_ptr<author>>
    read_authors (vesk::sqlite::connection& c)
    {
      vesk::sqlite::select_statement st (
        c, std::string ("SELECT \"author\".\"id\", \"author\".\"name\" FROM "
                        "\"author\""),
        nullptr, author_result);
      std::vector<std::shared_ptr<author>> r;
      rows (st, [this, &r] ()
            {
              std::shared_ptr<author> a (std::make_shared<author> ());
              a->id = id;
              // The length is passed along because the buffer is longer than the text and may hold
              // the rest of an earlier row.
              a->name.assign (name.buffer.data (), name.size);
              r.push_back (std::move (a));
            });
      return r;
    }

    // Builds a book from the row just fetched. The author is handed in by the caller and shared,
    // not read again; adding the result to that author's books closes the cycle.
    std::shared_ptr<book>
    new_book (const std::shared_ptr<author>& a)
    {
      std::shared_ptr<book> b (std::make_shared<book> ());
      b->id = id;
      b->title.assign (title.buffer.data (), title.size);
      b->year = year;
      b->author = a;
      return b;
    }
  };

  // Ends after WHERE so that each caller adds its own condition. The columns must keep the order
  // of the bb array in hand.
  const char books_text[] =
    "SELECT \"book\".\"id\", \"book\".\"title\", \"book\".\"author\", "
    "\"book\".\"year\" FROM \"book\" WHERE ";

  void
  BM_to_many_eager_hand (benchmark::State& state)
  {
    std::unique_ptr<vesk::sqlite::database> db (open ("eager-hand.db"));
    hand h;
    for (auto _: state)
    {
      vesk::transaction t (db->begin ());
      vesk::sqlite::connection& c (
        static_cast<vesk::sqlite::connection&> (t.connection ()));
      std::vector<std::shared_ptr<author>> r (h.read_authors (c));

      std::string text (books_text);
      // Writes one parameter per author, so the text ends up with 1,000 question marks, and notes
      // the position of each author id in r. The map is needed because the books come ordered by
      // their own id: book 1 belongs to author 1, book 2 to author 2.
      text += "\"book\".\"author\" IN (";
      std::vector<long long> ids;
      std::vector<bind> pb;
      std::map<long long, std::size_t> at;
      ids.reserve (r.size ());
      for (std::size_t i (0); i != r.size (); ++i)
      {
        text += i == 0 ? "?" : ", ?";
        ids.push_back (r[i]->id);
        at.emplace (r[i]->id, i);
      }
      // The binds take the addresses of the elements of ids, hence the loop by reference and after
      // ids is complete. ids must not change while the statement is in use.
      for (long long& x: ids)
        pb.push_back (bind {&x, bind::integer, nullptr, 0, nullptr, nullptr});
      text += ") ORDER BY \"book\".\"id\"";
      binding param (pb.data (), pb.size ());
      vesk::sqlite::select_statement st (c, text, &param, h.book_result);
      h.rows (st, [&h, &r, &at] ()
              {
                auto i (at.find (h.author_id));
                // A book with a NULL author, or with one that was not read, is passed over.
                if (!h.author_null && i != at.end ())
                  r[i->second]->books.push_back (h.new_book (r[i->second]));
              });
      benchmark::DoNotOptimize (r);
      check_and_release (state, r);
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * (authors + books));
  }
  BENCHMARK (BM_to_many_eager_hand)->Unit (benchmark::kMillisecond);

  // The N + 1 reading through the layer: the authors, then the books of
  // each by a query of their own (what an application wrote before the
  // relation could be declared).
  void
  BM_to_many_per_author_mapping (benchmark::State& state)
  {
    using bench::plain_author;
    using bench::plain_book;
    std::unique_ptr<vesk::sqlite::database> db (
      open ("per-author-mapping.db"));
    for (auto _: state)
    {
      vesk::transaction t (db->begin ());
      vesk::session s; // the books' author from the session
      std::vector<std::shared_ptr<plain_author>> r (
        m::query<plain_author> (*db));
      std::vector<std::vector<std::shared_ptr<plain_book>>> own (r.size ());
      // The query refers to this variable through vesk::ref instead of holding a number, so
      // setting owner before each call is enough and the query is built once per iteration.
      long long owner (0);
      vesk::query_base q (m::q<&plain_book::author> == vesk::ref (owner));
      q += "ORDER BY \"book\".\"id\"";
      std::size_t n (0);
      for (std::size_t i (0); i != r.size (); ++i)
      {
        owner = r[i]->id;
        own[i] = m::query<plain_book> (*db, q);
        n += own[i].size ();
      }
      benchmark::DoNotOptimize (own);
      // The counts are compared first, so that back () is not reached when no authors were read.
      // The last test shows that a book points to the very author object read before, which is
      // what the session is there for.
      if (r.size () != static_cast<std::size_t> (authors) ||
          n != static_cast<std::size_t> (books) ||
          own.back ().back ()->author != r.back ())
        state.SkipWithError ("rows missing");
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * (authors + books));
  }
  BENCHMARK (BM_to_many_per_author_mapping)->Unit (benchmark::kMillisecond);

  // The N + 1 reading by hand: the books of each author by a statement of
  // their own, prepared once.
  void
  BM_to_many_per_author_hand (benchmark::State& state)
  {
    std::unique_ptr<vesk::sqlite::database> db (open ("per-author-hand.db"));
    hand h;
    long long owner (0);
    // The parameter is bound by address: each run of the statement takes the value that owner has
    // at that moment.
    bind pb[1] = {{&owner, bind::integer, nullptr, 0, nullptr, nullptr}};
    binding param (pb, 1);
    for (auto _: state)
    {
      vesk::transaction t (db->begin ());
      vesk::sqlite::connection& c (
        static_cast<vesk::sqlite::connection&> (t.connection ()));
      std::vector<std::shared_ptr<author>> r (h.read_authors (c));
      // Prepared once per iteration and then run for each author. The authors are read completely
      // before this, because the book rows overwrite the id member they share in h.
      vesk::sqlite::select_statement st (
        c,
        std::string (books_text) +
          "\"book\".\"author\"=? ORDER BY \"book\".\"id\"",
        &param, h.book_result);
      for (const std::shared_ptr<author>& a: r)
      {
        owner = a->id;
        h.rows (st, [&h, &a] () {a->books.push_back (h.new_book (a));});
      }
      benchmark::DoNotOptimize (r);
      check_and_release (state, r);
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * (authors + books));
  }
  BENCHMARK (BM_to_many_per_author_hand)->Unit (benchmark::kMillisecond);

  void
  BM_link_added_mapping (benchmark::State& state)
  {
    std::unique_ptr<vesk::sqlite::database> db (open ("link-mapping.db"));
    // Stays open for the whole function, so the objects loaded in the first transaction are still
    // known to it when they are updated in the second.
    vesk::session s;
    std::vector<std::shared_ptr<genre>> others;
    std::shared_ptr<tagged> x;
    {
      vesk::transaction t (db->begin ());
      x = m::load<tagged> (*db, 1);
      x->genres.load ();
      for (long long i (genres); i != 2 * genres; ++i)
        others.push_back (m::load<genre> (*db, i + 1));
      t.commit ();
    }

    std::size_t n (0);
    // One transaction spans all iterations, so neither its begin nor its commit falls into the
    // timing.
    vesk::transaction t (db->begin ());
    for (auto _: state)
    {
      // Takes the free genres in turn, ids 101 to 200 and then 101 again, so that an update does
      // not always write the same link.
      x->genres.get ().push_back (others[n++ % others.size ()]);
      m::update (*db, *x); // one INSERT
      state.PauseTiming ();
      // Brings the object back to its 100 genres. Otherwise the list would grow with each
      // iteration, and after 100 of them a genre would be linked a second time against the primary
      // key.
      x->genres.get ().pop_back ();
      m::update (*db, *x); // one DELETE
      state.ResumeTiming ();
    }
    t.commit ();
  }
  BENCHMARK (BM_link_added_mapping);

  void
  BM_link_added_hand (benchmark::State& state)
  {
    std::unique_ptr<vesk::sqlite::database> db (open ("link-hand.db"));
    long long owner (1), target (0);
    // The INSERT and the DELETE have the same two parameters in the same order, so one array
    // serves both.
    bind b[2] = {{&owner, bind::integer, nullptr, 0, nullptr, nullptr},
                 {&target, bind::integer, nullptr, 0, nullptr, nullptr}};
    binding pb (b, 2);

    std::size_t n (0);
    vesk::transaction t (db->begin ());
    vesk::sqlite::connection& c (
      static_cast<vesk::sqlite::connection&> (t.connection ()));
    vesk::sqlite::insert_statement ins (
      c, std::string ("INSERT INTO \"tagged_genre\" (\"tagged\", "
                      "\"genre\") VALUES (?, ?)"),
      false, pb);
    vesk::sqlite::delete_statement del (
      c, std::string ("DELETE FROM \"tagged_genre\" WHERE \"tagged\"=? "
                      "AND \"genre\"=?"),
      pb);
    for (auto _: state)
    {
      // Gives 101 for n = 0, 200 for n = 99 and 101 again for n = 100, the same order of genres as
      // in BM_link_added_mapping.
      target = genres + 1 + static_cast<long long> (n++ % genres);
      if (!ins.execute ())
        state.SkipWithError ("link not written");
      state.PauseTiming ();
      // Uses the same target as the INSERT, so the table is back at 100 links before the next
      // iteration.
      del.execute ();
      state.ResumeTiming ();
    }
    t.commit ();
  }
  BENCHMARK (BM_link_added_hand);
}

int
main (int argc, char** argv)
{
  // Each entry names the benchmark measured, the one it is compared with and the goal for their
  // ratio, where 0 stands for no goal. With 1.3, reading that takes 10 ms by hand may take 13 ms
  // through the layer. The names must match the registered functions.
  return vesk_bench::run (
    argc, argv,
    {{"BM_to_many_eager_mapping", "BM_to_many_eager_hand", 1.3},
     {"BM_to_many_eager_mapping", "BM_to_many_per_author_mapping", 0},
     {"BM_to_many_eager_mapping", "BM_to_many_per_author_hand", 0},
     {"BM_link_added_mapping", "BM_link_added_hand", 1.2}});
}
