// Classes whose id is made of several members: the statements keyed by the
// whole id, the session's map keyed by it, and the tables the schema makes
// (a composite PRIMARY KEY), on every backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <vesk/exceptions.hpp>
#include <vesk/mapping.hpp>
#include <vesk/mapping/schema.hpp>
#include <vesk/schema-catalog.hpp>
#include <vesk/session.hpp>
#include <vesk/transaction.hpp>

// The backend's traits header and database type, from the build.
#include VESK_MAPPING_SUITE_TRAITS

#include "mapping/backend.hpp"

namespace compid
{
  namespace m = vesk::mapping;

  // An order line keyed by its order's number and its position; the id's
  // members are not the first columns, so that the statements' order of
  // columns and of parameters differ.
  struct line
  {
    std::string item;
    std::int64_t order_no = 0;
    int position = 0;
    int quantity = 0;
  };

  constexpr auto
  vesk_mapping (const line*)
  {
    return m::table<line> ("compid_line",
      m::column (&line::item, "item"),
      m::id (&line::order_no, "order_no", &line::position, "position"),
      m::column (&line::quantity, "quantity"));
  }

  // A composite id of a text and an integer, with a version.
  struct stamp
  {
    std::string country;
    int year = 0;
    std::string motif;
    long revision = 0;
  };

  constexpr auto
  vesk_mapping (const stamp*)
  {
    return m::table<stamp> ("compid_stamp",
      m::id (&stamp::country, "country", &stamp::year, "year"),
      m::column (&stamp::motif, "motif"),
      m::version (&stamp::revision, "revision"));
  }

  // Relations to lines: one column per part of the line's id, an eager
  // relation and a lazy one that is often null, no two parcels sharing
  // one spare line.
  struct parcel
  {
    std::int64_t id = 0;
    std::shared_ptr<compid::line> content;
    m::lazy_ptr<compid::line> spare;
  };

  constexpr auto
  vesk_mapping (const parcel*)
  {
    return m::table<parcel> ("compid_parcel",
      m::id (&parcel::id, "id"),
      m::to_one (&parcel::content, "content_order", "content_position"),
      m::to_one (&parcel::spare, "spare_order", "spare_position")
        .no_index (),
      m::unique (&parcel::spare));
  }

  // Containers of a class with a composite id: a side table's object id
  // columns, one per part, named after the object id column and the part.
  struct form
  {
    std::string office;
    int number = 0;
    std::vector<std::string> notes;  // rewritten whole
    m::vector<int> marks;            // written position by position
  };

  constexpr auto
  vesk_mapping (const form*)
  {
    return m::table<form> ("compid_form",
      m::id (&form::office, "office", &form::number, "number"),
      m::container (&form::notes, "compid_form_notes"),
      m::container (&form::marks, "compid_form_marks")
        .columns ("form", "position", "mark"));
  }

  typedef m::traits_of<VESK_MAPPING_SUITE_DATABASE>::type traits;

  // Version 1 had the lines only; version 2 adds the stamps.
  struct schema
  {
    static constexpr const char* name = "compid";
    typedef m::classes<line, stamp, parcel, form> classes;
    static constexpr std::size_t base = 1, current = 2;

    static void
    migrate (m::step& s)
    {
      if (s.version () == 2)
        s.pre (m::add_table<stamp> ());
    }
  };

  // The same classes, version 1 made with the stamps' table already: no
  // step.
  struct kept_schema
  {
    static constexpr const char* name = "compid_kept";
    typedef m::classes<line, stamp, parcel, form> classes;
    static constexpr std::size_t base = 1, current = 2;
  };

  const m::schema_entries<schema, traits> schema_entries;
  const m::schema_entries<kept_schema, traits> kept_entries;
}

// Every operation compiles for a class with a composite id (with a
// version, with containers) and for a class whose relations point to one.
VESK_MAPPING_INSTANTIATE (compid::line, compid::traits);
VESK_MAPPING_INSTANTIATE (compid::stamp, compid::traits);
VESK_MAPPING_INSTANTIATE (compid::parcel, compid::traits);
VESK_MAPPING_INSTANTIATE (compid::form, compid::traits);

