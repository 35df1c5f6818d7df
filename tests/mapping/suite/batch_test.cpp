// A query's relations and containers read in batches: a statement per
// relation (or container) per batch of targets, whatever the number of
// rows, counted through the statement log; the objects checked against
// rows written by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <vesk/exceptions.hpp>
#include <vesk/mapping.hpp>
#include <vesk/mapping/schema.hpp>
#include <vesk/session.hpp>
#include <vesk/transaction.hpp>

#include VESK_MAPPING_SUITE_TRAITS

#include "mapping/backend.hpp"
#include "mapping/suite/generated-rows.hpp"

namespace batched
{
  namespace m = vesk::mapping;

  struct writer
  {
    std::int64_t id = 0;
    std::string name;
    std::vector<std::string> tags;
    std::vector<int> prizes;
  };

  struct novel
  {
    std::int64_t id = 0;
    std::string title;
    std::shared_ptr<batched::writer> author;
    m::lazy_ptr<batched::writer> editor;
  };

  struct reading
  {
    std::int64_t id = 0;
    std::shared_ptr<batched::writer> author;
    int pages = 0;
  };

  constexpr auto
  vesk_mapping (const writer*)
  {
    return m::table<writer> ("batch_writer",
      m::id (&writer::id, "id"),
      m::column (&writer::name, "name"),
      m::container (&writer::tags, "batch_writer_tags"),
      m::container (&writer::prizes, "batch_writer_prizes"));
  }

  constexpr auto
  vesk_mapping (const novel*)
  {
    return m::table<novel> ("batch_novel",
      m::id (&novel::id, "id"),
      m::column (&novel::title, "title"),
      m::to_one (&novel::author, "author"),
      m::to_one (&novel::editor, "editor"));
  }

  constexpr auto
  vesk_mapping (const reading*)
  {
    return m::table<reading> ("batch_reading",
      m::id (&reading::id, "id"),
      m::to_one (&reading::author, "author").joined (),
      m::column (&reading::pages, "pages"));
  }

  // A relation to the own class: completed in batches in a session only.
  struct person
  {
    std::int64_t id = 0;
    std::shared_ptr<person> mentor;
  };

  struct fan
  {
    std::int64_t id = 0;
    std::shared_ptr<batched::person> idol;
  };

  constexpr auto
  vesk_mapping (const person*)
  {
    return m::table<person> ("batch_person",
      m::id (&person::id, "id"),
      m::to_one (&person::mentor, "mentor"));
  }

  constexpr auto
  vesk_mapping (const fan*)
  {
    return m::table<fan> ("batch_fan",
      m::id (&fan::id, "id"),
      m::to_one (&fan::idol, "idol"));
  }

  typedef m::traits_of<VESK_MAPPING_SUITE_DATABASE>::type traits;

  struct schema
  {
    static constexpr const char* name = "batch";
    typedef m::classes<writer, novel, reading, person, fan> classes;
    static constexpr std::size_t base = 1, current = 1;
  };

  const m::schema_entries<schema, traits> schema_entries;
}

namespace
{
  namespace m = vesk::mapping;
  using namespace vesk_mapping_test;
  using batched::fan;
  using batched::novel;
  using batched::person;
  using batched::reading;
  using batched::writer;

  typedef VESK_MAPPING_SUITE_DATABASE database_type;

