// Streamed queries (m::stream): every row in order a chunk at a time, other
// statements between the rows, a stream let go half-way, and the client's
// memory while millions of rows go by.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <vesk/exceptions.hpp>
#include <vesk/mapping.hpp>
#include <vesk/mapping/schema.hpp>
#include <vesk/section.hpp>
#include <vesk/session.hpp>
#include <vesk/transaction.hpp>

#include VESK_MAPPING_SUITE_TRAITS

#include "mapping/backend.hpp"
#include "mapping/suite/generated-rows.hpp"

namespace streamed
{
  namespace m = vesk::mapping;

  struct tag
  {
    std::int64_t id = 0;
    std::string name;
    std::vector<std::string> labels;
  };

  struct item
  {
    std::int64_t id = 0;
    int n = 0;
    std::shared_ptr<streamed::tag> tag;
  };

  // A joined relation and a section: the columns that a stream reads are
  // the query's.
  struct note
  {
    std::int64_t id = 0;
    std::shared_ptr<streamed::tag> tag;
    vesk::section details;
    std::string text;
    int n = 0;
  };

  // A narrow row, for the memory bound.
  struct cell
  {
    std::int64_t id = 0;
    int n = 0;
  };

  constexpr auto
  vesk_mapping (const tag*)
  {
    return m::table<tag> ("stream_tag",
      m::id (&tag::id, "id"),
      m::column (&tag::name, "name"),
      m::container (&tag::labels, "stream_tag_labels"));
  }

  constexpr auto
  vesk_mapping (const item*)
  {
    return m::table<item> ("stream_item",
      m::id (&item::id, "id"),
      m::column (&item::n, "n"),
      m::to_one (&item::tag, "tag"));
  }

  constexpr auto
  vesk_mapping (const note*)
  {
    return m::table<note> ("stream_note",
      m::id (&note::id, "id"),
      m::to_one (&note::tag, "tag").joined (),
      m::section (&note::details, m::column (&note::text, "text")),
      m::column (&note::n, "n"));
  }

  constexpr auto
  vesk_mapping (const cell*)
  {
    return m::table<cell> ("stream_cell",
      m::id (&cell::id, "id"),
      m::column (&cell::n, "n"));
  }

  typedef m::traits_of<VESK_MAPPING_SUITE_DATABASE>::type traits;

  struct schema
  {
    static constexpr const char* name = "stream";
    typedef m::classes<tag, item, note, cell> classes;
    static constexpr std::size_t base = 1, current = 1;
  };

  const m::schema_entries<schema, traits> schema_entries;
}

namespace
{
  namespace m = vesk::mapping;
  using namespace vesk_mapping_test;
  using streamed::cell;
  using streamed::item;
  using streamed::note;
  using streamed::tag;

  typedef VESK_MAPPING_SUITE_DATABASE database_type;

  // The process's resident set, in bytes.
  std::size_t
  resident ()
  {
    std::ifstream f ("/proc/self/statm");
    std::size_t size (0), pages (0);
    f >> size >> pages;
    return pages * static_cast<std::size_t> (sysconf (_SC_PAGESIZE));
  }

  class stream: public generated_rows<database_type>
  {
  protected:
    const char*
    schema () const override {return "stream";}

    // Tags 1..7 named "t<i>" and labelled "l<i>"; items 1..600 with n = i
    // and tag 1 + i % 7.
    void
    SetUp () override
    {
      generated_rows::SetUp ();
      if (IsSkipped () || HasFatalFailure ())
        return;
      vesk::transaction t (db->begin ());
      db->execute ("INSERT INTO \"stream_tag\" (\"id\", \"name\") " +
                   numbers (7) + "SELECT \"i\", 't' || \"i\" FROM \"n\"");
      db->execute ("INSERT INTO \"stream_tag_labels\" (\"object_id\", "
                   "\"index\", \"value\") " + numbers (7) +
                   "SELECT \"i\", 0, 'l' || \"i\" FROM \"n\"");
      db->execute ("INSERT INTO \"stream_item\" (\"id\", \"n\", \"tag\") " +
                   numbers (600) +
                   "SELECT \"i\", \"i\", 1 + \"i\" % 7 FROM \"n\"");
      t.commit ();
    }
  };

  INSTANTIATE_TEST_SUITE_P (
    variants, stream, ::testing::ValuesIn (current_backend ().variants ()),
    [] (const ::testing::TestParamInfo<options>& i) {return i.param.name;});

  const vesk::query_base by_id ("ORDER BY \"stream_item\".\"id\"");

