// Many-to-many relations through a link table: the links written as a
// change-tracked set of ids (one INSERT per addition, one DELETE per
// removal), read lazily or eagerly for a query's owners together, a
// read-only inverse side, and the links of an erased owner removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <vesk/exceptions.hpp>
#include <vesk/mapping.hpp>
#include <vesk/mapping/schema.hpp>
#include <vesk/schema-catalog.hpp>
#include <vesk/session.hpp>
#include <vesk/transaction.hpp>

#include VESK_MAPPING_SUITE_TRAITS

#include "mapping/backend.hpp"
#include "mapping/suite/relations-fixture.hpp"

namespace manymany
{
  namespace m = vesk::mapping;

  struct book;

  struct genre
  {
    std::int64_t id = 0;
    std::string name;
    m::lazy_many<book> books; // the inverse side, read-only
  };

  struct book
  {
    std::int64_t id = 0;
    std::string title;
    m::lazy_many<genre> genres;
  };

  // Read with the shelf; a shelf with genres is not erased.
  struct shelf
  {
    std::int64_t id = 0;
    m::lazy_many<genre> genres;
  };

  constexpr auto
  vesk_mapping (const genre*)
  {
    return m::table<genre> ("mm_genre",
      m::id (&genre::id, "id"),
      m::column (&genre::name, "name"),
      m::many_to_many (&genre::books, "mm_book_genre")
        .columns ("genre", "book").read_only ());
  }

  constexpr auto
  vesk_mapping (const book*)
  {
    return m::table<book> ("mm_book",
      m::id (&book::id, "id"),
      m::column (&book::title, "title"),
      m::many_to_many (&book::genres, "mm_book_genre")
        .columns ("book", "genre"));
  }

  constexpr auto
  vesk_mapping (const shelf*)
  {
    return m::table<shelf> ("mm_shelf",
      m::id (&shelf::id, "id"),
      m::many_to_many (&shelf::genres, "mm_shelf_genre").eager ()
        .restrict ());
  }

  typedef m::traits_of<VESK_MAPPING_SUITE_DATABASE>::type traits;

  struct schema
  {
    static constexpr const char* name = "manymany";
    typedef m::classes<genre, book, shelf> classes;
    static constexpr std::size_t base = 1, current = 1;
  };

  const m::schema_entries<schema, traits> entries;

  // The same classes, the shelves added by version 2.
  struct migrated_schema
  {
    static constexpr const char* name = "manymany_migrated";
    typedef m::classes<genre, book, shelf> classes;
    static constexpr std::size_t base = 1, current = 2;

    static void
    migrate (m::step& s)
    {
      if (s.version () == 2)
        s.pre (m::add_table<shelf> ());
    }
  };

  const m::schema_entries<migrated_schema, traits> migrated_entries;
}

namespace
{
  namespace m = vesk::mapping;
  using namespace vesk_mapping_test;
  using manymany::book;
  using manymany::genre;
  using manymany::shelf;

  // A link row has no id: its INSERT has no conflict clause on any
  // backend.
  std::string
  expect_link (const std::string& sqlite_text)
  {
    std::string r (expect (sqlite_text));
    return r.substr (0, r.find (" ON CONFLICT"));
  }

  std::vector<std::string>
  names (const std::vector<std::shared_ptr<genre>>& v)
  {
    std::vector<std::string> r;
    for (const std::shared_ptr<genre>& g: v)
      r.push_back (g->name);
    return r;
  }

  // Four genres (ids 1 to 4) and two books: 1 in genres 1 and 3, 2 in
  // genre 2.
  class many_to_many: public relations_fixture
  {
  protected:
    void
    SetUp () override
    {
      open ("manymany", [this]
      {
        for (const char* n: {"fable", "history", "poetry", "satire"})
        {
          genres.push_back (std::make_shared<genre> ());
          genres.back ()->name = n;
          m::persist (*db, *genres.back ());
        }
        book a;
        a.title = "Palomar";
        a.genres = {genres[2], genres[0]};
        m::persist (*db, a);
        book b2;
        b2.title = "Annals";
        b2.genres = {genres[1]};
        m::persist (*db, b2);
      });
    }

