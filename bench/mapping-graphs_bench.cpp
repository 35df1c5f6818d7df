// What the mapping layer's object graphs cost beyond the statements they
// need, each against the same statements run by hand through the backend
// in the same run, on a database file with the backend's benchmark
// settings:
//
// - one element of a 1,000-element vesk::mapping::vector changed and
//   written back by m::update (one UPDATE of its row in the side table),
//   against that UPDATE prepared once and run by hand;
// - 10,000 books read with their authors by m::query through a joined
//   relation, against the hand-written JOIN query reading the same rows
//   into new objects;
// - the same books read through a relation that the query does not join
//   (a statement per batch of up to 256 authors; the books of one author
//   share its object), against that JOIN and against the books' query
//   followed by one statement per book for its author. In process, a
//   statement per row costs SQLite about as much as the JOIN again (the
//   per-row read is twice the JOIN), so no read of these rows is ten times
//   faster than it here: that ratio is printed without a verdict, and the
//   round trips of backends/pgsql/bench/batches_bench.cpp judge it.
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
#include "support/temp-dir.hpp"

namespace bench
{
  namespace m = vesk::mapping;

  struct bag
  {
    long long id = 0;
    m::vector<std::string> items;
  };

  constexpr auto
  vesk_mapping (const bag*)
  {
    return m::table<bag> ("bag",
      m::id (&bag::id, "id"),
      m::container (&bag::items, "bag_items"));
  }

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
    std::shared_ptr<bench::author> author;
    long long year = 0;
  };

  constexpr auto
  vesk_mapping (const author*)
  {
    return m::table<author> ("author",
      m::id (&author::id, "id"),
      m::column (&author::name, "name"),
      m::column (&author::born, "born"));
  }

  constexpr auto
  vesk_mapping (const book*)
  {
    return m::table<book> ("book",
      m::id (&book::id, "id"),
      m::column (&book::title, "title"),
      m::to_one (&book::author, "author").joined (),
      m::column (&book::year, "year"));
  }

  // The same rows, the author read apart.
  struct loose_book
  {
    long long id = 0;
    std::string title;
    std::shared_ptr<bench::author> author;
    long long year = 0;
  };

  constexpr auto
  vesk_mapping (const loose_book*)
  {
    return m::table<loose_book> ("book",
      m::id (&loose_book::id, "id"),
      m::column (&loose_book::title, "title"),
      m::to_one (&loose_book::author, "author"),
      m::column (&loose_book::year, "year"));
  }
}

namespace
{
  namespace m = vesk::mapping;
  using bench::author;
  using bench::bag;
  using bench::book;
  using bench::loose_book;
  using vesk::sqlite::bind;
  using vesk::sqlite::binding;

  const std::size_t elements = 1000;
  const long long books = 10000;
  const long long authors = 500;

  vesk_bench::temp_dir&
  dir ()
  {
    static vesk_bench::temp_dir d ("vesk-mapping-graphs-bench");
    return d;
  }

  // A new database file with a bag of 1,000 elements (id 1) and 10,000
  // books by 500 authors.
  std::unique_ptr<vesk::sqlite::database>
  open (const char* name)
  {
    std::error_code e;
    std::filesystem::remove (dir ().file (name), e);
    std::unique_ptr<vesk::sqlite::database> db (new vesk::sqlite::database (
      dir ().file (name), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, true,
      "",
      vesk::sqlite::single_connection_factory::maker (
        [] (vesk::sqlite::connection& c)
        {
          c.execute ("PRAGMA foreign_keys = ON; PRAGMA synchronous = OFF");
        })));

    vesk::transaction t (db->begin ());
    db->execute ("CREATE TABLE \"bag\" (\"id\" INTEGER PRIMARY KEY)");
    db->execute ("CREATE TABLE \"bag_items\" (\"object_id\" INTEGER NOT "
                 "NULL, \"index\" INTEGER NOT NULL, \"value\" TEXT NOT NULL, "
                 "PRIMARY KEY (\"object_id\", \"index\"))");
    db->execute ("CREATE TABLE \"author\" (\"id\" INTEGER PRIMARY KEY, "
                 "\"name\" TEXT NOT NULL, \"born\" INTEGER NOT NULL)");
    db->execute ("CREATE TABLE \"book\" (\"id\" INTEGER PRIMARY KEY, "
                 "\"title\" TEXT NOT NULL, \"author\" INTEGER NULL "
                 "REFERENCES \"author\" (\"id\"), \"year\" INTEGER NOT NULL)");

    bag b;
    for (std::size_t i (0); i != elements; ++i)
      b.items.push_back ("item-" + std::to_string (i));
    m::persist (*db, b);

    std::vector<author> as (authors);
    for (long long i (0); i != authors; ++i)
    {
      as[i].name = "Author number " + std::to_string (i);
      as[i].born = 1900 + i % 100;
    }
    m::persist (*db, as);
    for (long long i (0); i != books; ++i)
    {
      book x;
      x.title = "Book title number " + std::to_string (i);
      x.author = std::make_shared<author> (as[i % authors]);
      x.year = 1950 + i % 70;
      m::persist (*db, x);
    }
    t.commit ();
    return db;
  }