  // The rows, written by hand: writers 1..w named "w<i>", the odd ones
  // tagged "a<i>", "b<i>" and every third awarded <i>0; novels 1..n by
  // writer 1 + (i - 1) % w, edited by the same, every seventh by nobody;
  // readings 1..r by writer 1 + i % w.
  void
  fill (vesk::database& db, std::size_t w, std::size_t n, std::size_t r)
  {
    std::string ws (std::to_string (w));
    db.execute ("INSERT INTO \"batch_writer\" (\"id\", \"name\") " +
                numbers (w) + "SELECT \"i\", 'w' || \"i\" FROM \"n\"");
    db.execute ("INSERT INTO \"batch_writer_tags\" (\"object_id\", "
                "\"index\", \"value\") " + numbers (w) +
                "SELECT \"i\", 0, 'a' || \"i\" FROM \"n\" WHERE \"i\" % 2 = 1 "
                "UNION ALL SELECT \"i\", 1, 'b' || \"i\" FROM \"n\" "
                "WHERE \"i\" % 2 = 1");
    db.execute ("INSERT INTO \"batch_writer_prizes\" (\"object_id\", "
                "\"index\", \"value\") " + numbers (w) +
                "SELECT \"i\", 0, \"i\" * 10 FROM \"n\" WHERE \"i\" % 3 = 0");
    db.execute ("INSERT INTO \"batch_novel\" (\"id\", \"title\", \"author\", "
                "\"editor\") " + numbers (n) +
                "SELECT \"i\", 'n' || \"i\", CASE WHEN \"i\" % 7 = 0 THEN "
                "NULL ELSE 1 + (\"i\" - 1) % " + ws + " END, CASE WHEN "
                "\"i\" % 7 = 0 THEN NULL ELSE 1 + (\"i\" - 1) % " + ws +
                " END FROM \"n\"");
    if (r != 0)
      db.execute ("INSERT INTO \"batch_reading\" (\"id\", \"author\", "
                  "\"pages\") " + numbers (r) +
                  "SELECT \"i\", 1 + \"i\" % " + ws + ", \"i\" FROM \"n\"");
  }

  // What the rows say of writer i.
  void
  check_writer (const writer& x, std::int64_t i)
  {
    SCOPED_TRACE ("writer " + std::to_string (i));
    EXPECT_EQ (x.id, i);
    EXPECT_EQ (x.name, "w" + std::to_string (i));
    std::vector<std::string> tags;
    if (i % 2 == 1)
      tags = {"a" + std::to_string (i), "b" + std::to_string (i)};
    EXPECT_EQ (x.tags, tags);
    std::vector<int> prizes;
    if (i % 3 == 0)
      prizes = {static_cast<int> (i * 10)};
    EXPECT_EQ (x.prizes, prizes);
  }

  class batch: public generated_rows<database_type>
  {
  protected:
    const char*
    schema () const override {return "batch";}
  };

  INSTANTIATE_TEST_SUITE_P (
    variants, batch, ::testing::ValuesIn (current_backend ().variants ()),
    [] (const ::testing::TestParamInfo<options>& i) {return i.param.name;});

  TEST_P (batch, a_query_reads_its_relations_a_batch_at_a_time)
  {
    // Batches of 256 targets at most: 300 writers take two, and each
    // batch of writers reads each container of theirs once.
    struct
    {
      std::size_t writers, novels;
      bool session;
      std::size_t batches;
    } cases[] = {{3, 10, false, 1},
                 {3, 10, true, 1},
                 {300, 600, false, 2},
                 {300, 600, true, 2}};

    for (const auto& c: cases)
    {
      SCOPED_TRACE (std::to_string (c.novels) + " novels of " +
                    std::to_string (c.writers) + " writers" +
                    (c.session ? " in a session" : ""));
      vesk::transaction t (db->begin ());
      fill (*db, c.writers, c.novels, 0);
      std::unique_ptr<vesk::session> s (c.session ? new vesk::session
                                                  : nullptr);
      log.clear ();
      db->tracer (log);
      std::vector<std::shared_ptr<novel>> v (m::query<novel> (*db));
      db->tracer (nullptr);

      EXPECT_EQ (log.texts ().size (), 1 + 3 * c.batches);
      EXPECT_EQ (on ("batch_writer"), c.batches);
      EXPECT_EQ (on ("batch_writer_tags"), c.batches);
      EXPECT_EQ (on ("batch_writer_prizes"), c.batches);

      ASSERT_EQ (v.size (), c.novels);
      std::map<std::int64_t, const writer*> one;
      for (const std::shared_ptr<novel>& x: v)
      {
        std::int64_t i (x->id);
        EXPECT_EQ (x->title, "n" + std::to_string (i));
        // A lazy relation stays lazy: its id only, no statement.
        EXPECT_EQ (x->editor.loaded (), i % 7 == 0);
        if (i % 7 == 0)
        {
          EXPECT_EQ (x->author, nullptr);
          continue;
        }
        ASSERT_NE (x->author, nullptr);
        check_writer (*x->author,
                      1 + (i - 1) % static_cast<std::int64_t> (c.writers));
        // The novels of one writer share its object, session or not.
        auto k (one.emplace (x->author->id, x->author.get ()));
        EXPECT_EQ (k.first->second, x->author.get ());
      }

      // The lazy relation loads on demand, through the session if any.
      std::shared_ptr<writer> e (v[0]->editor.load ());
      ASSERT_NE (e, nullptr);
      check_writer (*e, 1);
      EXPECT_EQ (e == v[0]->author, c.session);

      s.reset ();
      t.rollback ();
    }
  }

