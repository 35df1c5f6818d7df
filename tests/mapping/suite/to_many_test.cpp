// To-many relations, the inverse of a to-one relation: read with their owner
// or on first access, for a query's owners in one statement per relation,
// in the declared order, and through the session's instances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

namespace tomany
{
  namespace m = vesk::mapping;

  struct book;

  // books: eager, by year; titles: lazy, by title descending.
  struct writer
  {
    std::int64_t id = 0;
    std::string name;
    std::vector<std::shared_ptr<book>> books;
    m::lazy_many<book> titles;
  };

  struct book
  {
    std::int64_t id = 0;
    std::string title;
    int year = 0;
    m::lazy_ptr<tomany::writer> writer;
  };

  // A class related to itself: a person's pupils are the persons whose
  // mentor the person is. Writers restrict the erasing of their books'
  // writer; rooms erase their desks with them.
  struct person
  {
    std::int64_t id = 0;
    std::string name;
    m::lazy_ptr<person> mentor;
    std::vector<std::shared_ptr<person>> pupils;
  };

  // An eager relation back to the owner: the children point to the
  // owner's instance, read once.
  struct desk;

  struct room
  {
    std::int64_t id = 0;
    std::string name;
    std::vector<std::shared_ptr<desk>> desks;
  };

  struct desk
  {
    std::int64_t id = 0;
    int place = 0;
    std::shared_ptr<tomany::room> room;
  };

  constexpr auto
  vesk_mapping (const room*)
  {
    return m::table<room> ("tm_room",
      m::id (&room::id, "id"),
      m::column (&room::name, "name"),
      m::to_many (&room::desks, &desk::room).order_by (&desk::place)
        .cascade ());
  }

  constexpr auto
  vesk_mapping (const desk*)
  {
    return m::table<desk> ("tm_desk",
      m::id (&desk::id, "id"),
      m::column (&desk::place, "place"),
      m::to_one (&desk::room, "room"));
  }

  constexpr auto
  vesk_mapping (const writer*)
  {
    return m::table<writer> ("tm_writer",
      m::id (&writer::id, "id"),
      m::column (&writer::name, "name"),
      m::to_many (&writer::books, &book::writer).order_by (&book::year)
        .restrict (),
      m::to_many (&writer::titles, &book::writer)
        .order_by (&book::title, true));
  }

  constexpr auto
  vesk_mapping (const book*)
  {
    return m::table<book> ("tm_book",
      m::id (&book::id, "id"),
      m::column (&book::title, "title"),
      m::column (&book::year, "year"),
      m::to_one (&book::writer, "writer"));
  }

  constexpr auto
  vesk_mapping (const person*)
  {
    return m::table<person> ("tm_person",
      m::id (&person::id, "id"),
      m::column (&person::name, "name"),
      m::to_one (&person::mentor, "mentor"),
      m::to_many (&person::pupils, &person::mentor));
  }

  typedef m::traits_of<VESK_MAPPING_SUITE_DATABASE>::type traits;

  struct schema
  {
    static constexpr const char* name = "tomany";
    typedef m::classes<writer, book, person, room, desk> classes;
    static constexpr std::size_t base = 1, current = 1;
  };

  const m::schema_entries<schema, traits> entries;
}

namespace
{
  namespace m = vesk::mapping;
  using namespace vesk_mapping_test;
  using tomany::book;
  using tomany::desk;
  using tomany::room;
  using tomany::person;
  using tomany::writer;

  std::vector<std::string>
  titles (const std::vector<std::shared_ptr<book>>& v)
  {
    std::vector<std::string> r;
    for (const std::shared_ptr<book>& b: v)
      r.push_back (b->title);
    return r;
  }

