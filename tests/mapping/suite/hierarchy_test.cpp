// Class hierarchies on a backend: a base (hier_payment) with a derived
// class holding a relation (hier_card), another (hier_transfer) with a
// class derived from it in turn (hier_express), their tables made by the
// schema layer; and an abstract base (hier_shape). Rows are counted by
// hand where the layer's own reading would hide a fault.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <vesk/exceptions.hpp>
#include <vesk/mapping.hpp>
#include <vesk/mapping/schema.hpp>
#include <vesk/schema-catalog.hpp>
#include <vesk/session.hpp>
#include <vesk/transaction.hpp>

#include VESK_MAPPING_SUITE_TRAITS

#include "mapping/backend.hpp"

namespace hier
{
  namespace m = vesk::mapping;

  struct payment;

  struct customer
  {
    std::int64_t id = 0;
    std::string name;
    std::shared_ptr<hier::payment> favourite; // a cycle through a card
  };

  struct payment
  {
    virtual ~payment () = default;

    std::int64_t id = 0;
    int amount = 0;
  };

  struct card: payment
  {
    std::string number;
    std::shared_ptr<hier::customer> holder;
  };

  struct transfer: payment
  {
    std::string iban;
  };

  struct express: transfer
  {
    int fee = 0;
  };

  // Refers to the base: its targets are loaded as their own classes.
  struct receipt
  {
    std::int64_t id = 0;
    std::shared_ptr<hier::payment> paid;
    m::lazy_ptr<hier::payment> later;
  };

  constexpr auto
  vesk_hierarchy (const payment*)
  {
    return m::hierarchy<payment, card, transfer, express> ();
  }

  constexpr auto
  vesk_mapping (const customer*)
  {
    return m::table<customer> ("hier_customer",
      m::id (&customer::id, "id"),
      m::column (&customer::name, "name"),
      m::to_one (&customer::favourite, "favourite"));
  }

  constexpr auto
  vesk_mapping (const payment*)
  {
    return m::table<payment> ("hier_payment",
      m::id (&payment::id, "id"),
      m::column (&payment::amount, "amount"));
  }

  constexpr auto
  vesk_mapping (const card*)
  {
    return m::table<card> ("hier_card",
      m::id (&payment::id, "id"),
      m::column (&card::number, "number"),
      m::to_one (&card::holder, "holder"));
  }

  constexpr auto
  vesk_mapping (const transfer*)
  {
    return m::table<transfer> ("hier_transfer",
      m::id (&payment::id, "payment"),
      m::column (&transfer::iban, "iban"));
  }

  constexpr auto
  vesk_mapping (const express*)
  {
    return m::table<express> ("hier_express",
      m::id (&payment::id, "id"),
      m::column (&express::fee, "fee"));
  }

  constexpr auto
  vesk_mapping (const receipt*)
  {
    return m::table<receipt> ("hier_receipt",
      m::id (&receipt::id, "id"),
      m::to_one (&receipt::paid, "paid"),
      m::to_one (&receipt::later, "later"));
  }

  // An abstract base: only its derived classes have objects.
  struct shape
  {
    virtual ~shape () = default;
    virtual double area () const = 0;

    std::int64_t id = 0;
    std::string label;
  };

  struct square: shape
  {
    double side = 0;

    double
    area () const override {return side * side;}
  };

  constexpr auto
  vesk_hierarchy (const shape*)
  {
    return m::hierarchy<shape, square> ();
  }

  constexpr auto
  vesk_mapping (const shape*)
  {
    return m::table<shape> ("hier_shape",
      m::id (&shape::id, "id"),
      m::column (&shape::label, "label"));
  }

  constexpr auto
  vesk_mapping (const square*)
  {
    return m::table<square> ("hier_square",
      m::id (&shape::id, "id"),
      m::column (&square::side, "side"));
  }

  // Not listed in the hierarchy: stored as its most derived listed class,
  // which is abstract.
  struct circle: shape
  {
    double area () const override {return 3;}
  };

  typedef m::traits_of<VESK_MAPPING_SUITE_DATABASE>::type traits;

  struct schema
  {
    static constexpr const char* name = "hier";
    typedef m::classes<customer, payment, card, transfer, express, receipt,
                       shape, square>
      classes;
    static constexpr std::size_t base = 1, current = 1;