namespace
{
  namespace m = vesk::mapping;
  using namespace vesk_mapping_test;
  using compid::form;
  using compid::line;
  using compid::parcel;
  using compid::stamp;
  typedef VESK_MAPPING_SUITE_DATABASE database_type;

  std::string
  expect (const std::string& sqlite_text)
  {
    return current_backend ().expect (sqlite_text);
  }

  // The text of a statement on a side table: no backend adds a clause to
  // an insert of its rows (the adapter's expect () adds the one of an
  // object's table).
  std::string
  expect_side (const std::string& sqlite_text)
  {
    std::string r (expect (sqlite_text));
    return r.substr (0, r.find (" ON CONFLICT"));
  }

  // A database with the schema "compid" created and the lines (1, 1),
  // (1, 2) and (2, 1); the log on it.
  class composite_ids: public ::testing::TestWithParam<options>
  {
  protected:
    void
    SetUp () override
    {
      backend& b (current_backend ());
      std::string why (b.unavailable ());
      if (!why.empty ())
      {
        if (b.unavailable_is_failure ())
          FAIL () << why;
        GTEST_SKIP () << why;
      }

      db = open_as<database_type> (b, dir.path (), GetParam ());
      vesk::transaction t (db->begin ());
      vesk::schema_catalog::create_schema (*db, "compid", false);
      for (line l: {line {"pen", 1, 1, 3}, line {"ink", 1, 2, 1},
                     line {"pad", 2, 1, 5}})
        m::persist (*db, l);
      t.commit ();
      db->tracer (log);
    }

    void
    TearDown () override
    {
      if (db != nullptr)
        db->tracer (nullptr);
    }

    // The last statement run, as the SQLite dialect writes it.
    std::string
    last () const
    {
      return log.texts ().empty () ? std::string () : log.texts ().back ();
    }

    // The number of rows of table that satisfy where, read without the
    // layer (an UPDATE that changes nothing reports the rows it matched).
    std::size_t
    rows (const char* table, const char* set, const std::string& where)
    {
      vesk::transaction t (db->begin ());
      std::size_t n (db->execute (std::string ("UPDATE \"") + table +
                                  "\" SET " + set + " WHERE " + where));
      t.commit ();
      return n;
    }

    std::size_t
    lines (const std::string& where)
    {
      return rows ("compid_line", "\"quantity\"=\"quantity\"", where);
    }

    temp_dir dir;
    std::unique_ptr<database_type> db;
    statement_log log;
  };

  INSTANTIATE_TEST_SUITE_P (
    variants, composite_ids,
    ::testing::ValuesIn (current_backend ().variants ()),
    [] (const ::testing::TestParamInfo<options>& i) {return i.param.name;});

  // Every statement keyed by id matches the whole id, its parameters in
  // the order of the id's members.
  TEST_P (composite_ids, find_load_update_and_erase_match_the_whole_id)
  {
    vesk::transaction t (db->begin ());
    std::shared_ptr<line> l (
      m::load<line> (*db, std::make_tuple (std::int64_t (1), 2)));
    EXPECT_EQ (l->item, "ink");
    EXPECT_EQ (l->order_no, 1);
    EXPECT_EQ (l->position, 2);
    EXPECT_EQ (last (),
               expect ("SELECT \"compid_line\".\"item\", "
                       "\"compid_line\".\"order_no\", "
                       "\"compid_line\".\"position\", "
                       "\"compid_line\".\"quantity\" FROM \"compid_line\" "
                       "WHERE \"compid_line\".\"order_no\"=? AND "
                       "\"compid_line\".\"position\"=?"));
    // One part matching is not a match.
    EXPECT_EQ (m::find<line> (*db, m::id_type<line> (2, 2)), nullptr);
    EXPECT_EQ (m::find<line> (*db, m::id_type<line> (3, 1)), nullptr);

    l->quantity = 4;
    l->item = "blue ink";
    m::update (*db, *l);
    EXPECT_EQ (last (), expect ("UPDATE \"compid_line\" SET \"item\"=?, "
                                "\"quantity\"=? WHERE \"order_no\"=? AND "
                                "\"position\"=?"));
    l->quantity = 0;
    m::reload (*db, *l);
    EXPECT_EQ (l->quantity, 4);

    m::erase<line> (*db, std::make_tuple (2, 1));
    EXPECT_EQ (last (), expect ("DELETE FROM \"compid_line\" WHERE "
                                "\"order_no\"=? AND \"position\"=?"));
    line x {"pen", 1, 1, 0};
    m::erase (*db, x);
    t.commit ();

    EXPECT_EQ (lines ("1=1"), 1u);
    EXPECT_EQ (lines ("\"order_no\"=1 AND \"position\"=2 AND "
                      "\"item\"='blue ink' AND \"quantity\"=4"),
               1u);
  }
}