  TEST_P (batch, a_native_query_of_objects_reads_their_relations_in_batches)
  {
    vesk::transaction t (db->begin ());
    fill (*db, 3, 10, 0);
    log.clear ();
    db->tracer (log);
    std::vector<std::shared_ptr<novel>> v (m::query<novel> (
      *db, "SELECT \"id\", \"title\", \"author\", \"editor\" FROM "
           "\"batch_novel\" ORDER BY \"id\""));
    db->tracer (nullptr);
    EXPECT_EQ (log.texts ().size (), 4u);
    ASSERT_EQ (v.size (), 10u);
    for (const std::shared_ptr<novel>& x: v)
      if (x->id % 7 != 0)
      {
        ASSERT_NE (x->author, nullptr);
        check_writer (*x->author, 1 + (x->id - 1) % 3);
      }
    t.commit ();
  }

  TEST_P (batch, the_session_s_objects_are_not_read_again)
  {
    vesk::transaction t (db->begin ());
    fill (*db, 3, 6, 0);
    vesk::session s;
    std::shared_ptr<writer> w1 (m::load<writer> (*db, 1));

    // Changed behind the session's back: the session's instance stays.
    db->execute ("UPDATE \"batch_writer\" SET \"name\" = 'changed'");
    std::vector<std::shared_ptr<novel>> v (m::query<novel> (*db));
    ASSERT_EQ (v.size (), 6u);
    EXPECT_EQ (v[0]->author, w1);
    EXPECT_EQ (v[0]->author->name, "w1");
    EXPECT_EQ (v[1]->author->name, "changed");
    EXPECT_EQ (m::load<writer> (*db, 2), v[1]->author); // no statement

    t.commit ();
  }

  TEST_P (batch, a_stale_target_is_read_again_into_the_session_s_instance)
  {
    vesk::transaction t (db->begin ());
    fill (*db, 3, 6, 0);
    vesk::session s;
    std::shared_ptr<writer> w2 (m::load<writer> (*db, 2));
    std::shared_ptr<writer> w3 (m::load<writer> (*db, 3));

    // A change by condition marks every writer the session holds stale;
    // writer 3's row changes too, behind the session's back.
    EXPECT_EQ (m::update_query<writer> (
                 *db, m::set (m::q<&writer::name>, std::string ("renamed")),
                 m::q<&writer::id> <= 2),
               2u);
    db->execute ("UPDATE \"batch_writer\" SET \"name\" = 'unseen' "
                 "WHERE \"id\" = 3");
    std::vector<std::shared_ptr<novel>> v (m::query<novel> (*db));
    ASSERT_EQ (v.size (), 6u);
    EXPECT_EQ (v[0]->author->name, "renamed");
    EXPECT_EQ (v[1]->author, w2);
    EXPECT_EQ (w2->name, "renamed");
    EXPECT_EQ (w2->tags, (std::vector<std::string> {}));
    EXPECT_EQ (v[2]->author, w3);
    EXPECT_EQ (w3->name, "unseen");
    EXPECT_EQ (w3->tags, (std::vector<std::string> {"a3", "b3"}));
    t.commit ();
  }

