// The database schema of the bookshelf application and its history.
//
// Version 1 (release 1): tables author and book, a book's tags kept as a
// comma-separated keywords column. Version 2 adds book.description, the
// column of a book's details section. Version 3 moves the keywords into rows
// of the table book_tags, one per position. Version 4 adds the genres and the
// table book_genre linking them to books. The create and migrate functions
// that the mapping layer derives from the schema description are registered
// with vesk::schema_catalog under the default schema name for SQLite and for
// PostgreSQL; the data migrations of versions 2 and 3 are registered beside
// them, for both.
#ifndef BOOKSHELF_MODEL_SCHEMA_HPP
#define BOOKSHELF_MODEL_SCHEMA_HPP

#include <cstddef>

#include <vesk/forward.hpp>
#include <vesk/mapping-schema.hpp>

#include "model.hpp"

namespace bookshelf
{
  // The schema's history in the terms of the current declarations: release
  // 1's tables are the base, and each later version lists what it changed.
  struct schema_description
  {
    static constexpr const char* name = "";
    typedef m::classes<author, book, genre> classes; // created in this order
    static constexpr std::size_t base = 1, current = 4;

    static void
    migrate (m::step& s);
  };

  // One line on what migrating to version v changes.
  const char*
  schema_change (std::size_t v);

  // Creates, in an empty database and in the current transaction, the
  // schema and data that release v of the application left: release 1's
  // own tables and rows, then the migrations up to v.
  void
  create_release_schema (vesk::database& db, std::size_t v);
}

#endif // BOOKSHELF_MODEL_SCHEMA_HPP