  // Three writers (ids 1 to 3; the third without books) and five books.
  class to_many: public relations_fixture
  {
  protected:
    void
    SetUp () override
    {
      open ("tomany", [this]
      {
        for (const char* n: {"Calvino", "Borges", "Le Guin"})
        {
          writers.push_back (std::make_shared<writer> ());
          writers.back ()->name = n;
          m::persist (*db, *writers.back ());
        }
        struct
        {
          const char* title;
          int writer;
          int year;
        } books[] = {{"Invisible Cities", 0, 1972},
                     {"The Baron in the Trees", 0, 1957},
                     {"Ficciones", 1, 1944},
                     {"Mr Palomar", 0, 1983},
                     {"The Aleph", 1, 1949}};
        for (const auto& x: books)
        {
          book k;
          k.title = x.title;
          k.year = x.year;
          k.writer = writers[x.writer];
          m::persist (*db, k);
        }
      });
    }

    // The statements run on the book table since the log was cleared.
    std::size_t
    book_reads () const
    {
      std::size_t n (0);
      for (const std::string& s: log.texts ())
        n += s.find ("FROM \"tm_book\"") != std::string::npos;
      return n;
    }

    std::vector<std::shared_ptr<writer>> writers;
  };

  INSTANTIATE_TEST_SUITE_P (
    variants, to_many, ::testing::ValuesIn (current_backend ().variants ()),
    [] (const ::testing::TestParamInfo<options>& i) {return i.param.name;});

  // One owner: its eager collection read with it in the declared order, its
  // lazy one at the first load () and not again.
  TEST_P (to_many, one_owner_reads_its_collections_in_order)
  {
    vesk::transaction t (db->begin ());
    std::shared_ptr<writer> w (m::load<writer> (*db, writers[0]->id));
    EXPECT_EQ (titles (w->books),
               (std::vector<std::string> {"The Baron in the Trees",
                                          "Invisible Cities", "Mr Palomar"}));
    EXPECT_EQ (book_reads (), 1u);
    EXPECT_EQ (log.texts ().back (),
               expect_list ("SELECT \"tm_book\".\"id\", \"tm_book\".\"title\", "
                       "\"tm_book\".\"year\", \"tm_book\".\"writer\" FROM "
                       "\"tm_book\" WHERE (\"tm_book\".\"writer\" IN (?)) "
                       "ORDER BY \"tm_book\".\"year\", \"tm_book\".\"id\""));

    EXPECT_FALSE (w->titles.loaded ());
    EXPECT_TRUE (w->titles.get ().empty ());
    EXPECT_EQ (titles (w->titles.load ()),
               (std::vector<std::string> {"The Baron in the Trees",
                                          "Mr Palomar", "Invisible Cities"}));
    EXPECT_TRUE (w->titles.loaded ());
    EXPECT_EQ (book_reads (), 2u);
    w->titles.load ();
    EXPECT_EQ (book_reads (), 2u);

    // An owner without children has empty collections.
    std::shared_ptr<writer> n (m::load<writer> (*db, writers[2]->id));
    EXPECT_TRUE (n->books.empty ());
    EXPECT_TRUE (n->titles.load ().empty ());
    t.commit ();
  }