namespace
{
  // The errors name the object by its whole id, each part as a single id
  // shows it.
  TEST_P (composite_ids, errors_name_the_whole_id)
  {
    vesk::transaction t (db->begin ());
    line twin {"pen", 1, 1, 3};
    EXPECT_EQ (thrown<vesk::object_already_persistent> (
                 [this, &twin] () {m::persist (*db, twin);}),
               "object already persistent (table \"compid_line\", id (1, 1))");
    t.rollback ();

    vesk::transaction u (db->begin ());
    EXPECT_EQ (thrown<vesk::object_not_persistent> (
                 [this] () {m::load<line> (*db, m::id_type<line> (2, 2));}),
               "object not persistent (table \"compid_line\", id (2, 2))");
    line gone {"cap", 9, 4, 1};
    EXPECT_EQ (thrown<vesk::object_not_persistent> (
                 [this, &gone] () {m::update (*db, gone);}),
               "object not persistent (table \"compid_line\", id (9, 4))");
    EXPECT_EQ (thrown<vesk::object_not_persistent> (
                 [this] () {m::erase<line> (*db, std::make_tuple (9, 4));}),
               "object not persistent (table \"compid_line\", id (9, 4))");

    // A range goes in one bulk insert: the failures are named by id, the
    // others persisted and entered in the session.
    {
      vesk::session session;
      std::vector<std::shared_ptr<line>> ls;
      for (int position: {3, 2, 4})
        ls.push_back (std::make_shared<line> (line {"cap", 1, position, 1}));
      EXPECT_EQ (thrown<vesk::multiple_exceptions> (
                   [this, &ls] () {m::persist (*db, ls);}),
                 "multiple exceptions, 3 elements attempted, 1 failed:\n"
                 "[1] object already persistent (table \"compid_line\", id "
                 "(1, 2))");
      EXPECT_EQ (m::load<line> (*db, m::id_type<line> (1, 4)), ls[2]);
    }
    EXPECT_EQ (m::count<line> (*db, m::q<&line::item> == std::string ("cap")),
               2u);

    stamp s {"FR", 1990, "cockerel", 0};
    m::persist (*db, s);
    EXPECT_EQ (thrown<vesk::object_not_persistent> (
                 [this] ()
                 {m::load<stamp> (*db, std::make_tuple ("FR", 1991));}),
               "object not persistent (table \"compid_stamp\", id (\"FR\", "
               "1991))");
    u.commit ();
  }