  TEST_P (stream, reads_every_row_in_order_a_chunk_at_a_time)
  {
    for (bool session: {false, true})
    {
      SCOPED_TRACE (session ? "in a session" : "without a session");
      vesk::transaction t (db->begin ());
      std::unique_ptr<vesk::session> s (session ? new vesk::session
                                                : nullptr);
      log.clear ();
      db->tracer (log);
      std::int64_t next (1);
      for (const std::shared_ptr<item>& x: m::stream<item> (*db, by_id))
      {
        ASSERT_EQ (x->id, next++);
        EXPECT_EQ (x->n, x->id);
        ASSERT_NE (x->tag, nullptr);
        EXPECT_EQ (x->tag->id, 1 + x->id % 7);
        EXPECT_EQ (x->tag->name, "t" + std::to_string (x->tag->id));
        EXPECT_EQ (x->tag->labels,
                   std::vector<std::string> {"l" + std::to_string (x->tag->id)});
      }
      db->tracer (nullptr);
      EXPECT_EQ (next, 601);

      // Three chunks (256, 256 and 88 rows), each with one read of its tags
      // and one of their labels; in a session the first chunk's tags serve
      // the others.
      EXPECT_EQ (on ("stream_tag"), session ? 1u : 3u);
      EXPECT_EQ (on ("stream_tag_labels"), session ? 1u : 3u);
      s.reset ();
      t.commit ();
    }

    // A condition as m::query takes it.
    vesk::transaction t (db->begin ());
    std::size_t n (0);
    for (const std::shared_ptr<item>& x:
         m::stream<item> (*db, m::q<&item::n> > 590))
    {
      EXPECT_GT (x->n, 590);
      ++n;
    }
    EXPECT_EQ (n, 10u);

    // And through the traits named, for a plain vesk::database&.
    m::with<streamed::traits> w (*db);
    n = 0;
    for (const std::shared_ptr<item>& x: w.stream<item> (m::q<&item::n> <= 3))
      n += static_cast<std::size_t> (x->n);
    EXPECT_EQ (n, 6u);

    // Ordered and paged as m::query takes it.
    std::vector<std::int64_t> ids;
    for (const std::shared_ptr<item>& x:
         m::stream<item> (*db, m::q<&item::n> > 500,
                          m::order_by (m::q<&item::n>.desc ()), m::limit (3),
                          m::offset (1)))
      ids.push_back (x->id);
    EXPECT_EQ (ids, (std::vector<std::int64_t> {599, 598, 597}));
    ids.clear ();
    for (const std::shared_ptr<item>& x:
         m::stream<item> (*db, m::order_by (m::q<&item::id>), m::limit (2)))
      ids.push_back (x->id);
    EXPECT_EQ (ids, (std::vector<std::int64_t> {1, 2}));
    t.commit ();
  }

  TEST_P (stream, reads_the_joined_targets_and_leaves_the_sections_out)
  {
    vesk::transaction t (db->begin ());
    db->execute ("INSERT INTO \"stream_note\" (\"id\", \"tag\", \"text\", "
                 "\"n\") " + numbers (300) + "SELECT \"i\", 1 + \"i\" % 7, "
                 "'text ' || \"i\", \"i\" * 2 FROM \"n\"");
    std::int64_t next (1);
    for (const std::shared_ptr<note>& x:
         m::stream<note> (*db, vesk::query_base (
                                 "ORDER BY \"stream_note\".\"id\"")))
    {
      ASSERT_EQ (x->id, next++);
      EXPECT_EQ (x->n, x->id * 2);
      ASSERT_NE (x->tag, nullptr);
      EXPECT_EQ (x->tag->id, 1 + x->id % 7);
      EXPECT_EQ (x->tag->labels,
                 std::vector<std::string> {"l" + std::to_string (x->tag->id)});
      EXPECT_FALSE (x->details.loaded ());
      EXPECT_TRUE (x->text.empty ());
    }
    EXPECT_EQ (next, 301);
    t.commit ();
  }

