// A class hierarchy on the mapping layer: payments that are card payments
// or transfers, each class in a table of its own, created by the schema
// layer, loaded and queried as their most derived classes. The README's
// section "Mapping a class" shows this program.
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <vesk/mapping-schema.hpp>
#include <vesk/mapping.hpp>
#include <vesk/schema-catalog.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/mapping.hpp>

namespace till
{
  namespace m = vesk::mapping;

  struct payment
  {
    virtual ~payment () = default;
    virtual std::string describe () const = 0;

    std::int64_t id = 0;
    std::int64_t cents = 0;
  };

  struct card_payment: payment
  {
    std::string card;

    std::string
    describe () const override {return "card " + card;}
  };

  struct transfer: payment
  {
    std::string iban;

    std::string
    describe () const override {return "transfer from " + iban;}
  };

  // The base first, then the classes derived from it.
  constexpr auto
  vesk_hierarchy (const payment*)
  {
    return m::hierarchy<payment, card_payment, transfer> ();
  }

  constexpr auto
  vesk_mapping (const payment*)
  {
    return m::table<payment> ("payment",
      m::id (&payment::id, "id"),
      m::column (&payment::cents, "cents"));
  }

  // Each derived class's table: the base's id, then its own columns.
  constexpr auto
  vesk_mapping (const card_payment*)
  {
    return m::table<card_payment> ("card_payment",
      m::id (&payment::id, "id"),
      m::column (&card_payment::card, "card"));
  }

  constexpr auto
  vesk_mapping (const transfer*)
  {
    return m::table<transfer> ("transfer",
      m::id (&payment::id, "id"),
      m::column (&transfer::iban, "iban"));
  }

  struct till_schema
  {
    static constexpr const char* name = "";
    typedef m::classes<payment, card_payment, transfer> classes;
    static constexpr std::size_t base = 1, current = 1;

    static void
    migrate (m::step&)
    {
    }
  };

  const m::schema_entries<till_schema, vesk::sqlite::mapping_traits> entries;
}

namespace
{
  namespace m = vesk::mapping;
  using till::card_payment;
  using till::payment;
  using till::transfer;

  void
  run (vesk::sqlite::database& db)
  {
    {
      vesk::transaction t (db.begin ());
      vesk::schema_catalog::create_schema (db);

      card_payment c;
      c.cents = 1250;
      c.card = "4111";
      m::persist (db, c); // INSERT INTO "payment", then "card_payment"
      transfer x;
      x.cents = 9900;
      x.iban = "DE89";
      m::persist (db, x);
      t.commit ();
    }

    vesk::transaction t (db.begin ());
    // One statement: the base's row LEFT JOINed to the derived tables.
    std::shared_ptr<payment> p (m::load<payment> (db, 1));
    std::cout << p->describe () << ": " << p->cents << " cents\n";

    for (const std::shared_ptr<payment>& q: m::query<payment> (db))
      std::cout << q->id << ' ' << q->describe () << '\n';

    // A derived class's query: its objects, its columns in the condition.
    std::vector<std::shared_ptr<transfer>> ts (m::query<transfer> (
      db, m::q<&transfer::iban> == "DE89" && m::q<&payment::cents> > 100));
    std::cout << ts.size () << " transfer from DE89\n";

    m::erase (db, *p); // DELETE FROM "card_payment", then "payment"
    std::cout << m::count<payment> (db) << " payment left\n";
    t.commit ();
  }
}

int
main ()
{
  vesk::sqlite::database db (":memory:");
  run (db);
}