  // The session keys its objects by the whole id: two lines of one order
  // are two objects, each loaded once, and an update writes what changed.
  TEST_P (composite_ids, a_session_keys_objects_by_the_whole_id)
  {
    vesk::session s;
    vesk::transaction t (db->begin ());
    std::shared_ptr<line> a (m::load<line> (*db, m::id_type<line> (1, 1))),
      b (m::load<line> (*db, m::id_type<line> (1, 2)));
    EXPECT_NE (a, b);
    EXPECT_EQ (b->item, "ink");

    log.clear ();
    EXPECT_EQ (m::load<line> (*db, m::id_type<line> (1, 2)), b);
    EXPECT_EQ (m::query<line> (*db, m::q<&line::order_no> == 1).at (1), b);
    ASSERT_EQ (log.texts ().size (), 1u); // the query's

    log.clear ();
    b->quantity = 7;
    m::update (*db, *b);
    EXPECT_EQ (last (), expect ("UPDATE \"compid_line\" SET \"quantity\"=? "
                                "WHERE \"order_no\"=? AND \"position\"=?"));
    m::update (*db, *b);
    EXPECT_EQ (log.texts ().size (), 1u); // nothing changed

    std::shared_ptr<line> c (std::make_shared<line> (line {"nib", 2, 2, 9}));
    m::persist (*db, c);
    EXPECT_EQ (m::load<line> (*db, m::id_type<line> (2, 2)), c);

    // An erase by a condition on one part forgets the objects of its rows
    // only.
    EXPECT_EQ (m::erase_query<line> (*db, m::q<&line::order_no> == 2), 2u);
    EXPECT_EQ (m::find<line> (*db, m::id_type<line> (2, 2)), nullptr);
    EXPECT_EQ (m::load<line> (*db, m::id_type<line> (1, 1)), a);
    t.commit ();

    EXPECT_EQ (lines ("1=1"), 2u);
    EXPECT_EQ (lines ("\"order_no\"=1 AND \"position\"=2 AND "
                      "\"quantity\"=7"),
               1u);
  }

  // A version with a composite id: the update and the erase of an object
  // match the whole id and the version.
  TEST_P (composite_ids, a_version_is_matched_with_the_whole_id)
  {
    {
      vesk::transaction t (db->begin ());
      for (stamp s: {stamp {"FR", 1990, "cockerel", 0},
                     stamp {"FR", 1991, "marianne", 0}})
        m::persist (*db, s);
      t.commit ();
    }

    vesk::transaction t (db->begin ());
    std::shared_ptr<stamp> s (
      m::load<stamp> (*db, std::make_tuple ("FR", 1990)));
    stamp stale (*s);
    s->motif = "rooster";
    m::update (*db, *s);
    EXPECT_EQ (s->revision, 2);
    EXPECT_EQ (last (), expect ("UPDATE \"compid_stamp\" SET \"motif\"=?, "
                                "\"revision\"=\"revision\"+1 WHERE "
                                "\"country\"=? AND \"year\"=? AND "
                                "\"revision\"=?"));

    EXPECT_EQ (thrown<vesk::object_changed> (
                 [this, &stale] () {m::update (*db, stale);}),
               "object changed concurrently (table \"compid_stamp\", id "
               "(\"FR\", 1990))");
    EXPECT_THROW (m::erase (*db, stale), vesk::object_changed);
    m::erase (*db, *s);
    EXPECT_EQ (last (), expect ("DELETE FROM \"compid_stamp\" WHERE "
                                "\"country\"=? AND \"year\"=? AND "
                                "\"revision\"=?"));
    t.commit ();

    EXPECT_EQ (rows ("compid_stamp", "\"motif\"=\"motif\"", "1=1"), 1u);
    EXPECT_EQ (rows ("compid_stamp", "\"motif\"=\"motif\"",
                     "\"country\"='FR' AND \"year\"=1991"),
               1u);
  }
}

namespace
{
  // The structure of table as the database describes it.
  m::table_structure
  described (database_type& db, const std::string& table)
  {
    vesk::transaction t (db.begin ());
    m::schema_structure st (
      compid::traits::describe_schema<m::schema_structure> (db));
    t.commit ();
    for (const m::table_structure& x: st.tables)
      if (x.name == table)
        return x;
    return m::table_structure ();
  }

  // The columns of table's primary key: "column position" for each.
  std::vector<std::string>
  primary_keys (database_type& db, const std::string& table)
  {
    std::vector<std::string> r;
    for (const m::column_structure& c: described (db, table).columns)
      if (c.primary_key != 0)
        r.push_back (c.name + ' ' + std::to_string (c.primary_key));
    return r;
  }

