// Composite ids on the mapping layer: an order line keyed by its order's
// number and its position, created by the schema layer, then persisted,
// loaded by its whole id, updated and erased on an in-memory SQLite
// database. The README's section "Mapping a class" shows this program.
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <tuple>

#include <vesk/exceptions.hpp>
#include <vesk/mapping-schema.hpp>
#include <vesk/mapping.hpp>
#include <vesk/schema-catalog.hpp>
#include <vesk/session.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/mapping.hpp>
#include <vesk/sqlite/schema-version.hpp>

namespace shop
{
  namespace m = vesk::mapping;

  struct line
  {
    std::int64_t order_no = 0;
    int position = 0;
    std::string item;
    int quantity = 0;
  };

  constexpr auto
  vesk_mapping (const line*)
  {
    return m::table<line> ("line",
      m::id (&line::order_no, "order_no", &line::position, "position"),
      m::column (&line::item, "item"),
      m::column (&line::quantity, "quantity"));
  }

  struct shop_schema
  {
    static constexpr const char* name = "shop";
    typedef m::classes<line> classes;
    static constexpr std::size_t base = 1, current = 1;
  };

  const m::schema_entries<shop_schema, vesk::sqlite::mapping_traits> entries;
}

namespace
{
  namespace m = vesk::mapping;
  using shop::line;

  int
  run ()
  {
    vesk::sqlite::database db (":memory:");
    vesk::transaction t (db.begin ());
    // CREATE TABLE "line" (
    //   "order_no" INTEGER NOT NULL,
    //   "position" INTEGER NOT NULL,
    //   "item" TEXT NOT NULL,
    //   "quantity" INTEGER NOT NULL,
    //   PRIMARY KEY ("order_no", "position"))
    vesk::schema_catalog::create_schema (db, "shop", false);

    line pen {7, 1, "pen", 2}, ink {7, 2, "ink", 1};
    m::persist (db, pen);
    m::persist (db, ink);

    typedef m::id_type<line> line_id; // std::tuple<std::int64_t, int>
    std::shared_ptr<line> l (m::load<line> (db, line_id (7, 2)));
    l->quantity = 3;
    m::update (db, *l); // UPDATE "line" SET "item"=?, "quantity"=?
                        // WHERE "order_no"=? AND "position"=?

    m::erase<line> (db, std::make_tuple (7, 1));
    try
    {
      m::load<line> (db, line_id (7, 1));
    }
    catch (const vesk::object_not_persistent& x)
    {
      std::cout << x.what () << '\n'; // (table "line", id (7, 1))
    }
    t.commit ();

    vesk::transaction u (db.begin ());
    std::size_t n (m::count<line> (db, m::q<&line::order_no> == 7));
    std::cout << n << " line left: " << l->item << " x" << l->quantity
              << '\n';
    u.commit ();
    return n == 1 ? 0 : 1;
  }
}

int
main ()
{
  return run ();
}
