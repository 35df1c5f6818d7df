// The mapping layer on a backend, watched through a statement log: the same
// file runs on every backend, built for it by vesk_add_mapping_suite with its
// adapter (see backend.hpp). Each test runs on the variants the backend
// lists (in memory and in a file on SQLite; BEGIN at once and deferred on
// PostgreSQL); without what the backend needs (a server) it skips, or fails
// where a skip is not acceptable (CI).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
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
#include "mapping/model.hpp"

// Every operation of a class with a version, and of one without, compiles
// on the backend as one source instantiates it for the others.
VESK_MAPPING_INSTANTIATE (
  shelf::edition,
  vesk::mapping::traits_of<VESK_MAPPING_SUITE_DATABASE>::type);
VESK_MAPPING_INSTANTIATE (
  shelf::volume,
  vesk::mapping::traits_of<VESK_MAPPING_SUITE_DATABASE>::type);

namespace vesk_mapping_test
{
  // The variant's name in GoogleTest's messages.
  void
  PrintTo (const options& o, std::ostream* os)
  {
    *os << o.name;
  }
}

// A class with every kind of key: a relation's index and one declined, a
// unique column, a CHECK on a column and on the row, an index with a
// descending column and a composite unique constraint.
namespace keyed
{
  namespace m = vesk::mapping;

  struct reader
  {
    std::int64_t id = 0;
    std::string name;
  };

  struct loan
  {
    std::int64_t id = 0;
    std::shared_ptr<keyed::reader> who;
    std::shared_ptr<keyed::reader> witness;
    std::string code;
    int days = 1;
    int year = 2000;
  };

  constexpr auto
  vesk_mapping (const reader*)
  {
    return m::table<reader> ("reader",
      m::id (&reader::id, "id"),
      m::column (&reader::name, "name"));
  }

  constexpr auto
  vesk_mapping (const loan*)
  {
    return m::table<loan> ("loan",
      m::id (&loan::id, "id"),
      m::to_one (&loan::who, "who"),
      m::to_one (&loan::witness, "witness").no_index (),
      m::column (&loan::code, "code").unique (),
      m::column (&loan::days, "days").check ("\"days\" > 0"),
      m::column (&loan::year, "year"),
      m::index ("loan_by_year", m::asc (&loan::year), m::desc (&loan::days)),
      m::unique (&loan::who, &loan::year),
      m::check ("\"year\" >= 1900"));
  }

  typedef vesk::mapping::traits_of<VESK_MAPPING_SUITE_DATABASE>::type traits;

  // Version 1 lacked the index loan_by_year and had one on the code that
  // version 2 drops.
  struct schema
  {
    static constexpr const char* name = "keyed";
    typedef m::classes<reader, loan> classes;
    static constexpr std::size_t base = 1, current = 2;

    static void
    migrate (m::step& s)
    {
      if (s.version () == 2)
      {
        s.pre (m::add_index<loan> ("loan_by_year"));
        s.post (m::drop_index ("loan_old_idx"));
      }
    }
  };

  // The same history with both steps forgotten.
  struct forgetful_schema
  {
    static constexpr const char* name = "keyed_forgetful";
    typedef m::classes<reader, loan> classes;
    static constexpr std::size_t base = 1, current = 2;
  };

  const m::schema_entries<schema, traits> schema_entries;
  const m::schema_entries<forgetful_schema, traits> forgetful_entries;

  // Version 1 of schema name in db, an empty database.
  void
  create_version_1 (vesk::database& db, const std::string& name)
  {
    vesk::transaction t (db.begin ());
    vesk::schema_catalog::create_schema (db, name, false);
    db.execute ("DROP INDEX \"loan_by_year\"");
    db.execute ("CREATE INDEX \"loan_old_idx\" ON \"loan\" (\"code\")");
    traits::save_schema_version (db, name, 1, false);
    t.commit ();
  }
}

namespace
{
  namespace m = vesk::mapping;
  using namespace vesk_mapping_test;
  using shelf::author;
  using shelf::book;
  using shelf::edition;
  using shelf::person;
  using shelf::review;
  using shelf::shelf_label;
  using shelf::volume;

  typedef VESK_MAPPING_SUITE_DATABASE database_type;

  std::string
  expect (const std::string& sqlite_text)
  {
    return current_backend ().expect (sqlite_text);
  }

  const char* const update_every_column =
    "UPDATE \"book\" SET \"title\"=?, \"author\"=?, \"year\"=?, "
    "\"loans\"=?, \"description\"=? WHERE \"id\"=?";

  // A database with the model's tables, three authors and four books
  // (ids 1 to 4; books 1 and 2 by author 1, 3 by author 2, 4 by nobody),
  // and the log on it.
  class mapping: public ::testing::TestWithParam<options>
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
      b.create_tables (*db);

      const char* names[] = {"Italo Calvino", "Jorge Luis Borges",
                             "Ursula K. Le Guin"};
      int born[] = {1923, 1899, 1929};
      for (int i (0); i != 3; ++i)
      {
        authors.push_back (std::make_shared<author> ());
        authors.back ()->name = names[i];
        authors.back ()->born = born[i];
        m::persist (*db, *authors.back ());
      }

      struct
      {
        const char* title;
        int author;
        int year;
      } books[] = {{"Invisible Cities", 0, 1972},
                   {"The Baron in the Trees", 0, 1957},
                   {"Ficciones", 1, 1944},
                   {"Anonymous Verses", -1, 1960}};
      for (const auto& x: books)
      {
        book b;
        b.title = x.title;
        if (x.author >= 0)
          b.author = authors[x.author];
        b.year = x.year;
        m::persist (*db, b);
      }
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