  // Creation and a migration's m::add_table make the composite primary
  // key, which the database keeps; the check of the migrations sees a
  // primary key that lacks a part.
  TEST_P (composite_ids, the_schema_makes_and_checks_the_composite_key)
  {
    EXPECT_EQ (primary_keys (*db, "compid_line"),
               (std::vector<std::string> {"order_no 1", "position 2"}));
    EXPECT_EQ (primary_keys (*db, "compid_stamp"),
               (std::vector<std::string> {"country 1", "year 2"}));

    // The key is the database's own: the same id twice is refused without
    // the layer.
    {
      vesk::transaction t (db->begin ());
      try
      {
        db->execute ("INSERT INTO \"compid_line\" (\"item\", \"order_no\", "
                     "\"position\", \"quantity\") VALUES ('cap', 1, 2, 1)");
        ADD_FAILURE () << "inserted";
      }
      catch (const std::exception& e)
      {
        const vesk::database_error* d (vesk::database_error::of (e));
        ASSERT_NE (d, nullptr) << e.what ();
        EXPECT_EQ (d->violation (), vesk::constraint_kind::unique)
          << d->message ();
      }
    }

    backend& b (current_backend ());
    std::string stamp_table (
      m::details::ddl<stamp, compid::traits>::create_table ());
    // Version 1 lacks the stamps' table, which version 2's step adds; or
    // it has the table already, made by hand with half its key.
    struct
    {
      const char* name;
      const char* schema;
      bool whole_key;
      std::vector<std::string> differences;
    } cases[] = {
      {"added", "compid", true, {}},
      {"half_key",
       "compid_kept",
       false,
       {"compid_stamp.year: primary key position 0 in the migrated "
        "database, 2 in the created one"}}};
    for (const auto& x: cases)
    {
      SCOPED_TRACE (x.name);
      std::string m_dir (dir.path () + "/m" + x.name),
        c_dir (dir.path () + "/c" + x.name);
      std::filesystem::create_directory (m_dir);
      std::filesystem::create_directory (c_dir);
      std::unique_ptr<vesk::database> migrated (b.open (m_dir, GetParam ())),
        created (b.open (c_dir, GetParam ()));
      {
        vesk::transaction t (migrated->begin ());
        vesk::schema_catalog::create_schema (*migrated, x.schema, false);
        migrated->execute ("DROP TABLE \"compid_stamp\"");
        if (!x.whole_key)
        {
          std::string half (stamp_table);
          const std::string key ("PRIMARY KEY (\"country\", \"year\")");
          half.replace (half.find (key), key.size (),
                        "PRIMARY KEY (\"country\")");
          migrated->execute (half);
        }
        compid::traits::save_schema_version (*migrated, x.schema, 1, false);
        t.commit ();
      }
      std::vector<std::string> d;
      for (const m::difference& y:
           x.whole_key
             ? m::check_migrations<compid::schema, compid::traits> (*migrated,
                                                                  *created)
             : m::check_migrations<compid::kept_schema, compid::traits> (
                 *migrated, *created))
        d.push_back (y.text ());
      EXPECT_EQ (d, x.differences);
    }
  }
}