    static void
    migrate (m::step&)
    {
    }
  };

  const m::schema_entries<schema, traits> entries;
}

// The per-table operations of an abstract base compile as one source
// instantiates them for the others.
VESK_MAPPING_INSTANTIATE (hier::shape, hier::traits);

namespace
{
  namespace m = vesk::mapping;
  using namespace vesk_mapping_test;
  using hier::card;
  using hier::express;
  using hier::payment;
  using hier::transfer;

  typedef VESK_MAPPING_SUITE_DATABASE database_type;

  // The dynamic type of p's object.
  template <class P>
  const std::type_info&
  type_of (const P& p)
  {
    const auto& o (*p);
    return typeid (o);
  }

  class hierarchy: public ::testing::TestWithParam<options>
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
      vesk::schema_catalog::create_schema (*db, "hier", false);

      holder = std::make_shared<hier::customer> ();
      holder->name = "Ada";
      m::persist (*db, *holder);

      // 1: a payment, 2: a card, 3: a transfer, 4: an express transfer.
      payment p;
      p.amount = 10;
      m::persist (*db, p);
      card c;
      c.amount = 20;
      c.number = "4111";
      c.holder = holder;
      m::persist (*db, c);
      transfer x;
      x.amount = 30;
      x.iban = "DE01";
      m::persist (*db, x);
      express e;
      e.amount = 40;
      e.iban = "FR02";
      e.fee = 5;
      m::persist (*db, e);
      t.commit ();