    // The link rows of table, of owner column = id, read apart from the
    // layer (an UPDATE that changes nothing counts them).
    std::size_t
    links (const char* table, const char* column, std::int64_t id)
    {
      return db->execute (std::string ("UPDATE \"") + table + "\" SET \"" +
                          column + "\" = \"" + column + "\" WHERE \"" +
                          column + "\" = " + std::to_string (id));
    }

    std::vector<std::shared_ptr<genre>> genres;
  };

  INSTANTIATE_TEST_SUITE_P (
    variants, many_to_many,
    ::testing::ValuesIn (current_backend ().variants ()),
    [] (const ::testing::TestParamInfo<options>& i) {return i.param.name;});

  // Persist wrote a link per genre; a query's books read their genres at
  // the first load () of any, in two statements (links, then genres), in
  // the order of the genres' ids.
  TEST_P (many_to_many, a_query_reads_the_links_of_its_owners_together)
  {
    vesk::transaction t (db->begin ());
    EXPECT_EQ (links ("mm_book_genre", "book", 1), 2u);
    EXPECT_EQ (links ("mm_book_genre", "book", 2), 1u);
    log.clear ();

    std::vector<std::shared_ptr<book>> bs (
      m::query<book> (*db, "ORDER BY \"mm_book\".\"id\""));
    ASSERT_EQ (bs.size (), 2u);
    EXPECT_FALSE (bs[1]->genres.loaded ());
    EXPECT_EQ (names (bs[0]->genres.load ()),
               (std::vector<std::string> {"fable", "poetry"}));
    EXPECT_TRUE (bs[1]->genres.loaded ());
    EXPECT_EQ (names (bs[1]->genres.get ()),
               (std::vector<std::string> {"history"}));
    ASSERT_EQ (log.texts ().size (), 3u);
    EXPECT_EQ (log.texts ()[1],
               expect_list ("SELECT \"mm_book_genre\".\"book\", "
                       "\"mm_book_genre\".\"genre\" FROM \"mm_book_genre\" "
                       "WHERE (\"mm_book_genre\".\"book\" IN (?, ?))"));

    // Nothing changed: an update writes no link.
    log.clear ();
    m::update (*db, *bs[0]);
    EXPECT_EQ (log.texts ().size (), 1u); // the row
    t.commit ();
  }

  // The collection as a set of ids: an addition is one INSERT, a removal
  // one DELETE, a whole new collection its differences; a collection
  // whose links are not known (never read) is written whole.
  TEST_P (many_to_many, an_update_writes_the_differences)
  {
    vesk::transaction t (db->begin ());
    vesk::session s;
    std::shared_ptr<book> b (m::load<book> (*db, 1));
    b->genres.load ();
    struct
    {
      std::vector<int> genres; // indexes into genres
      std::vector<std::string> written;
    } steps[] = {
      {{2, 0, 3},
       {"INSERT INTO \"mm_book_genre\" (\"book\", \"genre\") VALUES (?, ?)"}},
      {{0, 3},
       {"DELETE FROM \"mm_book_genre\" WHERE \"book\"=? AND \"genre\"=?"}},
      {{3, 1},
       {"DELETE FROM \"mm_book_genre\" WHERE \"book\"=? AND \"genre\"=?",
        "INSERT INTO \"mm_book_genre\" (\"book\", \"genre\") VALUES (?, ?)"}},
      {{1, 3, 1}, {}}};
    for (const auto& x: steps)
    {
      SCOPED_TRACE (x.written.size ());
      m::lazy_many<genre>::vector_type v;
      for (int i: x.genres)
        v.push_back (genres[i]);
      b->genres.get () = v;
      log.clear ();
      m::update (*db, *b);
      std::vector<std::string> want;
      for (const std::string& w: x.written)
        want.push_back (expect_link (w));
      EXPECT_EQ (log.texts (), want);
    }
    EXPECT_EQ (links ("mm_book_genre", "book", 1), 2u);

    // A book made by hand with the id of book 2: its links rewritten.
    book h;
    h.id = 2;
    h.title = "Annals";
    h.genres = {genres[0]};
    log.clear ();
    m::update (*db, h);
    ASSERT_EQ (log.texts ().size (), 3u);
    EXPECT_EQ (log.texts ()[1],
               expect ("DELETE FROM \"mm_book_genre\" WHERE \"book\"=?"));
    t.commit ();
  }