  // A query's owners: each eager relation read for all of them in one
  // statement, each lazy one for all of them at the first load () of any.
  TEST_P (to_many, a_query_reads_each_relation_once_for_its_owners)
  {
    vesk::transaction t (db->begin ());
    std::vector<std::shared_ptr<writer>> ws (
      m::query<writer> (*db, "ORDER BY \"tm_writer\".\"id\""));
    ASSERT_EQ (ws.size (), 3u);
    EXPECT_EQ (book_reads (), 1u);
    EXPECT_NE (log.texts ().back ().find (
                 expect_list ("\"writer\" IN (?, ?, ?)")),
               std::string::npos)
      << log.texts ().back ();
    EXPECT_EQ (titles (ws[0]->books),
               (std::vector<std::string> {"The Baron in the Trees",
                                          "Invisible Cities", "Mr Palomar"}));
    EXPECT_EQ (titles (ws[1]->books),
               (std::vector<std::string> {"Ficciones", "The Aleph"}));
    EXPECT_TRUE (ws[2]->books.empty ());

    EXPECT_EQ (titles (ws[1]->titles.load ()),
               (std::vector<std::string> {"The Aleph", "Ficciones"}));
    EXPECT_EQ (book_reads (), 2u);
    for (const std::shared_ptr<writer>& w: ws)
      EXPECT_TRUE (w->titles.loaded ());
    EXPECT_EQ (ws[0]->titles.get ().size (), 3u);
    EXPECT_TRUE (ws[2]->titles.get ().empty ());

    // Owners gone before the first load: the others still load together;
    // a copy of an owner loads its own collection.
    ws = m::query<writer> (*db, "ORDER BY \"tm_writer\".\"id\"");
    writer copy (*ws[1]);
    ws[1].reset ();
    log.clear ();
    EXPECT_EQ (ws[0]->titles.load ().size (), 3u);
    EXPECT_TRUE (ws[2]->titles.loaded ());
    EXPECT_EQ (book_reads (), 1u);
    EXPECT_EQ (titles (copy.titles.load ()),
               (std::vector<std::string> {"The Aleph", "Ficciones"}));
    EXPECT_EQ (book_reads (), 2u);
    t.commit ();
  }

  // In a session the collections hold the session's instances; a
  // collection read after a child was persisted has it, one read before
  // keeps what it read until the owner is reloaded; an owner the session
  // has is not read again by a query.
  TEST_P (to_many, a_session_shares_its_instances)
  {
    vesk::transaction t (db->begin ());
    vesk::session s;
    std::shared_ptr<book> f (m::load<book> (*db, 3));
    std::shared_ptr<writer> w (m::load<writer> (*db, writers[1]->id));
    ASSERT_EQ (w->books.size (), 2u);
    EXPECT_EQ (w->books[0], f);
    EXPECT_EQ (w->titles.load ()[1], f);
    EXPECT_EQ (f->writer.load (), w);

    book k;
    k.title = "Labyrinths";
    k.year = 1962;
    k.writer = w;
    m::persist (*db, k);
    EXPECT_EQ (w->books.size (), 2u);
    log.clear ();
    EXPECT_EQ (m::query<writer> (*db).size (), 3u);
    EXPECT_EQ (w->books.size (), 2u);
    EXPECT_EQ (book_reads (), 1u); // the two writers the session lacked

    m::reload (*db, *w);
    EXPECT_EQ (titles (w->books),
               (std::vector<std::string> {"Ficciones", "The Aleph",
                                          "Labyrinths"}));
    EXPECT_EQ (w->books[0], f);
    EXPECT_FALSE (w->titles.loaded ());
    EXPECT_EQ (w->titles.load ().size (), 3u);
    t.commit ();

    // The books hold their writer, the writer its books: let go.
    w->books.clear ();
    w->titles.clear ();
  }

  // An eager relation back to the owner is set to the owner, not read
  // again: without a session too, with no statement per child.
  TEST_P (to_many, the_children_point_to_their_owner)
  {
    vesk::transaction t (db->begin ());
    std::vector<std::shared_ptr<room>> rs;
    for (int i (0); i != 2; ++i)
    {
      rs.push_back (std::make_shared<room> ());
      m::persist (*db, *rs.back ());
      for (int k (3); k != 0; --k)
      {
        desk d;
        d.place = k;
        d.room = rs.back ();
        m::persist (*db, d);
      }
    }
    log.clear ();
    std::vector<std::shared_ptr<room>> x (m::query<room> (*db));
    EXPECT_EQ (log.texts ().size (), 2u);
    ASSERT_EQ (x.size (), 2u);
    for (const std::shared_ptr<room>& r: x)
    {
      ASSERT_EQ (r->desks.size (), 3u);
      EXPECT_EQ (r->desks[0]->place, 1);
      for (const std::shared_ptr<desk>& d: r->desks)
        EXPECT_EQ (d->room, r);
    }

    log.clear ();
    std::shared_ptr<room> one (m::load<room> (*db, rs[1]->id));
    EXPECT_EQ (log.texts ().size (), 2u);
    EXPECT_EQ (one->desks.at (2)->room, one);
    t.commit ();

    for (const std::shared_ptr<room>& r: x)
      r->desks.clear ();
    one->desks.clear ();
  }