      db->tracer (log);
    }

    void
    TearDown () override
    {
      if (db != nullptr)
        db->tracer (nullptr);
    }

    // The rows of table that satisfy where, counted by hand.
    std::size_t
    rows (const char* table, const std::string& where = "1=1")
    {
      db->tracer (nullptr);
      std::size_t n (db->execute (std::string ("UPDATE \"") + table +
                                  "\" SET \"" + key (table) + "\"=\"" +
                                  key (table) + "\" WHERE " + where));
      db->tracer (log);
      return n;
    }

    static std::string
    key (const char* table)
    {
      return std::string (table) == "hier_transfer" ? "payment" : "id";
    }

    std::string
    last () const
    {
      return log.texts ().empty () ? std::string () : log.texts ().back ();
    }

    // The statements run since the log was cleared, each cut to its first
    // words ("INSERT INTO \"hier_card\"").
    std::vector<std::string>
    heads () const
    {
      std::vector<std::string> r;
      for (const std::string& s: log.texts ())
      {
        std::string::size_type q (s.find ('"'));
        r.push_back (s.substr (0, s.find ('"', q + 1) + 1));
      }
      return r;
    }

    temp_dir dir;
    std::unique_ptr<database_type> db;
    std::shared_ptr<hier::customer> holder;
    statement_log log;
  };

  INSTANTIATE_TEST_SUITE_P (
    variants, hierarchy, ::testing::ValuesIn (current_backend ().variants ()),
    [] (const ::testing::TestParamInfo<options>& i) {return i.param.name;});

  TEST_P (hierarchy, persist_and_erase_write_every_table_in_order)
  {
    vesk::transaction t (db->begin ());
    EXPECT_EQ (rows ("hier_payment"), 4u);
    EXPECT_EQ (rows ("hier_card", "\"id\"=2 AND \"number\"='4111'"), 1u);
    EXPECT_EQ (rows ("hier_transfer", "\"payment\" IN (3, 4)"), 2u);
    EXPECT_EQ (rows ("hier_express", "\"id\"=4 AND \"fee\"=5"), 1u);

    // Through a reference to the base: the object's class decides.
    log.clear ();
    express e;
    e.amount = 50;
    e.fee = 7;
    payment& p (e);
    m::persist (*db, p);
    EXPECT_EQ (e.id, 5);
    EXPECT_EQ (heads (), (std::vector<std::string> {
                           "INSERT INTO \"hier_payment\"",
                           "INSERT INTO \"hier_transfer\"",
                           "INSERT INTO \"hier_express\""}));

    log.clear ();
    m::erase (*db, p);
    EXPECT_EQ (heads (), (std::vector<std::string> {
                           "DELETE FROM \"hier_express\"",
                           "DELETE FROM \"hier_transfer\"",
                           "DELETE FROM \"hier_payment\""}));
    EXPECT_EQ (rows ("hier_payment", "\"id\"=5"), 0u);

    // By id, asked as a base: the row tells which tables hold the object.
    m::erase<payment> (*db, 4);
    EXPECT_EQ (rows ("hier_express"), 0u);
    EXPECT_EQ (rows ("hier_transfer"), 1u);
    EXPECT_EQ (rows ("hier_payment", "\"id\"=4"), 0u);

    // Asked as a class it is not of: no such object.
    EXPECT_THROW (m::erase<transfer> (*db, 2), vesk::object_not_persistent);
    EXPECT_THROW (m::erase<payment> (*db, 40), vesk::object_not_persistent);
    EXPECT_EQ (rows ("hier_card"), 1u);

    // An id that the base's table holds already is no new object.
    card c;
    c.id = 1;
    EXPECT_THROW (m::persist (*db, c), vesk::object_already_persistent);
    t.commit ();
  }

  TEST_P (hierarchy, a_range_persists_each_object_and_reports_each_failure)
  {
    vesk::transaction t (db->begin ());
    vesk::session s;
    std::vector<std::shared_ptr<payment>> ps {std::make_shared<card> (),
                                              std::make_shared<transfer> (),
                                              std::make_shared<express> ()};
    ps[1]->id = 3; // taken
    try
    {
      m::persist (*db, ps);
      ADD_FAILURE () << "no multiple_exceptions";
    }
    catch (const vesk::multiple_exceptions& e)
    {
      EXPECT_STREQ (e.what (),
                    "multiple exceptions, 3 elements attempted, 1 failed:\n"
                    "[1] object already persistent (table \"hier_payment\", "
                    "id 3)");
    }
    EXPECT_EQ (rows ("hier_card", "\"id\"=" + std::to_string (ps[0]->id)),
               1u);
    EXPECT_EQ (rows ("hier_express", "\"id\"=" + std::to_string (ps[2]->id)),
               1u);
    EXPECT_EQ (m::load<payment> (*db, ps[2]->id), ps[2]); // in the session
    EXPECT_NE (m::load<payment> (*db, 3), ps[1]);
    t.commit ();
  }

  TEST_P (hierarchy, load_returns_the_most_derived_object)
  {
    vesk::transaction t (db->begin ());
    struct
    {
      std::int64_t id;
      const std::type_info& type;
      int amount;
    } cases[] = {{1, typeid (payment), 10},
                 {2, typeid (card), 20},
                 {3, typeid (transfer), 30},
                 {4, typeid (express), 40}};
    for (const auto& x: cases)
    {
      SCOPED_TRACE (x.id);
      std::shared_ptr<payment> p (m::load<payment> (*db, x.id));
      ASSERT_NE (p, nullptr);
      EXPECT_EQ (type_of (p), x.type);
      EXPECT_EQ (p->id, x.id);
      EXPECT_EQ (p->amount, x.amount);
    }

    // One statement reads the class and every column: the class's table
    // joined to its base's, the tables of the classes derived from it
    // LEFT JOINed.
    log.clear ();
    std::shared_ptr<transfer> x (m::load<transfer> (*db, 4));
    ASSERT_EQ (log.texts ().size (), 1u);
    EXPECT_EQ (log.texts ()[0],
               current_backend ().expect (
                 "SELECT \"hier_payment\".\"id\", \"hier_payment\".\"amount\", "
                 "\"hier_transfer\".\"payment\", \"hier_transfer\".\"iban\", "
                 "\"hier_express\".\"id\", \"hier_express\".\"fee\" "
                 "FROM \"hier_transfer\" INNER JOIN \"hier_payment\" ON "
                 "\"hier_payment\".\"id\"=\"hier_transfer\".\"payment\" "
                 "LEFT JOIN \"hier_express\" ON "
                 "\"hier_express\".\"id\"=\"hier_transfer\".\"payment\" "
                 "WHERE \"hier_transfer\".\"payment\"=?"));
    const express* e (dynamic_cast<const express*> (x.get ()));
    ASSERT_NE (e, nullptr);
    EXPECT_EQ (e->iban, "FR02");
    EXPECT_EQ (e->fee, 5);

    // A derived class's relation is loaded with it.
    std::shared_ptr<card> c (m::load<card> (*db, 2));
    EXPECT_EQ (c->number, "4111");
    ASSERT_NE (c->holder, nullptr);
    EXPECT_EQ (c->holder->name, "Ada");

    EXPECT_EQ (m::find<card> (*db, 3), nullptr);
    EXPECT_EQ (m::find<express> (*db, 3), nullptr);
    EXPECT_THROW (m::load<transfer> (*db, 1), vesk::object_not_persistent);
    t.commit ();
  }

  TEST_P (hierarchy, queries_return_derived_objects_and_filter_on_their_columns)
  {
    vesk::transaction t (db->begin ());
    std::vector<std::shared_ptr<payment>> all (
      m::query<payment> (*db, "ORDER BY \"hier_payment\".\"id\""));
    ASSERT_EQ (all.size (), 4u);
    EXPECT_EQ (type_of (all[0]), typeid (payment));
    EXPECT_EQ (type_of (all[1]), typeid (card));
    EXPECT_EQ (type_of (all[2]), typeid (transfer));
    EXPECT_EQ (type_of (all[3]), typeid (express));
    EXPECT_EQ (static_cast<const card&> (*all[1]).holder->name, "Ada");

    // A derived class's query: its objects only, its own columns and its
    // bases' in the condition.
    std::vector<std::shared_ptr<transfer>> ts (m::query<transfer> (
      *db, m::q<&transfer::iban> == "FR02" && m::q<&payment::amount> > 35));
    ASSERT_EQ (ts.size (), 1u);
    EXPECT_EQ (type_of (ts[0]), typeid (express));
    EXPECT_EQ (m::query<express> (*db, m::q<&express::fee> > 9).size (), 0u);

    // Ordered and paged, by the base's columns or the class's own.
    std::vector<std::shared_ptr<payment>> top (m::query<payment> (
      *db, m::q<&payment::amount> > 10,
      m::order_by (m::q<&payment::amount>.desc ()), m::limit (2)));
    ASSERT_EQ (top.size (), 2u);
    EXPECT_EQ (type_of (top[0]), typeid (express));
    EXPECT_EQ (type_of (top[1]), typeid (transfer));
    std::vector<std::shared_ptr<transfer>> by_iban (m::query<transfer> (
      *db, m::q<&payment::amount> > 0,
      m::order_by (m::q<&transfer::iban>.desc ())));
    ASSERT_EQ (by_iban.size (), 2u);
    EXPECT_EQ (by_iban[0]->iban, "FR02");

    struct
    {
      std::size_t payments, transfers, expresses, cards;
    } counts {m::count<payment> (*db), m::count<transfer> (*db),
              m::count<express> (*db), m::count<card> (*db)};
    EXPECT_EQ (counts.payments, 4u);
    EXPECT_EQ (counts.transfers, 2u);
    EXPECT_EQ (counts.expresses, 1u);
    EXPECT_EQ (counts.cards, 1u);
    EXPECT_EQ (m::count<transfer> (*db, m::q<&payment::amount> < 35), 1u);

    // erase_query takes every table's row of each object it finds.
    EXPECT_EQ (m::erase_query<transfer> (*db, m::q<&payment::amount> > 0), 2u);
    EXPECT_EQ (rows ("hier_express"), 0u);
    EXPECT_EQ (rows ("hier_transfer"), 0u);
    EXPECT_EQ (rows ("hier_payment"), 2u);
    t.commit ();
  }

  TEST_P (hierarchy, update_writes_the_tables_whose_columns_changed)
  {
    vesk::transaction t (db->begin ());
    {
      vesk::session s;
      std::shared_ptr<payment> p (m::load<payment> (*db, 4));
      express& e (static_cast<express&> (*p));

      log.clear ();
      e.fee = 6;
      m::update (*db, *p);
      EXPECT_EQ (heads (),
                 std::vector<std::string> {"UPDATE \"hier_express\""});

      log.clear ();
      e.amount = 41;
      e.iban = "FR03";
      m::update (*db, e);
      EXPECT_EQ (heads (), (std::vector<std::string> {
                             "UPDATE \"hier_payment\"",
                             "UPDATE \"hier_transfer\""}));

      log.clear ();
      m::update (*db, e);
      EXPECT_TRUE (log.texts ().empty ());
    }

    // Without a session every table with columns is written.
    std::shared_ptr<payment> p (m::load<payment> (*db, 4));
    const express& e (static_cast<const express&> (*p));
    EXPECT_EQ (e.fee, 6);
    EXPECT_EQ (e.amount, 41);
    EXPECT_EQ (e.iban, "FR03");
    log.clear ();
    m::update (*db, *p);
    EXPECT_EQ (log.texts ().size (), 3u);

    // The base's row gone: the update names it.
    std::shared_ptr<payment> plain (m::load<payment> (*db, 1));
    m::erase<payment> (*db, 1);
    EXPECT_THROW (m::update (*db, *plain), vesk::object_not_persistent);
    t.commit ();
  }

  TEST_P (hierarchy, a_session_keeps_one_object_per_base_id)
  {
    vesk::transaction t (db->begin ());
    vesk::session s;
    std::shared_ptr<payment> p (m::load<payment> (*db, 2));
    log.clear ();
    std::shared_ptr<card> c (m::load<card> (*db, 2));
    EXPECT_EQ (c.get (), p.get ());
    std::vector<std::shared_ptr<payment>> all (m::query<payment> (*db));
    ASSERT_EQ (all.size (), 4u);
    for (const auto& x: all)
      EXPECT_TRUE (x->id != 2 || x.get () == p.get ());
    EXPECT_EQ (log.texts ().size (), 1u); // the query; card 2 came from it

    // Asked as a class it is not of, the session's object is not found.
    EXPECT_EQ (m::find<transfer> (*db, 2), nullptr);
    EXPECT_THROW (m::load<transfer> (*db, 2), vesk::object_not_persistent);

    // A persisted object enters the session under its base's id.
    std::shared_ptr<express> e (std::make_shared<express> ());
    e->fee = 1;
    m::persist (*db, e);
    EXPECT_EQ (m::load<payment> (*db, e->id).get (), e.get ());
    log.clear ();
    e->fee = 2;
    m::update (*db, e);
    EXPECT_EQ (heads (), std::vector<std::string> {"UPDATE \"hier_express\""});

    // Erased, it is no longer there.
    m::erase (*db, *e);
    EXPECT_EQ (m::find<payment> (*db, e->id), nullptr);
    t.commit ();
  }

  TEST_P (hierarchy, a_rollback_takes_what_it_undid_out_of_the_session)
  {
    vesk::session s;
    std::shared_ptr<express> e (std::make_shared<express> ());
    std::shared_ptr<payment> c;
    {
      vesk::transaction t (db->begin ());
      m::persist (*db, e);
      c = m::load<payment> (*db, 2);
      static_cast<card&> (*c).number = "5500";
      m::update (*db, *c);
      t.rollback ();
    }

    // The persisted object is gone; the updated table's row is written
    // whole (the holder too), the base's row, which the rollback did not
    // touch, not at all.
    vesk::transaction t (db->begin ());
    EXPECT_EQ (m::find<payment> (*db, e->id), nullptr);
    log.clear ();
    m::update (*db, *c);
    EXPECT_EQ (heads (), std::vector<std::string> {"UPDATE \"hier_card\""});
    EXPECT_NE (last ().find ("\"holder\"="), std::string::npos);
    t.commit ();
  }

  TEST_P (hierarchy, a_failed_load_leaves_nothing_in_the_session)
  {
    vesk::transaction t (db->begin ());
    db->execute ("UPDATE \"hier_card\" SET \"holder\"=99 WHERE \"id\"=2");
    vesk::session s;
    EXPECT_THROW (m::load<payment> (*db, 2), vesk::object_not_persistent);
    log.clear ();
    EXPECT_THROW (m::load<card> (*db, 2), vesk::object_not_persistent);
    EXPECT_FALSE (log.texts ().empty ()); // read again
    t.rollback ();
  }

  TEST_P (hierarchy, a_relation_to_the_base_loads_the_derived_object)
  {
    vesk::transaction t (db->begin ());
    hier::receipt r;
    r.paid = m::load<payment> (*db, 4);
    r.later = m::load<payment> (*db, 2);
    m::persist (*db, r);
    t.commit ();

    vesk::transaction t2 (db->begin ());
    std::shared_ptr<hier::receipt> x (m::load<hier::receipt> (*db, r.id));
    ASSERT_NE (x->paid, nullptr);
    EXPECT_EQ (type_of (x->paid), typeid (express));
    EXPECT_FALSE (x->later.loaded ());
    ASSERT_NE (x->later.load (), nullptr);
    EXPECT_EQ (type_of (x->later.load ()), typeid (card));

    // A query reads its objects' relations in batches: a relation to a
    // hierarchy's class still gives the most derived object.
    std::vector<std::shared_ptr<hier::receipt>> all (
      m::query<hier::receipt> (*db));
    ASSERT_EQ (all.size (), 1u);
    ASSERT_NE (all[0]->paid, nullptr);
    EXPECT_EQ (type_of (all[0]->paid), typeid (express));
    t2.commit ();
  }

  TEST_P (hierarchy, a_cycle_through_a_derived_table_needs_a_session)
  {
    vesk::transaction t (db->begin ());
    holder->favourite = m::load<payment> (*db, 2);
    m::update (*db, *holder);

    // Card 2's holder's favourite is card 2, asked as its base or not.
    EXPECT_THROW (m::load<payment> (*db, 2), vesk::session_required);
    EXPECT_THROW (m::load<hier::customer> (*db, holder->id),
                  vesk::session_required);

    vesk::session s;
    std::shared_ptr<card> c (m::load<card> (*db, 2));
    ASSERT_NE (c->holder, nullptr);
    EXPECT_EQ (c->holder->favourite.get (), c.get ());
    c->holder->favourite.reset (); // the objects' own cycle
    t.commit ();
  }

  TEST_P (hierarchy, the_schema_refers_each_derived_table_to_its_parent)
  {
    vesk::transaction t (db->begin ());
    m::schema_structure st (
      hier::traits::describe_schema<m::schema_structure> (*db));
    struct
    {
      const char* table;
      const char* column;
      const char* parent;
      const char* target;
    } cases[] = {{"hier_card", "id", "hier_payment", "id"},
                 {"hier_transfer", "payment", "hier_payment", "id"},
                 {"hier_express", "id", "hier_transfer", "payment"},
                 {"hier_square", "id", "hier_shape", "id"}};
    for (const auto& x: cases)
    {
      SCOPED_TRACE (x.table);
      const m::table_structure* ts (nullptr);
      for (const auto& y: st.tables)
        if (y.name == x.table)
          ts = &y;
      ASSERT_NE (ts, nullptr);
      bool found (false);
      for (const auto& k: ts->foreign_keys)
        found = found || (k.column == x.column && k.table == x.parent &&
                          k.target == x.target);
      EXPECT_TRUE (found);
    }
    t.commit ();

    // The base's row must be there for a derived row at commit.
    vesk::transaction t2 (db->begin ());
    db->execute ("INSERT INTO \"hier_card\" (\"id\", \"number\") "
                 "VALUES (99, 'x')");
    EXPECT_THROW (t2.commit (), vesk::database_exception);
  }

  TEST_P (hierarchy, an_abstract_base_has_only_derived_objects)
  {
    vesk::transaction t (db->begin ());
    hier::square q;
    q.label = "a";
    q.side = 2;
    m::persist (*db, q);
    std::vector<std::shared_ptr<hier::shape>> all (m::query<hier::shape> (*db));
    ASSERT_EQ (all.size (), 1u);
    EXPECT_EQ (all[0]->area (), 4);

    // A base row without a derived one is no object of an abstract class.
    db->execute ("INSERT INTO \"hier_shape\" (\"id\", \"label\") "
                 "VALUES (7, 'b')");
    EXPECT_THROW (m::load<hier::shape> (*db, 7), vesk::abstract_class);
    EXPECT_THROW (m::query<hier::shape> (*db), vesk::abstract_class);
    EXPECT_EQ (m::count<hier::shape> (*db), 2u);

    // An object with no listed class of its own that is not abstract.
    hier::circle c;
    hier::shape& x (c);
    EXPECT_THROW (m::persist (*db, x), vesk::abstract_class);
    EXPECT_EQ (m::count<hier::shape> (*db), 2u);
    t.commit ();
  }
}
