// Composite ids on the mapping layer: an order line keyed by its order's
// number and its position, with a container, and a parcel whose relation
// points to a line, created by the schema layer, then persisted, loaded by
// their ids, updated and erased on an in-memory SQLite database. The
// README's section "Mapping a class" shows this program.
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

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
    std::vector<std::string> notes;
  };

  constexpr auto
  vesk_mapping (const line*)
  {
    return m::table<line> ("line",
      m::id (&line::order_no, "order_no", &line::position, "position"),
      m::column (&line::item, "item"),
      m::column (&line::quantity, "quantity"),
      m::container (&line::notes, "line_notes"));
  }

  struct parcel
  {
    std::int64_t id = 0;
    std::shared_ptr<shop::line> content;
  };

  constexpr auto
  vesk_mapping (const parcel*)
  {
    return m::table<parcel> ("parcel",
      m::id (&parcel::id, "id"),
      m::to_one (&parcel::content, "content_order", "content_position"));
  }

  struct shop_schema
  {
    static constexpr const char* name = "shop";
    typedef m::classes<line, parcel> classes;
    static constexpr std::size_t base = 1, current = 1;
  };

  const m::schema_entries<shop_schema, vesk::sqlite::mapping_traits> entries;
}

namespace
{
  namespace m = vesk::mapping;
  using shop::line;
  using shop::parcel;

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
    // CREATE TABLE "line_notes" (
    //   "object_id_order_no" INTEGER NOT NULL,
    //   "object_id_position" INTEGER NOT NULL,
    //   "index" INTEGER NOT NULL,
    //   "value" TEXT NOT NULL,
    //   PRIMARY KEY ("object_id_order_no", "object_id_position", "index"),
    //   ...)
    // CREATE TABLE "parcel" (
    //   "id" INTEGER NOT NULL PRIMARY KEY,
    //   "content_order" INTEGER NULL,
    //   "content_position" INTEGER NULL,
    //   CONSTRAINT "content_order_fk"
    //     FOREIGN KEY ("content_order", "content_position")
    //     REFERENCES "line" ("order_no", "position")
    //     DEFERRABLE INITIALLY DEFERRED)
    vesk::schema_catalog::create_schema (db, "shop", false);

    line pen {7, 1, "pen", 2, {}}, ink {7, 2, "ink", 1, {"blue"}};
    m::persist (db, pen);
    m::persist (db, ink);

    // The relation's columns hold the line's id: 7, 2.
    parcel p;
    p.content = std::make_shared<line> (ink);
    m::persist (db, p);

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
    std::shared_ptr<parcel> q (m::load<parcel> (db, p.id));
    std::cout << n << " line left: " << q->content->item << " x"
              << q->content->quantity << ", " << q->content->notes.at (0)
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