namespace
{
  // A relation to a class with a composite id stores every part in a
  // column of its own, loads the target eagerly or lazily by the whole id,
  // and joins on every column.
  TEST_P (composite_ids, a_relation_stores_and_loads_the_whole_id)
  {
    std::int64_t id (0);
    {
      vesk::transaction t (db->begin ());
      parcel p;
      p.content = m::load<line> (*db, m::id_type<line> (1, 2));
      m::persist (*db, p);
      id = p.id;
      t.commit ();
    }
    EXPECT_EQ (rows ("compid_parcel", "\"id\"=\"id\"",
                     "\"content_order\"=1 AND \"content_position\"=2 AND "
                     "\"spare_order\" IS NULL AND \"spare_position\" IS "
                     "NULL"),
               1u);

    {
      vesk::session s;
      vesk::transaction t (db->begin ());
      std::shared_ptr<parcel> p (m::load<parcel> (*db, id));
      ASSERT_NE (p->content, nullptr);
      EXPECT_EQ (p->content->item, "ink");
      EXPECT_EQ (p->content, m::load<line> (*db, m::id_type<line> (1, 2)));
      EXPECT_TRUE (p->spare.is_null ());

      // A change of the relation writes both of its columns.
      log.clear ();
      p->spare = m::load<line> (*db, m::id_type<line> (2, 1));
      m::update (*db, *p);
      EXPECT_EQ (last (), expect ("UPDATE \"compid_parcel\" SET "
                                  "\"spare_order\"=?, \"spare_position\"=? "
                                  "WHERE \"id\"=?"));
      t.commit ();
    }

    // Without a session: the lazy relation holds the whole id until its
    // load.
    vesk::transaction t (db->begin ());
    std::shared_ptr<parcel> p (m::load<parcel> (*db, id));
    EXPECT_FALSE (p->spare.loaded ());
    EXPECT_EQ (p->spare.load ()->item, "pad");

    // A condition through the relation joins on both columns.
    log.clear ();
    std::vector<std::shared_ptr<parcel>> r (m::query<parcel> (
      *db, m::q<&parcel::content, &line::item> == std::string ("ink")));
    ASSERT_EQ (r.size (), 1u);
    EXPECT_EQ (r[0]->content->position, 2);
    EXPECT_EQ (log.texts ().front (),
               expect ("SELECT \"compid_parcel\".\"id\", "
                       "\"compid_parcel\".\"content_order\", "
                       "\"compid_parcel\".\"content_position\", "
                       "\"compid_parcel\".\"spare_order\", "
                       "\"compid_parcel\".\"spare_position\" FROM "
                       "\"compid_parcel\" LEFT JOIN \"compid_line\" AS "
                       "\"content_order\" ON "
                       "\"content_order\".\"order_no\"="
                       "\"compid_parcel\".\"content_order\" AND "
                       "\"content_order\".\"position\"="
                       "\"compid_parcel\".\"content_position\" WHERE "
                       "(\"content_order\".\"item\" = ?)"));
    EXPECT_EQ (m::count<parcel> (*db, m::q<&parcel::spare>.is_null ()), 0u);
    t.commit ();
  }

  // The schema makes one foreign key over the relation's columns, which
  // the database keeps, and its index over them (a key that names the
  // relation covers them too).
  TEST_P (composite_ids, a_relation_has_a_composite_foreign_key)
  {
    {
      m::table_structure x (described (*db, "compid_parcel"));
      std::vector<std::string> keys, indexes;
      for (const m::foreign_key_structure& k: x.foreign_keys)
        keys.push_back (k.column + " " + k.table + "." + k.target);
      for (const m::index_structure& i: x.indexes)
      {
        std::string s (i.name);
        for (const std::string& c: i.columns)
          s += ", " + c;
        indexes.push_back (s);
      }
      std::sort (keys.begin (), keys.end ());
      EXPECT_EQ (keys, (std::vector<std::string> {
                         "content_order compid_line.order_no",
                         "content_position compid_line.position",
                         "spare_order compid_line.order_no",
                         "spare_position compid_line.position"}));
      EXPECT_EQ (indexes, (std::vector<std::string> {
                            "compid_parcel_content_order_idx, content_order, "
                            "content_position",
                            "compid_parcel_spare_order_spare_position_key, "
                            "spare_order, spare_position"}));
    }

    // A parcel of the line (1, 9), which is not there, fails at commit;
    // (1, 2) is.
    vesk::transaction t (db->begin ());
    db->execute ("INSERT INTO \"compid_parcel\" (\"id\", \"content_order\", "
                 "\"content_position\") VALUES (5, 1, 9)");
    try
    {
      t.commit ();
      ADD_FAILURE () << "committed";
    }
    catch (const std::exception& e)
    {
      const vesk::database_error* d (vesk::database_error::of (e));
      ASSERT_NE (d, nullptr) << e.what ();
      EXPECT_EQ (d->violation (), vesk::constraint_kind::foreign_key)
        << d->message ();
    }
  }
}