  // A rollback of the transaction that wrote the links makes them unknown:
  // the next update writes them whole, and the database ends as the
  // collection says; an upsert writes them whole.
  TEST_P (many_to_many, a_rollback_makes_the_links_unknown)
  {
    std::shared_ptr<book> b;
    {
      vesk::transaction t (db->begin ());
      b = m::load<book> (*db, 1);
      b->genres.load ();
      b->genres.get ().push_back (genres[3]);
      m::update (*db, *b);
      t.rollback ();
    }
    vesk::transaction t (db->begin ());
    EXPECT_EQ (links ("mm_book_genre", "book", 1), 2u);
    log.clear ();
    m::update (*db, *b);
    EXPECT_EQ (log.texts ().at (1),
               expect ("DELETE FROM \"mm_book_genre\" WHERE \"book\"=?"));
    EXPECT_EQ (links ("mm_book_genre", "book", 1), 3u);

    // An upsert writes the links whole, those of the row it replaces first.
    book u;
    u.id = 2;
    u.title = "Annals";
    u.genres = {genres[0], genres[3]};
    m::upsert (*db, u);
    EXPECT_EQ (links ("mm_book_genre", "book", 2), 2u);
    t.commit ();
  }

  // The read-only side reads the same links and writes none; an erase of
  // either side takes its links with it, one statement per relation.
  TEST_P (many_to_many, the_inverse_reads_and_an_erase_removes_the_links)
  {
    vesk::transaction t (db->begin ());
    std::shared_ptr<genre> g (m::load<genre> (*db, genres[0]->id));
    ASSERT_EQ (g->books.load ().size (), 1u);
    EXPECT_EQ (g->books.get ()[0]->title, "Palomar");
    g->books.get ().clear ();
    log.clear ();
    m::update (*db, *g);
    EXPECT_EQ (log.texts ().size (), 1u);
    EXPECT_EQ (links ("mm_book_genre", "genre", genres[0]->id), 1u);

    log.clear ();
    m::erase<genre> (*db, genres[2]->id);
    ASSERT_EQ (log.texts ().size (), 2u);
    EXPECT_EQ (log.texts ()[0],
               expect ("DELETE FROM \"mm_book_genre\" WHERE \"genre\"=?"));
    m::erase<book> (*db, 2);
    EXPECT_EQ (links ("mm_book_genre", "book", 2), 0u);
    EXPECT_EQ (m::erase_query<book> (*db, m::q<&book::title> == "Palomar"),
               1u);
    EXPECT_EQ (links ("mm_book_genre", "book", 1), 0u);
    t.commit ();
  }