  // A class related to itself: each level of a query's tree of owners read
  // in one statement, down to the leaves.
  TEST_P (to_many, a_tree_is_read_level_by_level)
  {
    vesk::transaction t (db->begin ());
    std::vector<std::shared_ptr<person>> ps;
    for (int i (0); i != 7; ++i)
    {
      ps.push_back (std::make_shared<person> ());
      ps.back ()->name = "p" + std::to_string (i);
      if (i != 0)
        ps.back ()->mentor = ps[(i - 1) / 2];
      m::persist (*db, *ps.back ());
    }
    log.clear ();
    std::shared_ptr<person> root (m::load<person> (*db, ps[0]->id));
    ASSERT_EQ (root->pupils.size (), 2u);
    EXPECT_EQ (root->pupils[1]->name, "p2");
    ASSERT_EQ (root->pupils[1]->pupils.size (), 2u);
    EXPECT_EQ (root->pupils[1]->pupils[0]->name, "p5");
    EXPECT_TRUE (root->pupils[1]->pupils[0]->pupils.empty ());
    // The root, then one statement per level below it.
    EXPECT_EQ (log.texts ().size (), 4u);
    t.commit ();
  }

  // An erase does what the relation says: a restricting one refuses while
  // objects refer to the owner (nothing erased), a cascading one erases
  // them first, one statement per relation; the schema's foreign key of a
  // cascading relation is ON DELETE CASCADE.
  TEST_P (to_many, an_erase_restricts_or_cascades)
  {
    vesk::transaction t (db->begin ());
    std::shared_ptr<room> r (std::make_shared<room> ());
    m::persist (*db, *r);
    for (int k (0); k != 3; ++k)
    {
      desk d;
      d.room = r;
      m::persist (*db, d);
    }

    log.clear ();
    EXPECT_EQ (thrown<m::erase_restricted> (
                 [this] {m::erase<writer> (*db, writers[0]->id);}),
               "object erase restricted (table \"tm_writer\", id 1: rows of "
               "table \"tm_book\" refer to it through \"writer\")");
    EXPECT_EQ (log.texts ().size (), 1u); // the count
    EXPECT_NE (m::find<writer> (*db, writers[0]->id), nullptr);
    log.clear ();
    m::erase<writer> (*db, writers[2]->id); // no books
    EXPECT_EQ (log.texts ().size (), 2u);

    {
      vesk::session s;
      std::shared_ptr<room> x (m::load<room> (*db, r->id));
      std::shared_ptr<desk> d (x->desks.at (0));
      log.clear ();
      m::erase (*db, *x);
      EXPECT_EQ (m::count<desk> (*db), 0u);
      EXPECT_EQ (m::find<desk> (*db, d->id), nullptr); // not the session's
      x->desks.clear ();
    }
    r->desks.clear ();

    m::schema_structure st (
      tomany::traits::describe_schema<m::schema_structure> (*db));
    std::vector<std::string> fks;
    for (const m::table_structure& x: st.tables)
      if (x.name == "tm_desk" || x.name == "tm_book")
        for (const m::foreign_key_structure& f: x.foreign_keys)
          fks.push_back (x.name + "." + f.column + " " + f.on_delete);
    std::sort (fks.begin (), fks.end ());
    ASSERT_EQ (fks.size (), 2u);
    EXPECT_EQ (fks[0], "tm_book.writer NO ACTION");
    EXPECT_EQ (fks[1], "tm_desk.room CASCADE");
    t.commit ();
  }
}