  const std::size_t updates_per_transaction = 1000;

  void
  BM_container_element_mapping (benchmark::State& state)
  {
    std::unique_ptr<vesk::sqlite::database> db (open ("element-mapping.db"));
    std::shared_ptr<bag> b;
    {
      vesk::transaction t (db->begin ());
      b = m::load<bag> (*db, 1);
      t.commit ();
    }

    std::size_t n (0);
    for (auto _: state)
    {
      vesk::transaction t (db->begin ());
      for (std::size_t k (0); k != updates_per_transaction; ++k)
      {
        std::string& v (b->items.modify (n++ % elements));
        v[0] = v[0] == 'i' ? 'I' : 'i';
        m::update (*db, *b);
      }
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * updates_per_transaction);
  }
  BENCHMARK (BM_container_element_mapping)->Unit (benchmark::kMillisecond);

  void
  BM_container_element_hand (benchmark::State& state)
  {
    std::unique_ptr<vesk::sqlite::database> db (open ("element-hand.db"));
    std::vector<std::string> items;
    for (std::size_t i (0); i != elements; ++i)
      items.push_back ("item-" + std::to_string (i));

    char value[64];
    std::size_t size (0);
    long long object_id (1), index (0);
    bind b[3] = {
      {value, bind::text, &size, sizeof (value), nullptr, nullptr},
      {&object_id, bind::integer, nullptr, 0, nullptr, nullptr},
      {&index, bind::integer, nullptr, 0, nullptr, nullptr}};
    binding pb (b, 3);

    std::size_t n (0);
    for (auto _: state)
    {
      vesk::transaction t (db->begin ());
      vesk::sqlite::connection& c (
        static_cast<vesk::sqlite::connection&> (t.connection ()));
      vesk::sqlite::update_statement st (
        c, m::container_texts<&bag::items,
                              vesk::sqlite::mapping_traits>::update,
        true, pb);
      for (std::size_t k (0); k != updates_per_transaction; ++k)
      {
        std::size_t i (n++ % elements);
        std::string& v (items[i]);
        v[0] = v[0] == 'i' ? 'I' : 'i';
        size = v.size ();
        v.copy (value, size);
        index = static_cast<long long> (i);
        if (st.execute () != 1)
          state.SkipWithError ("row missing");
      }
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * updates_per_transaction);
  }
  BENCHMARK (BM_container_element_hand)->Unit (benchmark::kMillisecond);

  // The books of class B read by m::query, a transaction per iteration.
  template <class B>
  void
  query_mapping (benchmark::State& state, const char* file)
  {
    std::unique_ptr<vesk::sqlite::database> db (open (file));
    for (auto _: state)
    {
      vesk::transaction t (db->begin ());
      std::vector<std::shared_ptr<B>> r (m::query<B> (*db));
      if (r.size () != static_cast<std::size_t> (books) ||
          r.back ()->author == nullptr)
        state.SkipWithError ("rows missing");
      benchmark::DoNotOptimize (r);
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * books);
  }

  void
  BM_joined_query_mapping (benchmark::State& state)
  {
    query_mapping<book> (state, "joined-mapping.db");
  }
  BENCHMARK (BM_joined_query_mapping)->Unit (benchmark::kMillisecond);

  // The text as a hand-written mapping would keep it.
  const char hand_join[] =
    "SELECT \"book\".\"id\", \"book\".\"title\", \"book\".\"author\", "
    "\"book\".\"year\", \"author\".\"id\", \"author\".\"name\", "
    "\"author\".\"born\" FROM \"book\" LEFT JOIN \"author\" AS \"author\" "
    "ON \"author\".\"id\"=\"book\".\"author\"";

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

  // A row of the JOIN: the book's four columns, then the author's three
  // (bound apart for a statement of the author alone).
  struct row_images
  {
    long long id, author_id, year, aid, born;
    bool author_null;
    text_image title, name;
    bind rb[7];

    row_images () {bind_all ();}

