// The mapping layer on a backend, watched through a statement log: the same
// file runs on every backend, which supplies "mapping-backend.hpp" (see
// backend.hpp). Each test runs on an in-memory database and on a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <vesk/exceptions.hpp>
#include <vesk/mapping.hpp>
#include <vesk/session.hpp>
#include <vesk/transaction.hpp>

#include "backend.hpp"
#include "mapping-backend.hpp"
#include "model.hpp"

namespace
{
  namespace m = vesk::mapping;
  using namespace vesk_mapping_test;
  using shelf::author;
  using shelf::book;
  using shelf::person;
  using shelf::shelf_label;

  class temp_dir
  {
  public:
    temp_dir ()
    {
      std::string t ((std::filesystem::temp_directory_path () /
                      "vesk-mapping-XXXXXX").string ());
      if (mkdtemp (&t[0]) == nullptr)
        throw std::runtime_error ("mkdtemp failed");
      path_ = t;
    }

    ~temp_dir ()
    {
      std::error_code e;
      std::filesystem::remove_all (path_, e);
    }

    const std::string&
    path () const {return path_;}

  private:
    std::string path_;
  };

  const char* const update_every_column =
    "UPDATE \"book\" SET \"title\"=?, \"author\"=?, \"year\"=?, "
    "\"loans\"=?, \"description\"=? WHERE \"id\"=?";

  // A database with the model's tables, three authors and four books
  // (ids 1 to 4; books 1 and 2 by author 1, 3 by author 2, 4 by nobody),
  // and the log on it.
  class mapping: public ::testing::TestWithParam<bool>
  {
  protected:
    mapping (): db (open (dir.path (), GetParam ()))
    {
      vesk::transaction t (db->begin ());
      create_tables (*db);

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

    ~mapping () override {db->tracer (nullptr);}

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

  INSTANTIATE_TEST_SUITE_P (storage, mapping, ::testing::Values (false, true),
                            [] (const ::testing::TestParamInfo<bool>& i)
                            {
                              return std::string (i.param ? "file"
                                                          : "memory");
                            });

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
      t.commit ();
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
                    "[1] object already persistent\n"
                    "[3] object already persistent");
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
                    "[1] object already persistent");
    }
    EXPECT_EQ (as[0].id, 4);
    EXPECT_EQ (as[2].id, 5);
    t.commit ();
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
}