  // An eager relation: a query's shelves with their genres in three
  // statements; a restricting one refuses to erase a linked shelf; a
  // target never persisted is refused before any statement.
  TEST_P (many_to_many, an_eager_relation_is_read_with_the_query)
  {
    vesk::transaction t (db->begin ());
    for (int i (0); i != 3; ++i)
    {
      shelf x;
      for (int k (0); k <= i; ++k)
        x.genres.get ().push_back (genres[k]);
      m::persist (*db, x);
    }
    log.clear ();
    std::vector<std::shared_ptr<shelf>> r (
      m::query<shelf> (*db, "ORDER BY \"mm_shelf\".\"id\""));
    EXPECT_EQ (log.texts ().size (), 3u);
    ASSERT_EQ (r.size (), 3u);
    EXPECT_TRUE (r[0]->genres.loaded ());
    EXPECT_EQ (names (r[2]->genres.get ()),
               (std::vector<std::string> {"fable", "history", "poetry"}));

    // A restricting relation refuses the erase of a linked shelf.
    try
    {
      m::erase (*db, *r[1]);
      ADD_FAILURE () << "erased";
    }
    catch (const m::erase_restricted& x)
    {
      EXPECT_STREQ (x.what (),
                    ("object erase restricted (table \"mm_shelf\", id " +
                     std::to_string (r[1]->id) +
                     ": rows of table \"mm_shelf_genre\" refer to it "
                     "through \"mm_shelf\")")
                      .c_str ());
    }
    r[1]->genres.get ().clear ();
    m::update (*db, *r[1]);
    m::erase (*db, *r[1]);
    EXPECT_EQ (m::count<shelf> (*db), 2u);

    r[0]->genres.get ().push_back (std::make_shared<genre> ());
    log.clear ();
    EXPECT_THROW (m::update (*db, *r[0]), m::relation_not_persistent);
    EXPECT_TRUE (log.texts ().empty ());
    t.commit ();
  }

  // The link table: both ids its primary key, each a foreign key whose
  // links go with the object, an index on the target's id, one table for
  // both sides; a table added by a migration has the same.
  TEST_P (many_to_many, the_schema_has_the_link_tables)
  {
    {
      vesk::transaction t (db->begin ());
      m::schema_structure st (
        manymany::traits::describe_schema<m::schema_structure> (*db));
      const m::table_structure* l (nullptr);
      for (const m::table_structure& x: st.tables)
        if (x.name == "mm_book_genre")
          l = &x;
      ASSERT_NE (l, nullptr);
      ASSERT_EQ (l->columns.size (), 2u);
      EXPECT_EQ (l->columns[0].name, "book");
      EXPECT_EQ (l->columns[0].primary_key, 1u);
      EXPECT_EQ (l->columns[1].name, "genre");
      EXPECT_EQ (l->columns[1].primary_key, 2u);
      std::vector<std::string> fks;
      for (const m::foreign_key_structure& f: l->foreign_keys)
        fks.push_back (f.column + " " + f.table + "." + f.target + " " +
                       f.on_delete);
      std::sort (fks.begin (), fks.end ());
      EXPECT_EQ (fks, (std::vector<std::string> {
                        "book mm_book.id CASCADE",
                        "genre mm_genre.id CASCADE"}));
      ASSERT_EQ (l->indexes.size (), 1u);
      EXPECT_EQ (l->indexes[0].name, "mm_book_genre_genre_idx");
      t.commit ();
    }

    backend& b (current_backend ());
    std::string m_dir (dir.path () + "/m"), c_dir (dir.path () + "/c");
    std::filesystem::create_directory (m_dir);
    std::filesystem::create_directory (c_dir);
    std::unique_ptr<vesk::database> migrated (b.open (m_dir, GetParam ())),
      created (b.open (c_dir, GetParam ()));
    {
      vesk::transaction t (migrated->begin ());
      vesk::schema_catalog::create_schema (*migrated, "manymany", false);
      migrated->execute ("DROP TABLE \"mm_shelf_genre\"");
      migrated->execute ("DROP TABLE \"mm_shelf\"");
      manymany::traits::save_schema_version (*migrated, "manymany_migrated",
                                             1, false);
      t.commit ();
    }
    std::vector<std::string> d;
    for (const m::difference& x:
         m::check_migrations<manymany::migrated_schema, manymany::traits> (
           *migrated, *created))
      d.push_back (x.text ());
    EXPECT_EQ (d, std::vector<std::string> ());
  }
}