    void
    bind_all ()
    {
      rb[0] = bind {&id, bind::integer, nullptr, 0, nullptr, nullptr};
      title.bind_to (rb[1]);
      rb[2] = bind {&author_id, bind::integer, nullptr, 0, &author_null,
                    nullptr};
      rb[3] = bind {&year, bind::integer, nullptr, 0, nullptr, nullptr};
      rb[4] = bind {&aid, bind::integer, nullptr, 0, nullptr, nullptr};
      name.bind_to (rb[5]);
      rb[6] = bind {&born, bind::integer, nullptr, 0, nullptr, nullptr};
    }

    // The next row of st, the text images grown as they need.
    bool
    next (vesk::sqlite::select_statement& st)
    {
      vesk::sqlite::select_statement::result x (st.fetch ());
      while (x == vesk::sqlite::select_statement::truncated)
      {
        if (title.truncated)
          title.buffer.resize (title.size);
        if (name.truncated)
          name.buffer.resize (name.size);
        bind_all ();
        x = st.refetch ();
      }
      return x == vesk::sqlite::select_statement::success;
    }

    template <class B>
    std::shared_ptr<B>
    book_of () const
    {
      std::shared_ptr<B> b (std::make_shared<B> ());
      b->id = id;
      b->title.assign (title.buffer.data (), title.size);
      b->year = year;
      return b;
    }

    std::shared_ptr<author>
    author_of () const
    {
      std::shared_ptr<author> a (std::make_shared<author> ());
      a->id = aid;
      a->name.assign (name.buffer.data (), name.size);
      a->born = born;
      return a;
    }
  };

  void
  BM_joined_query_hand (benchmark::State& state)
  {
    std::unique_ptr<vesk::sqlite::database> db (open ("joined-hand.db"));
    row_images i;
    binding result (i.rb, 7);

    for (auto _: state)
    {
      vesk::transaction t (db->begin ());
      vesk::sqlite::connection& c (
        static_cast<vesk::sqlite::connection&> (t.connection ()));
      vesk::sqlite::select_statement st (c, std::string (hand_join), nullptr,
                                         result);
      std::vector<std::shared_ptr<book>> r;
      st.execute ();
      while (i.next (st))
      {
        r.push_back (i.book_of<book> ());
        if (!i.author_null)
          r.back ()->author = i.author_of ();
      }
      st.free_result ();
      if (r.size () != static_cast<std::size_t> (books) ||
          r.back ()->author == nullptr)
        state.SkipWithError ("rows missing");
      benchmark::DoNotOptimize (r);
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * books);
  }
  BENCHMARK (BM_joined_query_hand)->Unit (benchmark::kMillisecond);

  void
  BM_batched_query_mapping (benchmark::State& state)
  {
    query_mapping<loose_book> (state, "batched-mapping.db");
  }
  BENCHMARK (BM_batched_query_mapping)->Unit (benchmark::kMillisecond);

  // The books, then each book's author by its own prepared statement.
  void
  BM_per_row_query_hand (benchmark::State& state)
  {
    std::unique_ptr<vesk::sqlite::database> db (open ("per-row-hand.db"));
    row_images i;
    long long key;
    bind kb[1] = {{&key, bind::integer, nullptr, 0, nullptr, nullptr}};
    binding result (i.rb, 4), aresult (i.rb + 4, 3), param (kb, 1);

    for (auto _: state)
    {
      vesk::transaction t (db->begin ());
      vesk::sqlite::connection& c (
        static_cast<vesk::sqlite::connection&> (t.connection ()));
      vesk::sqlite::select_statement st (
        c, std::string ("SELECT \"id\", \"title\", \"author\", \"year\" "
                        "FROM \"book\""),
        nullptr, result);
      vesk::sqlite::select_statement find (
        c, std::string ("SELECT \"id\", \"name\", \"born\" FROM \"author\" "
                        "WHERE \"id\"=?"),
        &param, aresult);
      std::vector<std::shared_ptr<loose_book>> r;
      std::vector<long long> keys;
      st.execute ();
      while (i.next (st))
      {
        r.push_back (i.book_of<loose_book> ());
        keys.push_back (i.author_null ? 0 : i.author_id);
      }
      st.free_result ();
      for (std::size_t k (0); k != r.size (); ++k)
      {
        if (keys[k] == 0)
          continue;
        key = keys[k];
        find.execute ();
        if (i.next (find))
          r[k]->author = i.author_of ();
        find.free_result ();
      }
      if (r.size () != static_cast<std::size_t> (books) ||
          r.back ()->author == nullptr)
        state.SkipWithError ("rows missing");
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
  return vesk_bench::run (
    argc, argv,
    {{"BM_container_element_mapping", "BM_container_element_hand", 1.2},
     {"BM_joined_query_mapping", "BM_joined_query_hand", 1.10},
     {"BM_batched_query_mapping", "BM_joined_query_hand", 1.5},
     {"BM_batched_query_mapping", "BM_per_row_query_hand", 0}});
}
