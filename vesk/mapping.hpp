// Mapped classes: a persistent class declared in a few lines, and the
// operations that store, load, update, erase and query its objects.
//
//   namespace shelf
//   {
//     namespace m = vesk::mapping;
//
//     constexpr auto
//     vesk_mapping (const author*)
//     {
//       return m::table<author> ("author",
//         m::id (&author::id, "id"),
//         m::column (&author::name, "name"),
//         m::column (&author::born, "born"));
//     }
//   }
//
//   vesk::transaction t (db.begin ());     // db: a backend's database
//   m::persist (db, a);                     // a.id assigned by the database
//   std::shared_ptr<author> x (m::load<author> (db, a.id));
//   t.commit ();
//
// The declaration is a constexpr function found by argument-dependent lookup
// in the class's namespace (declare it a friend of the class to map private
// members). From it the layer builds, at compile time and per backend, the
// statement texts in the generated layout that the core's statement
// processors rewrite (one element per line): one insert, one find, one
// update text per class serve the full and the partial forms, because the
// processors drop the columns whose bind entries are absent and the JOINs
// that nothing uses.
//
// Every operation runs in the calling thread's current transaction
// (vesk::not_in_transaction otherwise) and uses the thread's current
// vesk::session when there is one: an object loaded twice in a session is
// one instance, and an update in a session writes only the columns whose
// values differ from the ones stored at load or at the last write. The
// statements a class needs are prepared once per connection and kept in the
// connection's prepared-query cache, keyed by class, kind and the pattern of
// present columns.
//
// Beside its row an object may have sections (m::section: columns loaded
// and updated apart, flagged by a vesk::section member), containers
// (m::container: one row per element in a side table; a
// vesk::mapping::vector is written back position by position) and
// relations loaded lazily (lazy_ptr) or read from a query's row through
// its JOIN (m::to_one (...).joined ()). Relations to many objects
// (relations.hpp) are the inverse of another class's to-one relation
// (m::to_many) or go through a link table (m::many_to_many), read for a
// query's owners together.
//
// A query takes an order and a page after its condition (order.hpp:
// m::order_by, m::limit, m::offset, m::keyset); an object is written
// whether or not its row exists by m::upsert and m::try_persist
// (upsert.hpp); rows change by condition through m::update_query and
// m::erase_query (bulk.hpp).
//
// A class hierarchy (m::hierarchy<payment, card_payment, transfer>,
// hierarchy.hpp) keeps each class's own columns in a table of its own,
// joined by id to its base's: a load or a query of a class returns objects
// of their most derived classes.
//
// A class with an m::version member is written under optimistic
// concurrency: every update and erase of an object matches its version,
// vesk::object_changed when another writer changed the row. The layer's
// failures for an object name its table and id (errors.hpp).
//
// Beside the objects, m::select reads chosen columns and aggregates into
// tuples or plain structs (select.hpp), m::view maps a read-only class to
// a SELECT or a database view (view.hpp), and m::query<T> (db, "SELECT
// ...", parameters...) reads a native query's rows by position
// (native.hpp).
//
// The layer is header-only and depends on the core's public headers alone;
// a backend supplies its traits in one header of its own
// (<vesk/sqlite/mapping.hpp>), binding its database type to them through
// traits_of. Misuse is reported by one compiler error whose text begins with
// "vesk::mapping:".
#ifndef VESK_MAPPING_HPP
#define VESK_MAPPING_HPP

#include <vesk/mapping/bulk.hpp>
#include <vesk/mapping/declaration.hpp>
#include <vesk/mapping/description.hpp>
#include <vesk/mapping/errors.hpp>
#include <vesk/mapping/hierarchy.hpp>
#include <vesk/mapping/native.hpp>
#include <vesk/mapping/operations.hpp>
#include <vesk/mapping/order.hpp>
#include <vesk/mapping/query-columns.hpp>
#include <vesk/mapping/relations.hpp>
#include <vesk/mapping/select.hpp>
#include <vesk/mapping/stream.hpp>
#include <vesk/mapping/texts.hpp>
#include <vesk/mapping/traits.hpp>
#include <vesk/mapping/upsert.hpp>
#include <vesk/mapping/vector.hpp>
#include <vesk/mapping/view.hpp>
#include <vesk/mapping/write-behind.hpp>

#endif // VESK_MAPPING_HPP