  TEST_P (stream, the_transaction_runs_other_statements_while_it_is_open)
  {
    vesk::transaction t (db->begin ());
    std::int64_t next (1);
    m::stream_result<item> r (m::stream<item> (*db, by_id));
    for (const std::shared_ptr<item>& x: r)
    {
      ASSERT_EQ (x->id, next++);
      if (x->id == 300)
      {
        // Between two chunks' rows: a write, a load, a query and a count.
        tag z;
        z.id = 100;
        z.name = "new";
        z.labels = {"x", "y"};
        m::persist (*db, z);
        EXPECT_EQ (m::load<tag> (*db, 100)->labels, z.labels);
        EXPECT_EQ (m::query<tag> (*db).size (), 8u);
        EXPECT_EQ (m::count<item> (*db), 600u);
        std::size_t tags (0);
        for (const std::shared_ptr<tag>& y: m::stream<tag> (*db))
          tags += y->labels.size ();
        EXPECT_EQ (tags, 9u);
      }
    }
    EXPECT_EQ (next, 601);
    EXPECT_EQ (m::count<tag> (*db), 8u);
    t.commit ();
  }

  TEST_P (stream, a_stream_let_go_half_way_leaves_the_connection_ready)
  {
    vesk::transaction t (db->begin ());
    {
      // Let go after ten rows of its first chunk...
      std::size_t n (0);
      for (const std::shared_ptr<item>& x: m::stream<item> (*db, by_id))
      {
        (void) x;
        if (++n == 10)
          break;
      }
    }
    EXPECT_EQ (m::count<item> (*db), 600u);

    // ...closed in its second, before it was iterated at all, and twice.
    {
      m::stream_result<item> r (m::stream<item> (*db, by_id));
      std::size_t n (0);
      for (auto i (r.begin ()); i != r.end () && n != 300; ++i)
        ++n;
      EXPECT_EQ (n, 300u);
      r.close ();
      r.close ();
    }
    m::stream<item> (*db).close ();
    EXPECT_EQ (m::query<item> (*db, m::q<&item::id> == 5).size (), 1u);

    // A stream open at commit: the cursor goes with the transaction.
    m::stream_result<item> late (m::stream<item> (*db, by_id));
    EXPECT_EQ ((*late.begin ())->id, 1);
    t.commit ();
    late.close ();

    vesk::transaction u (db->begin ());
    EXPECT_EQ (m::count<item> (*db), 600u);
    u.commit ();
  }

  TEST_P (stream, a_failure_half_way_reaches_the_loop_and_closes_the_stream)
  {
    // Row 300's condition overflows (abs of the least 64-bit integer) on
    // both backends: after the first chunk, in the second.
    const vesk::query_base fails (
      "abs (CASE WHEN \"stream_item\".\"id\" = 300 THEN "
      "-9223372036854775807 - 1 ELSE 0 END) >= 0");
    {
      vesk::transaction t (db->begin ());
      std::size_t n (0);
      m::stream_result<item> r (m::stream<item> (*db, fails));
      auto i (r.begin ());
      EXPECT_THROW (
        {
          for (; i != r.end (); ++i)
            ++n;
        },
        vesk::database_error);
      EXPECT_GE (n, 256u);
      EXPECT_LT (n, 300u);
      r.close ();
      t.rollback ();
    }

    vesk::transaction t (db->begin ());
    EXPECT_EQ (m::count<item> (*db), 600u);
    t.commit ();
  }

  TEST_P (stream, memory_stays_bounded_over_millions_of_rows)
  {
    // One variant shows it: the rows take seconds to write and read.
    if (GetParam ().name != current_backend ().variants ().front ().name)
      GTEST_SKIP () << "run on the first variant only";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP () << "AddressSanitizer holds freed memory back";
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
    GTEST_SKIP () << "AddressSanitizer holds freed memory back";
#  endif
#endif

    const std::size_t rows (2000000);
    {
      vesk::transaction t (db->begin ());
      db->execute ("INSERT INTO \"stream_cell\" (\"id\", \"n\") " +
                   numbers (rows) + "SELECT \"i\", \"i\" % 1000 FROM \"n\"");
      t.commit ();
    }

    vesk::transaction t (db->begin ());
    std::size_t before (resident ()), most (before), n (0);
    long long sum (0);
    for (const std::shared_ptr<cell>& x: m::stream<cell> (*db))
    {
      sum += x->n;
      if (++n % 65536 == 0)
        most = std::max (most, resident ());
    }
    most = std::max (most, resident ());
    t.commit ();

    EXPECT_EQ (n, rows);
    EXPECT_EQ (sum, static_cast<long long> (rows / 1000) * 999 * 1000 / 2);

    // m::query's result would hold a pointer and an object per row, at
    // least 32 bytes each (64 MB); the stream grew by less than a tenth.
    std::size_t held (rows * (sizeof (std::shared_ptr<cell>) + sizeof (cell)));
    RecordProperty ("resident_growth", std::to_string (most - before));
    EXPECT_LT (most - before, held / 10)
      << "grew by " << (most - before) << " bytes";
  }
}