  TEST_P (batch, the_containers_of_joined_targets_are_read_in_batches)
  {
    vesk::transaction t (db->begin ());
    fill (*db, 5, 0, 40);
    for (bool session: {false, true})
    {
      SCOPED_TRACE (session ? "in a session" : "without a session");
      std::unique_ptr<vesk::session> s (session ? new vesk::session
                                                : nullptr);
      log.clear ();
      db->tracer (log);
      std::vector<std::shared_ptr<reading>> v (m::query<reading> (*db));
      db->tracer (nullptr);

      // The readings with their writers, then each container once.
      EXPECT_EQ (log.texts ().size (), 3u);
      EXPECT_EQ (on ("batch_writer_tags"), 1u);
      EXPECT_EQ (on ("batch_writer_prizes"), 1u);
      ASSERT_EQ (v.size (), 40u);
      for (const std::shared_ptr<reading>& x: v)
      {
        EXPECT_EQ (x->pages, x->id);
        ASSERT_NE (x->author, nullptr);
        check_writer (*x->author, 1 + x->id % 5);
      }
    }
    t.commit ();
  }

  TEST_P (batch, a_session_keeps_one_instance_per_row_across_batches)
  {
    // Fan i admires person i, whose mentor is person i + 256: the first
    // batch of idols brings in the mentors, which the second batch of idols
    // holds too.
    vesk::transaction t (db->begin ());
    db->execute ("INSERT INTO \"batch_person\" (\"id\", \"mentor\") " +
                 numbers (300) + "SELECT \"i\", CASE WHEN \"i\" <= 44 THEN "
                 "\"i\" + 256 END FROM \"n\"");
    db->execute ("INSERT INTO \"batch_fan\" (\"id\", \"idol\") " +
                 numbers (300) + "SELECT \"i\", \"i\" FROM \"n\"");
    {
      vesk::session s;
      std::vector<std::shared_ptr<fan>> v (
        m::query<fan> (*db, vesk::query_base ("ORDER BY \"batch_fan\".\"id\"")));
      ASSERT_EQ (v.size (), 300u);
      for (std::size_t i (0); i != 44; ++i)
      {
        ASSERT_NE (v[i]->idol->mentor, nullptr);
        EXPECT_EQ (v[i]->idol->mentor, v[i + 256]->idol);
        EXPECT_EQ (m::load<person> (*db, v[i]->idol->mentor->id),
                   v[i + 256]->idol);
      }
    }

    // Without a session each fan's idol is read on its own, as before.
    std::vector<std::shared_ptr<fan>> v (m::query<fan> (*db));
    ASSERT_EQ (v.size (), 300u);
    EXPECT_EQ (v[0]->idol->mentor->id, 257);
    t.commit ();
  }

  TEST_P (batch, a_relation_to_no_row_fails_the_query)
  {
    vesk::transaction t (db->begin ());
    fill (*db, 3, 4, 0);
    // The references are checked at commit: the row stands until then.
    db->execute ("INSERT INTO \"batch_novel\" (\"id\", \"title\", "
                 "\"author\", \"editor\") VALUES (5, 'n5', 99, NULL)");
    EXPECT_THROW (m::query<novel> (*db), vesk::object_not_persistent);

    // The transaction goes on.
    db->execute ("DELETE FROM \"batch_novel\" WHERE \"id\" = 5");
    EXPECT_EQ (m::query<novel> (*db).size (), 4u);
    t.commit ();
  }
}
