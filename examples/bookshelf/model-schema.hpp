// The database schema of the bookshelf application and its history.
//
// Version 1 (release 1): tables author and book, a book's tags kept as a
// comma-separated keywords column. Version 2 adds book.description, the
// column of a book's details section. Version 3 moves the keywords into rows
// of the table book_tags, one per position. The create and migrate functions
// are registered with vesk::schema_catalog under the default schema name for
// SQLite; the data migrations of versions 2 and 3 are registered beside them.
#ifndef BOOKSHELF_MODEL_SCHEMA_HPP
#define BOOKSHELF_MODEL_SCHEMA_HPP

#include <cstddef>

#include <vesk/forward.hpp>

namespace bookshelf
{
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