    temp_dir dir;
    std::unique_ptr<database_type> db;
    std::vector<std::shared_ptr<author>> authors;
    statement_log log;
  };

  INSTANTIATE_TEST_SUITE_P (
    variants, mapping, ::testing::ValuesIn (current_backend ().variants ()),
    [] (const ::testing::TestParamInfo<options>& i) {return i.param.name;});

  TEST_P (mapping, ids_are_assigned_unless_given)
  {
    EXPECT_EQ (authors[0]->id, 1);
    EXPECT_EQ (authors[2]->id, 3);

    vesk::transaction t (db->begin ());
    author a;
    a.name = "Anonymous";
    m::persist (*db, a);
    EXPECT_EQ (a.id, 4);
    EXPECT_EQ (last (), expect ("INSERT INTO \"author\" (\"name\", \"born\") "
                                "VALUES (?, ?)"));

    author b;
    b.id = 40;
    b.name = "Given";
    m::persist (*db, b);
    EXPECT_EQ (b.id, 40);
    EXPECT_EQ (last (),
               expect ("INSERT INTO \"author\" (\"id\", \"name\", \"born\") "
                       "VALUES (?, ?, ?)"));

    // The application's own id of a text type, a NULL column and back.
    shelf_label l;
    l.code = "A-1";
    l.stamp = 7;
    m::persist (*db, l);
    l.note = "top shelf";
    m::update (*db, l);
    std::shared_ptr<shelf_label> x (m::load<shelf_label> (*db, "A-1"));
    EXPECT_EQ (x->note, std::optional<std::string> ("top shelf"));
    x->note.reset ();
    m::update (*db, *x);
    m::reload (*db, *x);
    EXPECT_FALSE (x->note);
    EXPECT_EQ (x->stamp, 7);
    t.commit ();
  }

  TEST_P (mapping, loads_with_the_relation)
  {
    vesk::transaction t (db->begin ());
    std::shared_ptr<book> b (m::load<book> (*db, 3));
    EXPECT_EQ (b->title, "Ficciones");
    EXPECT_EQ (b->year, 1944);
    ASSERT_NE (b->author, nullptr);
    EXPECT_EQ (b->author->name, "Jorge Luis Borges");
    EXPECT_EQ (m::load<book> (*db, 4)->author, nullptr);

    ASSERT_EQ (log.texts ().size (), 3u);
    EXPECT_EQ (log.texts ()[0],
               expect ("SELECT \"book\".\"id\", \"book\".\"title\", "
                       "\"book\".\"author\", \"book\".\"year\", "
                       "\"book\".\"loans\", \"book\".\"description\" FROM "
                       "\"book\" WHERE \"book\".\"id\"=?"));

    // Text longer than the image's first buffer grows it.
    std::string long_text (1000, 'x');
    b->description = long_text;
    m::update (*db, *b);
    EXPECT_EQ (m::find<book> (*db, 3)->description, long_text);
    t.commit ();
  }

  TEST_P (mapping, reports_the_persistence_errors)
  {
    {
      vesk::transaction t (db->begin ());
      author a;
      a.id = 2;
      EXPECT_THROW (m::persist (*db, a), vesk::object_already_persistent);
      EXPECT_THROW (m::load<author> (*db, 99), vesk::object_not_persistent);
      EXPECT_EQ (m::find<author> (*db, 99), nullptr);

      author gone;
      gone.id = 99;
      EXPECT_THROW (m::update (*db, gone), vesk::object_not_persistent);
      EXPECT_THROW (m::erase (*db, gone), vesk::object_not_persistent);
      EXPECT_THROW (m::erase<author> (*db, 99), vesk::object_not_persistent);
      EXPECT_THROW (m::reload (*db, gone), vesk::object_not_persistent);

      // The texts name the table and the id, never another column.
      a.name = "Secret Name";
      EXPECT_EQ (thrown<vesk::object_already_persistent> (
                   [&] {m::persist (*db, a);}),
                 "object already persistent (table \"author\", id 2)");
      EXPECT_EQ (thrown<vesk::object_not_persistent> (
                   [&] {m::load<author> (*db, 99);}),
                 "object not persistent (table \"author\", id 99)");
      EXPECT_EQ (thrown<vesk::object_not_persistent> (
                   [&] {m::update (*db, gone);}),
                 "object not persistent (table \"author\", id 99)");
      shelf_label l;
      l.code = "none";
      EXPECT_EQ (thrown<vesk::object_not_persistent> (
                   [&] {m::reload (*db, l);}),
                 "object not persistent (table \"label\", id \"none\")");
      t.commit ();
    }

    // A relation to an object never persisted fails at the persist or the
    // update that would write id 0, before any statement, and the
    // transaction commits.
    {
      vesk::transaction t (db->begin ());
      const char* const never =
        "object not persistent (relation \"author\" of table \"book\" "
        "refers to an object of table \"author\" that was never "
        "persisted)";
      book b;
      b.title = "Orphan";
      b.author = std::make_shared<author> ();
      log.clear ();
      EXPECT_EQ (thrown<m::relation_not_persistent> (
                   [&] {m::persist (*db, b);}),
                 never);
      EXPECT_EQ (b.id, 0);
      std::vector<book> bs (2);
      bs[1].author = b.author;
      EXPECT_EQ (thrown<vesk::multiple_exceptions> (
                   [&] {m::persist (*db, bs);}),
                 std::string ("multiple exceptions, 2 elements attempted, 1 "
                              "failed:\n[1] ") + never);

      std::shared_ptr<book> x (m::load<book> (*db, 4));
      x->author = b.author;
      log.clear ();
      EXPECT_EQ (thrown<vesk::object_not_persistent> (
                   [&] {m::update (*db, *x);}),
                 never);
      EXPECT_TRUE (log.texts ().empty ());
      x->author = authors[2];
      m::update (*db, *x);
      EXPECT_NO_THROW (t.commit ());
    }

    EXPECT_THROW (m::load<author> (*db, 1), vesk::not_in_transaction);
    EXPECT_THROW (m::query<author> (*db), vesk::not_in_transaction);
    author a;
    EXPECT_THROW (m::persist (*db, a), vesk::not_in_transaction);
  }

  TEST_P (mapping, session_returns_one_instance_per_object)
  {
    vesk::transaction t (db->begin ());
    {
      vesk::session s;
      std::shared_ptr<book> b (m::load<book> (*db, 1));
      std::size_t n (log.texts ().size ());
      EXPECT_EQ (m::load<book> (*db, 1), b);
      EXPECT_EQ (m::find<book> (*db, 1), b);
      EXPECT_EQ (log.texts ().size (), n); // no statement

      // Two books by one author share one author.
      std::shared_ptr<book> c (m::load<book> (*db, 2));
      EXPECT_EQ (c->author, b->author);
      EXPECT_EQ (m::load<author> (*db, 1), b->author);

      // A query returns the session's instances.
      std::vector<std::shared_ptr<book>> r (m::query<book> (*db));
      ASSERT_EQ (r.size (), 4u);
      EXPECT_EQ (r[0], b);
      EXPECT_EQ (r[2]->author, m::load<author> (*db, 2));
    }

    // Without a session every load makes a new instance.
    std::shared_ptr<book> b (m::load<book> (*db, 1));
    std::shared_ptr<book> c (m::load<book> (*db, 2));
    EXPECT_NE (m::load<book> (*db, 1), b);
    EXPECT_NE (b->author, c->author);
    t.commit ();
  }

  TEST_P (mapping, update_in_a_session_writes_the_changed_columns)
  {
    vesk::transaction t (db->begin ());
    vesk::session s;
    std::shared_ptr<book> b (m::load<book> (*db, 1));

    b->loans++;
    m::update (*db, b);
    EXPECT_EQ (last (),
               expect ("UPDATE \"book\" SET \"loans\"=? WHERE \"id\"=?"));

    log.clear ();
    m::update (*db, *b);
    EXPECT_TRUE (log.texts ().empty ()); // nothing changed

    b->author = m::load<author> (*db, 3);
    b->title = "Le città invisibili";
    m::update (*db, *b);
    EXPECT_EQ (last (), expect ("UPDATE \"book\" SET \"title\"=?, "
                                "\"author\"=? WHERE \"id\"=?"));

    b->author = nullptr;
    m::update (*db, *b);
    EXPECT_EQ (last (),
               expect ("UPDATE \"book\" SET \"author\"=? WHERE \"id\"=?"));

    // A copy is not the session's instance: every column is written, and
    // the session's instance is written whole next.
    book copy (*b);
    copy.loans = 10;
    m::update (*db, copy);
    EXPECT_EQ (last (), expect (update_every_column));
    m::update (*db, *b);
    EXPECT_EQ (last (), expect (update_every_column));

    // An always-written column is written whatever changed.
    shelf_label l;
    l.code = "B-2";
    l.shelf = "north";
    m::persist (*db, std::make_shared<shelf_label> (l));
    std::shared_ptr<shelf_label> x (m::load<shelf_label> (*db, "B-2"));
    m::update (*db, *x);
    EXPECT_EQ (last (),
               expect ("UPDATE \"label\" SET \"stamp\"=? WHERE \"code\"=?"));

    // A column compared by its own rule: what that rule calls equal is not
    // written.
    x->shelf = "NORTH";
    m::update (*db, *x);
    EXPECT_EQ (last (),
               expect ("UPDATE \"label\" SET \"stamp\"=? WHERE \"code\"=?"));
    x->shelf = "south";
    m::update (*db, *x);
    EXPECT_EQ (last (), expect ("UPDATE \"label\" SET \"shelf\"=?, "
                                "\"stamp\"=? WHERE \"code\"=?"));
    t.commit ();

    // The session's instance stays as it is until it is reloaded.
    vesk::transaction u (db->begin ());
    copy.loans = 20;
    m::update (*db, copy);
    EXPECT_EQ (m::find<book> (*db, 1), b);
    EXPECT_EQ (b->loans, 1);
    m::reload (*db, b);
    EXPECT_EQ (b->loans, 20);
    log.clear ();
    m::update (*db, *b);
    EXPECT_TRUE (log.texts ().empty ());
    u.commit ();
  }

  TEST_P (mapping, rollback_makes_the_next_update_write_every_column)
  {
    vesk::session s;
    std::shared_ptr<book> b;
    std::shared_ptr<author> fresh (std::make_shared<author> ());
    fresh->name = "Rolled Back";
    {
      vesk::transaction t (db->begin ());
      b = m::load<book> (*db, 1);
      b->loans = 5;
      m::update (*db, *b);
      m::persist (*db, fresh);
      EXPECT_EQ (m::load<author> (*db, fresh->id), fresh);
      t.rollback ();
    }

    vesk::transaction t (db->begin ());
    m::update (*db, *b);
    EXPECT_EQ (last (), expect (update_every_column));

    log.clear ();
    m::update (*db, *b);
    EXPECT_TRUE (log.texts ().empty ()); // the state is known again

    // The object persisted in the rolled-back transaction is no more.
    EXPECT_THROW (m::load<author> (*db, fresh->id),
                  vesk::object_not_persistent);
    t.commit ();
  }

  TEST_P (mapping, query_keeps_the_join_only_when_the_condition_uses_it)
  {
    vesk::transaction t (db->begin ());
    const char* const head =
      "SELECT \"book\".\"id\", \"book\".\"title\", \"book\".\"author\", "
      "\"book\".\"year\", \"book\".\"loans\", \"book\".\"description\" FROM "
      "\"book\"";
    const char* const join =
      " LEFT JOIN \"author\" AS \"author\" ON "
      "\"author\".\"id\"=\"book\".\"author\"";

    vesk::query_base q (m::q<&book::year> > 1950);
    q += "ORDER BY \"book\".\"id\"";
    std::vector<std::shared_ptr<book>> r (m::query<book> (*db, q));
    ASSERT_EQ (r.size (), 3u);
    EXPECT_EQ (r[0]->title, "Invisible Cities");
    EXPECT_EQ (r[2]->title, "Anonymous Verses");
    EXPECT_EQ (log.texts ().front (),
               expect (std::string (head) +
                       " WHERE (\"book\".\"year\" > ?) ORDER BY "
                       "\"book\".\"id\""));

    log.clear ();
    std::string who ("Italo Calvino");
    vesk::query_base by (m::q<&book::author, &author::name> ==
                         vesk::ref (who));
    EXPECT_EQ (m::query<book> (*db, by).size (), 2u);
    EXPECT_EQ (log.texts ().front (),
               expect (std::string (head) + join +
                       " WHERE (\"author\".\"name\" = ?)"));

    // The reference parameter is read at each run.
    who = "Jorge Luis Borges";
    EXPECT_EQ (m::query<book> (*db, by).at (0)->title, "Ficciones");

    log.clear ();
    EXPECT_EQ (m::count<book> (*db, by), 1u);
    EXPECT_EQ (m::count<book> (*db), 4u);
    EXPECT_EQ (m::count<book> (*db, m::q<&book::author>.is_null ()), 1u);
    ASSERT_EQ (log.texts ().size (), 3u);
    EXPECT_EQ (log.texts ()[0],
               expect (std::string ("SELECT count(*) FROM \"book\"") + join +
                       " WHERE (\"author\".\"name\" = ?)"));
    EXPECT_EQ (log.texts ()[1], expect ("SELECT count(*) FROM \"book\""));

    // A checked condition combined with &&, ||, ! and a native piece, its
    // values converted to the columns' types (an int to the id's
    // std::int64_t), counts as the same condition held in a query_base.
    auto checked (
      !(m::q<&book::author, &author::name> == "Italo Calvino") &&
      (m::q<&book::year> < 1950 || m::q<&book::author> == 2) &&
      "\"book\".\"loans\" >= 0");
    EXPECT_EQ (m::count<book> (*db, checked), 1u); // Ficciones
    EXPECT_EQ (m::count<book> (*db, vesk::query_base (checked)), 1u);

    // Everything, and a native clause of its own.
    EXPECT_EQ (m::query<author> (*db).size (), 3u);
    std::vector<std::shared_ptr<author>> a (
      m::query<author> (*db, "ORDER BY \"author\".\"born\" LIMIT 1"));
    ASSERT_EQ (a.size (), 1u);
    EXPECT_EQ (a[0]->name, "Jorge Luis Borges");
    t.commit ();
  }

  TEST_P (mapping, bulk_persist_reports_each_failed_position)
  {
    vesk::transaction t (db->begin ());
    vesk::session s;
    std::vector<std::shared_ptr<book>> bs;
    for (std::int64_t id: {10, 2, 11, 4})
    {
      bs.push_back (std::make_shared<book> ());
      bs.back ()->id = id;
      bs.back ()->title = "Batch " + std::to_string (id);
      bs.back ()->author = authors[1];
    }

    try
    {
      m::persist (*db, bs);
      ADD_FAILURE () << "no multiple_exceptions";
    }
    catch (const vesk::multiple_exceptions& e)
    {
      EXPECT_STREQ (e.what (),
                    "multiple exceptions, 4 elements attempted, 2 failed:\n"
                    "[1] object already persistent (table \"book\", id 2)\n"
                    "[3] object already persistent (table \"book\", id 4)");
    }
    EXPECT_EQ (m::count<book> (*db), 6u);
    EXPECT_EQ (m::load<book> (*db, 10), bs[0]); // entered in the session
    EXPECT_NE (m::load<book> (*db, 2), bs[1]);

    // Objects with ids left to the database, in a plain range.
    std::vector<author> as (3);
    as[1].id = 1;
    try
    {
      m::persist (*db, as);
      ADD_FAILURE () << "no multiple_exceptions";
    }
    catch (const vesk::multiple_exceptions& e)
    {
      EXPECT_STREQ (e.what (),
                    "multiple exceptions, 3 elements attempted, 1 failed:\n"
                    "[1] object already persistent (table \"author\", id 1)");
    }
    EXPECT_EQ (as[0].id, 4);
    EXPECT_EQ (as[2].id, 5);
    t.commit ();
  }

  // A failure that leaves the transaction able only to roll back ends a
  // bulk persist at its element (fatal), rather than failing every later
  // element with "transaction aborted"; where the backend undoes only the
  // statement, the later elements are persisted.
  TEST_P (mapping, bulk_persist_ends_at_a_failure_that_aborts_the_transaction)
  {
    vesk::transaction t (db->begin ());
    db->execute ("CREATE UNIQUE INDEX \"author_name\" ON \"author\" (\"name\")");

    std::vector<author> as (4);
    for (std::size_t i (0); i != as.size (); ++i)
      as[i].name = "Bulk " + std::to_string (i);
    as[1].name = authors[0]->name;

    bool aborts (false);
    try
    {
      m::persist (*db, as);
      ADD_FAILURE () << "no multiple_exceptions";
    }
    catch (const vesk::multiple_exceptions& e)
    {
      ASSERT_NE (e[1], nullptr);
      const vesk::database_error* d (
        vesk::database_error::of (e[1]->exception ()));
      ASSERT_NE (d, nullptr) << e.what ();
      aborts = d->rollback_only ();
      EXPECT_EQ (e.fatal (), aborts) << e.what ();
      EXPECT_EQ (e.attempted (), aborts ? 2u : 4u) << e.what ();
      EXPECT_EQ (e.failed (), 1u) << e.what ();
    }

    if (aborts)
      t.rollback ();
    else
    {
      EXPECT_EQ (m::count<author> (*db), 6u);
      t.commit ();
    }
  }

  TEST_P (mapping, erase_removes_rows_and_session_entries)
  {
    vesk::transaction t (db->begin ());
    vesk::session s;
    std::shared_ptr<book> b (m::load<book> (*db, 4));
    m::erase (*db, b);
    EXPECT_EQ (last (), expect ("DELETE FROM \"book\" WHERE \"id\"=?"));
    EXPECT_EQ (m::find<book> (*db, 4), nullptr);

    m::erase<book> (*db, 3);
    EXPECT_EQ (m::find<book> (*db, 3), nullptr);

    std::shared_ptr<book> c (m::load<book> (*db, 2));
    std::string who ("Italo Calvino");
    EXPECT_EQ (m::erase_query<book> (
                 *db, m::q<&book::author, &author::name> == vesk::ref (who)),
               2u);
    EXPECT_EQ (last (),
               expect ("DELETE FROM \"book\" WHERE \"id\" IN (SELECT "
                       "\"book\".\"id\" FROM \"book\" LEFT JOIN \"author\" "
                       "AS \"author\" ON \"author\".\"id\"=\"book\".\"author\" "
                       "WHERE (\"author\".\"name\" = ?))"));
    EXPECT_EQ (m::find<book> (*db, 2), nullptr);
    EXPECT_EQ (m::count<book> (*db), 0u);

    EXPECT_EQ (m::erase_query<author> (*db, vesk::query_base ()), 3u);
    EXPECT_EQ (last (), expect ("DELETE FROM \"author\""));
    t.commit ();
  }

  TEST_P (mapping, statements_are_prepared_once_per_connection)
  {
    vesk::transaction t (db->begin ());
    for (int i (0); i != 3; ++i)
    {
      author a;
      a.name = "Again";
      m::persist (*db, a);
      m::load<author> (*db, a.id);
      a.born = i;
      m::update (*db, a);
      m::erase (*db, a);
    }
    // The fixture's persists prepared the insert already.
    EXPECT_EQ (log.prepared (), 3u); // find, update, erase
    EXPECT_EQ (log.texts ().size (), 12u);
    t.commit ();
  }

  // Sets the bound of the statement caches for one test.
  struct cache_limit
  {
    explicit cache_limit (std::size_t n): saved (m::statement_cache_limit ())
    {
      m::statement_cache_limit (n);
    }

    ~cache_limit () {m::statement_cache_limit (saved);}

    std::size_t saved;
  };

  // The layer's statements on the connection of the current transaction.
  std::size_t
  cached_statements (database_type& db)
  {
    typedef m::traits_of<database_type>::type traits;
    return m::details::cache_of<traits> (traits::connection (db)).size ();
  }

  TEST_P (mapping, the_statement_cache_keeps_the_bound)
  {
    const std::size_t bound (4);
    cache_limit l (bound);

    // Every subset of four columns updated in turn: 15 patterns, each its
    // own statement, through a cache of 4.
    vesk::transaction t (db->begin ());
    vesk::session s;
    std::shared_ptr<book> b (m::load<book> (*db, 1));
    log.clear ();
    for (unsigned p (1); p != 16; ++p)
    {
      SCOPED_TRACE (p);
      if (p & 1) b->title = "title " + std::to_string (p);
      if (p & 2) b->year = static_cast<int> (p);
      if (p & 4) b->loans = static_cast<int> (p);
      if (p & 8) b->description = "about " + std::to_string (p);
      m::update (*db, b);
      EXPECT_LE (cached_statements (*db), bound);
    }
    EXPECT_EQ (log.prepared (), 15u);
    EXPECT_GE (log.deallocated (), 15u - bound);

    // The patterns again, most recent first: each one evicted is prepared
    // again, and the rows are right.
    log.clear ();
    for (unsigned p (15); p != 0; --p)
    {
      SCOPED_TRACE (p);
      if (p & 1) b->title = "again " + std::to_string (p);
      if (p & 2) b->year = 100 + static_cast<int> (p);
      if (p & 4) b->loans = 100 + static_cast<int> (p);
      if (p & 8) b->description = "again " + std::to_string (p);
      m::update (*db, b);
      EXPECT_LE (cached_statements (*db), bound);
    }
    EXPECT_EQ (log.prepared (), 15u - bound);
    t.commit ();

    vesk::transaction u (db->begin ());
    std::shared_ptr<book> x (m::load<book> (*db, 1));
    EXPECT_EQ (x->title, "again 1");
    EXPECT_EQ (x->year, 102);
    EXPECT_EQ (x->loans, 104);
    EXPECT_EQ (x->description, "again 8");
    EXPECT_EQ (x->author->name, "Italo Calvino");

    // What the server keeps: the released statements are gone from it
    // once the next transaction began.
    typedef m::traits_of<database_type>::type traits;
    if constexpr (traits::id == vesk::id_pgsql)
    {
      auto rows (m::details::text_rows<traits> (
        traits::connection (*db),
        "SELECT count(*)::text FROM pg_prepared_statements "
        "WHERE statement LIKE 'UPDATE \"book\"%'",
        nullptr, 1));
      ASSERT_EQ (rows.size (), 1u);
      EXPECT_LE (std::stoul (*rows[0][0]), bound);
    }
    u.commit ();
  }

  TEST_P (mapping, a_query_or_count_is_prepared_once_per_condition_structure)
  {
    vesk::transaction t (db->begin ());
    auto titles = [this] (const vesk::query_base& q)
    {
      std::vector<std::string> r;
      for (const std::shared_ptr<book>& b: m::query<book> (*db, q))
        r.push_back (b->title);
      return r;
    };
    // The condition, then the order.
    auto by_id = [] (vesk::query_base q,
                     const char* order = "ORDER BY \"book\".\"id\"")
    {
      q += order;
      return q;
    };
    typedef std::vector<std::string> titles_type;
    // The books' authors load through batch statements sized for one id
    // and for up to four: both prepared here.
    m::query<book> (*db, m::q<&book::id> == 1);
    m::query<book> (*db);

    log.clear ();
    EXPECT_EQ (titles (by_id (m::q<&book::year> > 1950)),
               (titles_type {"Invisible Cities", "The Baron in the Trees",
                             "Anonymous Verses"}));
    EXPECT_EQ (log.prepared (), 1u);

    // The same structure with other values, by value and by reference:
    // bound and run, not prepared.
    int year (1958);
    log.clear ();
    EXPECT_EQ (titles (by_id (m::q<&book::year> > 1959)),
               (titles_type {"Invisible Cities", "Anonymous Verses"}));
    EXPECT_EQ (titles (by_id (m::q<&book::year> > vesk::ref (year))),
               (titles_type {"Invisible Cities", "Anonymous Verses"}));
    year = 1900;
    EXPECT_EQ (titles (by_id (m::q<&book::year> > vesk::ref (year))).size (),
               4u);
    EXPECT_EQ (log.prepared (), 0u);

    // So is a count.
    log.clear ();
    EXPECT_EQ (m::count<book> (*db, m::q<&book::year> > 1950), 3u);
    EXPECT_EQ (m::count<book> (*db, m::q<&book::year> > 1960), 1u);
    EXPECT_EQ (m::count<book> (*db, m::q<&book::year> > vesk::ref (year)),
               4u);
    EXPECT_EQ (log.prepared (), 1u);

    // Another operator, column, native text or list length (where the
    // backend writes a list element by element) is another structure; each
    // is prepared once.
    typedef m::traits_of<database_type>::type traits;
    struct
    {
      vesk::query_base q;
      titles_type titles;
    } rows[] = {
      {by_id (m::q<&book::year> < 1950), {"Ficciones"}},
      {by_id (m::q<&book::loans> > 1950), {}},
      {by_id (m::q<&book::year> > 1950, "ORDER BY \"book\".\"id\" DESC"),
       {"Anonymous Verses", "The Baron in the Trees", "Invisible Cities"}},
      {by_id (m::q<&book::id>.in (1, 3)), {"Invisible Cities", "Ficciones"}},
      {by_id (m::q<&book::id>.in (2, 3, 4)),
       {"The Baron in the Trees", "Ficciones", "Anonymous Verses"}}};
    for (int pass (0); pass != 2; ++pass)
    {
      log.clear ();
      for (const auto& x: rows)
      {
        SCOPED_TRACE (x.q.strings ().back () + " pass " +
                      std::to_string (pass));
        EXPECT_EQ (titles (x.q), x.titles);
      }
      EXPECT_EQ (log.prepared (),
                 pass != 0 ? 0u : traits::query_params::arrays ? 4u : 5u);
    }

    // A column is told by its names, not its address: one object in turn
    // for two columns.
    for (const char* name: {"year", "loans"})
    {
      SCOPED_TRACE (name);
      const vesk::query_column<int> column ("book", name);
      EXPECT_EQ (m::query<book> (*db, column > 1950).size (),
                 name[0] == 'y' ? 3u : 0u);
    }

    // Through a cache of one statement, the structures take turns in it
    // with the load of each book's author, and every answer stays right.
    cache_limit l (1);
    for (const auto& x: rows)
    {
      SCOPED_TRACE (x.q.strings ().back ());
      EXPECT_EQ (titles (x.q), x.titles);
      EXPECT_EQ (titles (x.q), x.titles);
      EXPECT_EQ (cached_statements (*db), 1u);
    }
    t.commit ();
  }

  // IN lists of one column, of other lengths and values, all alive at
  // once, between other parameters: each selects by its own values at
  // every run. Where the backend sends a list as one array, every length
  // runs one statement, prepared once, and the empty list (a constant)
  // one of its own.
  TEST_P (mapping, in_lists_select_by_their_own_values_through_one_statement)
  {
    typedef m::traits_of<database_type>::type traits;
    vesk::transaction t (db->begin ());
    // The books' authors load through batch statements sized for one id
    // and for up to four: both prepared here.
    m::query<book> (*db, m::q<&book::id> == 1);
    m::query<book> (*db);

    std::vector<int> many (10000);
    for (std::size_t i (0); i != many.size (); ++i)
      many[i] = 1900 + static_cast<int> (i);
    struct
    {
      std::vector<int> years;
      std::size_t books; // of loans >= 0
    } rows[] = {{{1944}, 1},
                {{1957, 2}, 1},
                {{1972, 1944, 1960}, 3},
                {{1957, 1957}, 1},
                {many, 4},
                {{}, 0},
                {{4, 5}, 0}};
    std::vector<vesk::query_base> qs;
    for (const auto& r: rows)
      qs.push_back (m::q<&book::loans> >= 0 &&
                    m::q<&book::year>.in_range (r.years.begin (),
                                                r.years.end ()) &&
                    m::q<&book::id> > 0);

    for (int pass (0); pass != 2; ++pass)
    {
      log.clear ();
      for (std::size_t i (0); i != qs.size (); ++i)
      {
        SCOPED_TRACE (std::to_string (rows[i].years.size ()) + " pass " +
                      std::to_string (pass));
        EXPECT_EQ (m::query<book> (*db, qs[i]).size (), rows[i].books);
      }
      if (traits::query_params::arrays)
      {
        EXPECT_EQ (log.prepared (), pass == 0 ? 2u : 0u);
        std::vector<std::string> texts;
        for (const std::string& x: log.texts ())
          if (x.find ("\"book\".\"year\"") != std::string::npos)
            texts.push_back (x);
        std::sort (texts.begin (), texts.end ());
        EXPECT_EQ (std::unique (texts.begin (), texts.end ()) -
                     texts.begin (),
                   2);
      }
    }
    t.commit ();
  }

  TEST_P (mapping, a_cycle_of_relations_needs_a_session)
  {
    {
      vesk::transaction t (db->begin ());
      std::shared_ptr<person> a (std::make_shared<person> ()),
        b (std::make_shared<person> ());
      a->name = "Ann";
      b->name = "Bob";
      m::persist (*db, a);
      b->mentor = a;
      m::persist (*db, b);
      a->mentor = b;
      m::update (*db, a);
      a->mentor.reset (); // the objects' own cycle
      t.commit ();
    }

    vesk::transaction t (db->begin ());
    EXPECT_THROW (m::load<person> (*db, 1), vesk::session_required);
    {
      vesk::session s;
      std::shared_ptr<person> a (m::load<person> (*db, 1));
      ASSERT_NE (a->mentor, nullptr);
      EXPECT_EQ (a->mentor->name, "Bob");
      EXPECT_EQ (a->mentor->mentor, a);
      a->mentor->mentor.reset ();
    }
    t.commit ();
  }

  // The statements run on one table, in order.
  std::vector<std::string>
  on (const statement_log& log, const std::string& table)
  {
    std::vector<std::string> r;
    for (const std::string& t: log.texts ())
      if (t.find ("\"" + table + "\" ") != std::string::npos ||
          t.find ("\"" + table + "\"\n") != std::string::npos)
        r.push_back (t);
    return r;
  }

  std::shared_ptr<volume>
  new_volume ()
  {
    std::shared_ptr<volume> v (std::make_shared<volume> ());
    v->title = "The Name of the Rose";
    v->description = "A murder in an abbey.";
    v->summary = "Seven days, seven deaths.";
    v->pages = 512;
    v->tags = {"novel", "mystery", "history"};
    v->ratings = {5, 4};
    return v;
  }

  const char* const volume_object_find =
    "SELECT \"volume\".\"id\", \"volume\".\"title\", "
    "\"volume\".\"loans\" FROM \"volume\" WHERE \"volume\".\"id\"=?";

  TEST_P (mapping, sections_load_and_update_apart)
  {
    vesk::transaction t (db->begin ());
    std::shared_ptr<volume> v (new_volume ());
    m::persist (*db, *v);
    EXPECT_EQ (on (log, "volume").at (0),
               expect ("INSERT INTO \"volume\" (\"title\", "
                       "\"description\", \"loans\", \"summary\", "
                       "\"pages\") VALUES (?, ?, ?, ?, ?)"));
    EXPECT_TRUE (v->details.loaded ());
    EXPECT_FALSE (v->details.changed ());

    // The object's load leaves the sections out.
    log.clear ();
    std::shared_ptr<volume> x (m::load<volume> (*db, v->id));
    EXPECT_EQ (log.texts ().at (0), expect (volume_object_find));
    EXPECT_FALSE (x->details.loaded ());
    EXPECT_FALSE (x->notes.loaded ());
    EXPECT_EQ (x->title, v->title);
    EXPECT_EQ (x->description, "");
    EXPECT_FALSE (x->pages);

    // One section at a time, through the same find text.
    log.clear ();
    m::load (*db, *x, x->notes);
    EXPECT_EQ (last (),
               expect ("SELECT \"volume\".\"summary\", "
                       "\"volume\".\"pages\" FROM \"volume\" WHERE "
                       "\"volume\".\"id\"=?"));
    EXPECT_TRUE (x->notes.loaded ());
    EXPECT_FALSE (x->details.loaded ());
    EXPECT_EQ (x->summary, v->summary);
    EXPECT_EQ (x->pages, std::optional<int> (512));

    // The two errors: a section of another object, one not loaded.
    EXPECT_THROW (m::load (*db, *x, v->details), vesk::section_not_in_object);
    EXPECT_THROW (m::update (*db, *x, v->notes), vesk::section_not_in_object);
    EXPECT_THROW (m::update (*db, *x, x->details), vesk::section_not_loaded);

    log.clear ();
    x->summary = "Seven days.";
    m::update (*db, *x, x->notes);
    EXPECT_EQ (last (), expect ("UPDATE \"volume\" SET \"summary\"=?, "
                                "\"pages\"=? WHERE \"id\"=?"));

    // An object update writes a section only when loaded and changed.
    log.clear ();
    m::update (*db, *x);
    EXPECT_EQ (on (log, "volume").at (0),
               expect ("UPDATE \"volume\" SET \"title\"=?, \"loans\"=? "
                       "WHERE \"id\"=?"));
    log.clear ();
    x->pages.reset ();
    x->notes.change ();
    m::update (*db, *x);
    EXPECT_EQ (on (log, "volume").at (0),
               expect ("UPDATE \"volume\" SET \"title\"=?, \"loans\"=?, "
                       "\"summary\"=?, \"pages\"=? WHERE \"id\"=?"));
    EXPECT_FALSE (x->notes.changed ());

    m::load (*db, *x, x->details);
    EXPECT_EQ (x->description, v->description);
    m::reload (*db, *x);
    EXPECT_FALSE (x->details.loaded ());
    t.commit ();

    // In a session an update writes the changed section alone; a rollback
    // marks the section written in it changed again.
    {
      vesk::session s;
      vesk::transaction u (db->begin ());
      std::shared_ptr<volume> y (m::load<volume> (*db, v->id));
      EXPECT_FALSE (y->pages);
      m::load (*db, *y, y->details);
      y->description = "Abbey, murder.";
      y->details.change ();
      log.clear ();
      m::update (*db, *y);
      ASSERT_EQ (on (log, "volume").size (), 1u);
      EXPECT_EQ (on (log, "volume")[0],
                 expect ("UPDATE \"volume\" SET \"description\"=? WHERE "
                         "\"id\"=?"));
      EXPECT_FALSE (y->details.changed ());
      u.rollback ();
      EXPECT_TRUE (y->details.changed ());
    }

    // A class without sections does not compile a section load; its
    // sections of another class's object are not its own: see misuse/.
  }

  TEST_P (mapping, containers_are_written_position_by_position)
  {
    std::int64_t id;
    {
      vesk::transaction t (db->begin ());
      std::shared_ptr<volume> v (new_volume ());
      m::persist (*db, v);
      id = v->id;
      std::vector<std::string> ins (on (log, "volume_tags"));
      ASSERT_EQ (ins.size (), 3u);
      EXPECT_EQ (ins[0], expect ("INSERT INTO \"volume_tags\" "
                                 "(\"object_id\", \"index\", \"value\") "
                                 "VALUES (?, ?, ?)"));
      t.commit ();
    }

    vesk::session s;
    vesk::transaction t (db->begin ());
    log.clear ();
    std::shared_ptr<volume> v (m::load<volume> (*db, id));
    EXPECT_EQ (on (log, "volume_tags").at (0),
               expect ("SELECT \"volume_tags\".\"index\", "
                       "\"volume_tags\".\"value\" FROM \"volume_tags\" "
                       "WHERE \"volume_tags\".\"object_id\"=? ORDER BY "
                       "\"volume_tags\".\"index\""));
    EXPECT_EQ (on (log, "volume_ratings").at (0),
               expect ("SELECT \"volume_ratings\".\"position\", "
                       "\"volume_ratings\".\"stars\" FROM "
                       "\"volume_ratings\" WHERE "
                       "\"volume_ratings\".\"volume\"=? ORDER BY "
                       "\"volume_ratings\".\"position\""));
    EXPECT_EQ (v->tags, (m::vector<std::string> {"novel", "mystery",
                                                 "history"}));
    EXPECT_EQ (v->ratings, (std::vector<int> {5, 4}));

    // A change, an append, a removal: one statement each, and nothing
    // for the object's row, which did not change.
    struct
    {
      void (*change) (volume&);
      const char* text;
    } steps[] = {
      {[] (volume& x) {x.tags.modify (1) = "whodunit";},
       "UPDATE \"volume_tags\" SET \"value\"=? WHERE \"object_id\"=? AND "
       "\"index\"=?"},
      {[] (volume& x) {x.tags.push_back ("italian");},
       "INSERT INTO \"volume_tags\" (\"object_id\", \"index\", "
       "\"value\") VALUES (?, ?, ?)"},
      {[] (volume& x) {x.tags.erase (x.tags.begin ());},
       "DELETE FROM \"volume_tags\" WHERE \"object_id\"=? AND "
       "\"index\"=?"},
    };
    for (const auto& step: steps)
    {
      SCOPED_TRACE (step.text);
      step.change (*v);
      log.clear ();
      m::update (*db, *v);
      if (std::string (step.text).compare (0, 6, "DELETE") == 0)
      {
        // Erasing the first shifts the others: each of them is updated,
        // and the position past the end goes.
        std::vector<std::string> w (on (log, "volume_tags"));
        ASSERT_EQ (w.size (), 4u);
        EXPECT_EQ (w[3], expect (step.text));
      }
      else
        EXPECT_EQ (on (log, "volume_tags"),
                   std::vector<std::string> {expect (step.text)});
      EXPECT_TRUE (on (log, "volume").empty ());

      // The plain container did not change: nothing is written for it.
      EXPECT_TRUE (on (log, "volume_ratings").empty ());
    }

    log.clear ();
    v->tags.pop_back ();
    m::update (*db, *v);
    EXPECT_EQ (on (log, "volume_tags"),
               std::vector<std::string> {expect (
                 "DELETE FROM \"volume_tags\" WHERE \"object_id\"=? AND "
                 "\"index\"=?")});
    t.commit ();

    // After a rollback the container is rewritten whole.
    {
      vesk::transaction u (db->begin ());
      v->tags.modify (0) = "rolled back";
      m::update (*db, *v);
      u.rollback ();
    }
    EXPECT_FALSE (v->tags._tracking ());
    {
      vesk::transaction u (db->begin ());
      log.clear ();
      m::update (*db, *v);
      std::vector<std::string> w (on (log, "volume_tags"));
      ASSERT_EQ (w.size (), 3u);
      EXPECT_EQ (w[0], expect ("DELETE FROM \"volume_tags\" WHERE "
                               "\"object_id\"=?"));
      u.commit ();
    }

    vesk::transaction u (db->begin ());
    std::shared_ptr<volume> again (m::find<volume> (*db, id));
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again, v); // the session's
    vesk::session::reset_current ();
    again = m::find<volume> (*db, id);
    std::vector<std::shared_ptr<volume>> q (m::query<volume> (*db));
    vesk::session::current (s);
    EXPECT_EQ (again->tags,
               (m::vector<std::string> {"rolled back", "history"}));
    ASSERT_EQ (q.size (), 1u);
    EXPECT_EQ (q[0]->tags, again->tags);
    EXPECT_EQ (q[0]->ratings, (std::vector<int> {5, 4}));
    EXPECT_FALSE (q[0]->details.loaded ());
    u.commit ();
  }

  // A plain container is compared with its rows as the session stored
  // them: written whole when it differs, or when no state describes the
  // rows (no session, or a rollback of its write), else not at all.
  TEST_P (mapping, a_plain_container_is_written_only_when_it_changed)
  {
    const std::string clear (
      expect ("DELETE FROM \"volume_ratings\" WHERE \"volume\"=?"));
    std::int64_t id;
    {
      vesk::transaction t (db->begin ());
      std::shared_ptr<volume> v (new_volume ());
      m::persist (*db, v);
      id = v->id;
      t.commit ();
    }

    // Without a session nothing is known of the rows: whole.
    {
      vesk::transaction t (db->begin ());
      std::shared_ptr<volume> v (m::load<volume> (*db, id));
      log.clear ();
      m::update (*db, *v);
      std::vector<std::string> r (on (log, "volume_ratings"));
      ASSERT_EQ (r.size (), 3u);
      EXPECT_EQ (r[0], clear);
      t.commit ();
    }

    vesk::session s;
    std::shared_ptr<volume> v;
    {
      vesk::transaction t (db->begin ());
      v = m::load<volume> (*db, id);
      t.commit ();
    }

    struct
    {
      const char* what;
      void (*change) (volume&);
      std::size_t statements; // on volume_ratings
    } steps[] = {
      {"unchanged", [] (volume&) {}, 0},
      {"a column changed", [] (volume& x) {x.pages = 513;}, 0},
      {"an element changed", [] (volume& x) {x.ratings[1] = 3;}, 3},
      {"unchanged after the write", [] (volume&) {}, 0},
      {"emptied", [] (volume& x) {x.ratings.clear ();}, 1},
      {"still empty", [] (volume&) {}, 0},
      {"refilled", [] (volume& x) {x.ratings = {1, 2, 3};}, 4}};
    for (const auto& step: steps)
    {
      SCOPED_TRACE (step.what);
      vesk::transaction t (db->begin ());
      step.change (*v);
      log.clear ();
      m::update (*db, *v);
      std::vector<std::string> r (on (log, "volume_ratings"));
      ASSERT_EQ (r.size (), step.statements);
      if (!r.empty ())
      {
        EXPECT_EQ (r[0], clear);
      }
      t.commit ();
    }

    // A rollback of the write leaves the rows unknown: whole once more,
    // though the container is as the rolled back write left it.
    {
      vesk::transaction t (db->begin ());
      v->ratings.push_back (9);
      m::update (*db, *v);
      t.rollback ();
    }
    for (std::size_t expected: {5u, 0u})
    {
      vesk::transaction t (db->begin ());
      log.clear ();
      m::update (*db, *v);
      EXPECT_EQ (on (log, "volume_ratings").size (), expected);
      t.commit ();
    }

    vesk::session::reset_current ();
    vesk::transaction t (db->begin ());
    EXPECT_EQ (m::load<volume> (*db, id)->ratings,
               (std::vector<int> {1, 2, 3, 9}));
    t.commit ();
    vesk::session::current (s);
  }

  TEST_P (mapping, erasing_an_object_erases_its_container_rows)
  {
    vesk::transaction t (db->begin ());
    std::shared_ptr<volume> a (new_volume ()), b (new_volume ()),
      c (new_volume ());
    c->title = "Kept";
    m::persist (*db, a);
    m::persist (*db, b);
    m::persist (*db, c);

    log.clear ();
    m::erase (*db, *a);
    std::vector<std::string> all (log.texts ());
    ASSERT_EQ (all.size (), 3u);
    EXPECT_EQ (all[0], expect ("DELETE FROM \"volume_tags\" WHERE "
                               "\"object_id\"=?"));
    EXPECT_EQ (all[1], expect ("DELETE FROM \"volume_ratings\" WHERE "
                               "\"volume\"=?"));
    EXPECT_EQ (all[2], expect ("DELETE FROM \"volume\" WHERE \"id\"=?"));

    std::string title ("The Name of the Rose");
    EXPECT_EQ (m::erase_query<volume> (
                 *db, m::q<&volume::title> == vesk::ref (title)),
               1u);
    EXPECT_EQ (m::count<volume> (*db), 1u);
    m::erase<volume> (*db, c->id);
    EXPECT_EQ (m::count<volume> (*db), 0u);

    // No row is left behind: a new object with a reused id has none.
    std::shared_ptr<volume> d (std::make_shared<volume> ());
    d->id = a->id;
    m::persist (*db, d);
    d->id = b->id;
    m::persist (*db, *d);
    d->id = c->id;
    m::persist (*db, *d);
    for (std::int64_t id: {a->id, b->id, c->id})
    {
      std::shared_ptr<volume> x (m::load<volume> (*db, id));
      EXPECT_TRUE (x->tags.empty ());
      EXPECT_TRUE (x->ratings.empty ());
    }
    m::erase_query<volume> (*db, vesk::query_base ());
    EXPECT_EQ (m::count<volume> (*db), 0u);
    t.commit ();
  }

  // A fixed-seed sequence of changes to a tracked container, written in
  // transactions of which some roll back; after every commit the table
  // holds exactly what the container holds.
  TEST_P (mapping, a_tracked_container_matches_its_table_after_every_commit)
  {
    std::mt19937 rng (20261230);
    auto pick = [&rng] (std::size_t n)
    {
      return n == 0 ? 0 : static_cast<std::size_t> (rng () % n);
    };
    int next (0);
    auto value = [&next] () {return "v" + std::to_string (next++);};

    std::shared_ptr<volume> v (std::make_shared<volume> ());
    {
      vesk::transaction t (db->begin ());
      m::persist (*db, *v);
      t.commit ();
    }

    std::size_t commits (0), rollbacks (0);
    for (int round (0); round != 300; ++round)
    {
      vesk::transaction t (db->begin ());
      for (std::size_t k (0), n (1 + pick (6)); k != n; ++k)
      {
        m::vector<std::string>& g (v->tags);
        switch (pick (11))
        {
        case 0:
        case 1:
          g.push_back (value ());
          break;
        case 2:
          if (!g.empty ())
            g.pop_back ();
          break;
        case 3:
          g.insert (g.begin () + static_cast<long> (pick (g.size () + 1)),
                    value ());
          break;
        case 4:
          if (!g.empty ())
            g.erase (g.begin () + static_cast<long> (pick (g.size ())));
          break;
        case 5:
        case 6:
          if (!g.empty ())
            g.modify (pick (g.size ())) = value ();
          break;
        case 7:
          if (pick (4) == 0)
            g.clear ();
          break;
        case 8:
          g.resize (pick (g.size () + 3));
          break;
        case 9:
          {
            std::vector<std::string> x (pick (5));
            for (std::string& e: x)
              e = value ();
            g.assign (x.begin (), x.end ());
            break;
          }
        case 10:
          {
            m::vector<std::string> other {value (), value ()};
            g.swap (other);
            break;
          }
        }
      }
      m::update (*db, *v);

      if (pick (4) == 0)
      {
        t.rollback ();
        ++rollbacks;
        continue;
      }
      t.commit ();
      ++commits;

      vesk::transaction r (db->begin ());
      std::shared_ptr<volume> stored (m::load<volume> (*db, v->id));
      ASSERT_EQ (stored->tags, v->tags) << "round " << round;
      r.commit ();
    }
    EXPECT_GT (rollbacks, 30u);
    EXPECT_GT (commits, 150u);
  }

  TEST_P (mapping, a_lazy_relation_loads_on_demand)
  {
    vesk::transaction t (db->begin ());
    review r;
    r.text = "A labyrinth of a book.";
    r.subject = authors[1];
    m::persist (*db, r);
    review none;
    m::persist (*db, none);

    log.clear ();
    std::shared_ptr<review> x (m::load<review> (*db, r.id));
    ASSERT_EQ (log.texts ().size (), 1u); // the review's row alone
    EXPECT_FALSE (x->subject.loaded ());
    EXPECT_TRUE (x->subject);
    EXPECT_EQ (x->subject.get (), nullptr);

    // Change detection uses the id: nothing to write.
    {
      vesk::session s;
      std::shared_ptr<review> y (m::load<review> (*db, r.id));
      log.clear ();
      m::update (*db, *y);
      EXPECT_TRUE (log.texts ().empty ());

      // Loaded through the session: one instance.
      std::shared_ptr<author> a (m::load<author> (*db, authors[1]->id));
      log.clear ();
      EXPECT_EQ (y->subject.load (), a);
      EXPECT_TRUE (y->subject.loaded ());
      m::update (*db, *y);
      EXPECT_TRUE (log.texts ().empty ());

      y->subject = authors[2];
      m::update (*db, *y);
      EXPECT_EQ (last (), expect ("UPDATE \"review\" SET \"subject\"=? "
                                  "WHERE \"id\"=?"));
    }

    log.clear ();
    ASSERT_NE (x->subject.load (), nullptr);
    EXPECT_EQ (x->subject.load ()->name, "Jorge Luis Borges");
    EXPECT_EQ (log.texts ().size (), 1u); // loaded once
    EXPECT_TRUE (m::load<review> (*db, none.id)->subject.is_null ());
    EXPECT_EQ (m::load<review> (*db, r.id)->subject.load ()->name,
               "Ursula K. Le Guin");
    t.commit ();
  }

  TEST_P (mapping, a_joined_relation_loads_from_the_query_row)
  {
    vesk::transaction t (db->begin ());
    struct
    {
      const char* text;
      int critic;
      int subject;
    } rs[] = {{"Dense.", 0, 1}, {"Wise.", 2, 0}, {"Anonymous.", -1, 2}};
    for (const auto& x: rs)
    {
      review r;
      r.text = x.text;
      if (x.critic >= 0)
        r.critic = authors[x.critic];
      r.subject = authors[x.subject];
      m::persist (*db, r);
    }

    const std::string head =
      "SELECT \"review\".\"id\", \"review\".\"text\", "
      "\"review\".\"critic\", \"review\".\"subject\", "
      "\"critic\".\"id\", \"critic\".\"name\", \"critic\".\"born\" "
      "FROM \"review\" LEFT JOIN \"author\" AS \"critic\" ON "
      "\"critic\".\"id\"=\"review\".\"critic\"";
    const std::string subject_join =
      " LEFT JOIN \"author\" AS \"subject\" ON "
      "\"subject\".\"id\"=\"review\".\"subject\"";

    // Without a session: one statement, the critics read from its rows.
    log.clear ();
    vesk::query_base by_id ("ORDER BY \"review\".\"id\"");
    std::vector<std::shared_ptr<review>> r (m::query<review> (*db, by_id));
    ASSERT_EQ (r.size (), 3u);
    ASSERT_EQ (log.texts ().size (), 1u);
    EXPECT_EQ (log.texts ()[0],
               expect (head + " ORDER BY \"review\".\"id\""));
    ASSERT_NE (r[0]->critic, nullptr);
    EXPECT_EQ (r[0]->critic->name, "Italo Calvino");
    EXPECT_EQ (r[1]->critic->born, 1929);
    EXPECT_EQ (r[2]->critic, nullptr);
    EXPECT_FALSE (r[0]->subject.loaded ());

    // A condition on the other relation to the same table keeps its own
    // JOIN, by its own alias.
    log.clear ();
    std::string who ("Italo Calvino");
    r = m::query<review> (
      *db, m::q<&review::subject, &author::name> == vesk::ref (who));
    ASSERT_EQ (r.size (), 1u);
    EXPECT_EQ (r[0]->text, "Wise.");
    EXPECT_EQ (log.texts ().at (0),
               expect (head + subject_join +
                       " WHERE (\"subject\".\"name\" = ?)"));

    log.clear ();
    r = m::query<review> (
      *db, m::q<&review::critic, &author::name> == vesk::ref (who));
    ASSERT_EQ (r.size (), 1u);
    EXPECT_EQ (r[0]->text, "Dense.");
    EXPECT_EQ (log.texts ().at (0),
               expect (head + " WHERE (\"critic\".\"name\" = ?)"));

    // In a session the critics are the session's instances, loaded or
    // not before the query.
    {
      vesk::session s;
      std::shared_ptr<author> a (m::load<author> (*db, authors[0]->id));
      r = m::query<review> (*db, by_id);
      EXPECT_EQ (r[0]->critic, a);
      EXPECT_EQ (r[1]->critic, m::load<author> (*db, authors[2]->id));
      EXPECT_EQ (r[1]->subject.load (), a);
      log.clear ();
      EXPECT_EQ (m::query<review> (*db, by_id)[1]->critic, r[1]->critic);
      EXPECT_EQ (log.texts ().size (), 1u);
    }
    t.commit ();
  }

  // Creation writes every key, the database keeps them (a duplicate and a
  // failed CHECK are constraint violations), describe_schema reads the
  // indexes back, and check_migrations names an index that a step forgot
  // to add or to drop.
  TEST_P (mapping, keys_and_indexes_are_created_checked_and_migrated)
  {
    {
      vesk::transaction t (db->begin ());
      vesk::schema_catalog::create_schema (*db, "keyed", false);
      m::schema_structure st (
        keyed::traits::describe_schema<m::schema_structure> (*db));
      std::vector<std::string> indexes;
      for (const m::table_structure& x: st.tables)
        if (x.name == "loan")
          for (const m::index_structure& i: x.indexes)
          {
            std::string s (i.name + (i.unique ? " unique" : ""));
            for (const std::string& c: i.columns)
              s += ", " + c;
            indexes.push_back (s);
          }
      EXPECT_EQ (indexes, (std::vector<std::string> {
                            "loan_by_year, year, days DESC",
                            "loan_code_key unique, code",
                            "loan_who_idx, who",
                            "loan_who_year_key unique, who, year"}));

      keyed::reader r;
      r.name = "Ada";
      m::persist (*db, r);
      keyed::loan l;
      l.who = std::make_shared<keyed::reader> (r);
      l.code = "L1";
      m::persist (*db, l);
      EXPECT_EQ (m::query<keyed::loan> (*db, m::q<&keyed::loan::code> == "L1")
                   .at (0)->id,
                 l.id);
      t.commit ();
    }

    struct
    {
      const char* code;
      int days;
      int year;
      vesk::constraint_kind violation;
    } refused[] = {{"L1", 1, 2001, vesk::constraint_kind::unique},
                   {"L2", 1, 2000, vesk::constraint_kind::unique},
                   {"L3", 0, 2001, vesk::constraint_kind::check},
                   {"L4", 1, 1850, vesk::constraint_kind::check}};
    for (const auto& x: refused)
    {
      SCOPED_TRACE (x.code);
      vesk::transaction t (db->begin ());
      keyed::loan l;
      l.who = m::load<keyed::reader> (*db, 1);
      l.code = x.code;
      l.days = x.days;
      l.year = x.year;
      try
      {
        m::persist (*db, l);
        ADD_FAILURE () << "persisted";
      }
      catch (const std::exception& e)
      {
        const vesk::database_error* d (vesk::database_error::of (e));
        ASSERT_NE (d, nullptr) << e.what ();
        EXPECT_EQ (d->violation (), x.violation) << d->message ();
      }
    }

    backend& b (current_backend ());
    for (const char* name: {"keyed", "keyed_forgetful"})
    {
      SCOPED_TRACE (name);
      std::string m_dir (dir.path () + "/m" + name),
        c_dir (dir.path () + "/c" + name);
      std::filesystem::create_directory (m_dir);
      std::filesystem::create_directory (c_dir);
      std::unique_ptr<vesk::database> migrated (b.open (m_dir, GetParam ())),
        created (b.open (c_dir, GetParam ()));
      keyed::create_version_1 (*migrated, name);
      std::vector<std::string> d;
      for (const m::difference& x:
           std::string (name) == "keyed"
             ? m::check_migrations<keyed::schema, keyed::traits> (*migrated,
                                                                  *created)
             : m::check_migrations<keyed::forgetful_schema, keyed::traits> (
                 *migrated, *created))
        d.push_back (x.text ());
      if (std::string (name) == "keyed")
        EXPECT_EQ (d, std::vector<std::string> ());
      else
        EXPECT_EQ (d, (std::vector<std::string> {
                        "loan: index loan_by_year (year, days DESC) missing "
                        "in the migrated database",
                        "loan: index loan_old_idx (code) only in the "
                        "migrated database"}));
    }
  }

  // Two connections write one object in turn: the stale writer's update
  // and erase fail, change nothing and leave its transaction usable.
  TEST_P (mapping, a_version_stops_a_stale_writer)
  {
    std::unique_ptr<vesk::database> second (
      current_backend ().open_again (*db, dir.path (), GetParam ()));
    if (second == nullptr)
      GTEST_SKIP () << "no second connection to this database";
    database_type& other (dynamic_cast<database_type&> (*second));
    typedef m::traits_of<database_type>::type traits;

    edition e;
    e.title = "First";
    e.rev = 7; // a persist writes 1 whatever the object holds
    {
      vesk::transaction t (db->begin ());
      db->execute (m::details::ddl<edition, traits>::create_table ());
      m::persist (*db, e);
      EXPECT_EQ (e.rev, 1u);
      t.commit ();
    }

    std::shared_ptr<edition> theirs;
    {
      vesk::transaction t (other.begin ());
      theirs = m::load<edition> (other, e.id);
      EXPECT_EQ (theirs->rev, 1u);
      theirs->copies = 5;
      m::update (other, *theirs);
      EXPECT_EQ (theirs->rev, 2u);
      t.commit ();
    }

    {
      vesk::transaction t (db->begin ());
      e.title = "Mine";
      log.clear ();
      EXPECT_EQ (thrown<vesk::object_changed> ([&] {m::update (*db, e);}),
                 "object changed concurrently (table \"edition\", id 1)");
      ASSERT_EQ (log.texts ().size (), 1u); // the check is the UPDATE's own
      EXPECT_EQ (last (), expect ("UPDATE \"edition\" SET \"title\"=?, "
                                  "\"rev\"=\"rev\"+1, \"copies\"=? "
                                  "WHERE \"id\"=? AND \"rev\"=?"));
      EXPECT_EQ (e.rev, 1u);
      EXPECT_EQ (e.title, "Mine");
      EXPECT_THROW (m::erase (*db, e), vesk::object_changed);

      m::reload (*db, e);
      EXPECT_EQ (e.rev, 2u);
      EXPECT_EQ (e.copies, 5);
      EXPECT_EQ (e.title, "First");
      m::update (*db, e);
      EXPECT_EQ (e.rev, 3u);
      t.commit ();
    }

    // In a session an update writes the changed columns and the version;
    // nothing changed is still no statement. A section's update writes the
    // version too.
    {
      vesk::transaction t (db->begin ());
      vesk::session s;
      std::shared_ptr<edition> x (m::load<edition> (*db, e.id));
      EXPECT_EQ (x->rev, 3u);
      x->copies = 6;
      log.clear ();
      m::update (*db, *x);
      EXPECT_EQ (last (), expect ("UPDATE \"edition\" SET \"rev\"=\"rev\"+1, "
                                  "\"copies\"=? WHERE \"id\"=? AND "
                                  "\"rev\"=?"));
      EXPECT_EQ (x->rev, 4u);
      m::update (*db, *x);
      EXPECT_EQ (log.texts ().size (), 1u);

      m::load (*db, *x, x->extra);
      x->blurb = "A new preface";
      m::update (*db, *x, x->extra);
      EXPECT_EQ (last (), expect ("UPDATE \"edition\" SET \"rev\"=\"rev\"+1, "
                                  "\"blurb\"=? WHERE \"id\"=? AND "
                                  "\"rev\"=?"));
      EXPECT_EQ (x->rev, 5u);
      t.commit ();
    }

    {
      vesk::transaction t (other.begin ());
      EXPECT_EQ (thrown<vesk::object_changed> (
                   [&] {m::update (other, *theirs);}),
                 "object changed concurrently (table \"edition\", id 1)");
      EXPECT_THROW (m::erase (other, *theirs), vesk::object_changed);
      m::reload (other, *theirs);
      EXPECT_EQ (theirs->rev, 5u);
      EXPECT_EQ (theirs->blurb, "");
      m::erase (other, *theirs);
      EXPECT_EQ (m::find<edition> (other, e.id), nullptr);
      t.commit ();
    }

    // A bulk persist writes 1 in every object it inserts.
    {
      vesk::transaction t (db->begin ());
      std::vector<edition> es (2);
      es[0].id = 10;
      es[1].id = 11;
      m::persist (*db, es);
      EXPECT_EQ (es[0].rev, 1u);
      EXPECT_EQ (es[1].rev, 1u);
      log.clear ();
      m::erase (*db, es[1]);
      EXPECT_EQ (last (), expect ("DELETE FROM \"edition\" WHERE \"id\"=? AND "
                                  "\"rev\"=?"));
      t.commit ();
    }
  }
}