namespace
{
  // A container's rows carry the owner's whole id: written, read, changed
  // position by position and cleared by it, and gone with the owner.
  TEST_P (composite_ids, containers_key_their_rows_by_the_whole_id)
  {
    {
      vesk::transaction t (db->begin ());
      for (form f: {form {"PAR", 7, {"urgent", "signed"}, {}},
                    form {"PAR", 8, {"late"}, {}}})
      {
        f.marks.push_back (1);
        f.marks.push_back (2);
        m::persist (*db, f);
      }
      t.commit ();
    }
    EXPECT_EQ (rows ("compid_form_notes", "\"value\"=\"value\"",
                     "\"object_id_office\"='PAR' AND "
                     "\"object_id_number\"=7"),
               2u);
    EXPECT_EQ (rows ("compid_form_marks", "\"mark\"=\"mark\"",
                     "\"form_office\"='PAR' AND \"form_number\"=8"),
               2u);

    {
      vesk::session s;
      vesk::transaction t (db->begin ());
      std::shared_ptr<form> f (
        m::load<form> (*db, std::make_tuple ("PAR", 7)));
      EXPECT_EQ (f->notes, (std::vector<std::string> {"urgent", "signed"}));
      ASSERT_EQ (f->marks.size (), 2u);

      log.clear ();
      f->marks.modify (1) = 5;
      f->marks.push_back (9);
      m::update (*db, *f);
      EXPECT_EQ (log.texts (),
                 (std::vector<std::string> {
                   expect ("UPDATE \"compid_form_marks\" SET \"mark\"=? "
                           "WHERE \"form_office\"=? AND \"form_number\"=? "
                           "AND \"position\"=?"),
                   expect_side ("INSERT INTO \"compid_form_marks\" "
                           "(\"form_office\", \"form_number\", "
                           "\"position\", \"mark\") VALUES (?, ?, ?, ?)")}));
      t.commit ();
    }
    {
      vesk::transaction t (db->begin ());
      std::shared_ptr<form> f (
        m::load<form> (*db, std::make_tuple ("PAR", 7)));
      EXPECT_EQ (std::vector<int> (f->marks.begin (), f->marks.end ()),
                 (std::vector<int> {1, 5, 9}));
      // The other form's rows are its own.
      EXPECT_EQ (m::load<form> (*db, std::make_tuple ("PAR", 8))->notes,
                 std::vector<std::string> {"late"});

      log.clear ();
      m::erase (*db, *f);
      EXPECT_EQ (log.texts ().front (),
                 expect ("DELETE FROM \"compid_form_notes\" WHERE "
                         "\"object_id_office\"=? AND "
                         "\"object_id_number\"=?"));
      EXPECT_EQ (m::erase_query<form> (*db, m::q<&form::number> == 8), 1u);
      t.commit ();
    }
    EXPECT_EQ (rows ("compid_form_notes", "\"index\"=\"index\"", "1=1"), 0u);
    EXPECT_EQ (rows ("compid_form_marks", "\"mark\"=\"mark\"", "1=1"), 0u);
  }
}

namespace
{
  // An upsert matches the conflict on the whole id, and a change by
  // condition names its rows by the whole id.
  TEST_P (composite_ids, upserts_and_changes_by_condition_match_the_whole_id)
  {
    {
      vesk::transaction t (db->begin ());
      line ink {"red ink", 1, 2, 8}, cap {"cap", 1, 3, 2};
      m::upsert (*db, ink); // over (1, 2)
      m::upsert (*db, cap); // a new row
      EXPECT_FALSE (m::try_persist (*db, cap));
      EXPECT_EQ (m::update_query<line> (
                   *db, m::set (m::q<&line::quantity>, 0),
                   m::q<&line::order_no> == 1 && m::q<&line::position> > 1),
                 2u);
      t.commit ();
    }
    EXPECT_EQ (lines ("1=1"), 4u);
    EXPECT_EQ (lines ("\"order_no\"=1 AND \"position\"=2 AND "
                      "\"item\"='red ink' AND \"quantity\"=0"),
               1u);
    EXPECT_EQ (lines ("\"order_no\"=1 AND \"position\"=3 AND "
                      "\"quantity\"=0"),
               1u);
    EXPECT_EQ (lines ("\"quantity\"<>0"), 2u); // (1, 1) and (2, 1)
  }
}
