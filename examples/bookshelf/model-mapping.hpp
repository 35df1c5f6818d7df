// The mapping of the persistent classes onto SQLite, written the way the
// statement generator emits it: per class the statement texts (one element
// per line, for the statement processors), the image that carries one row
// and the bind array over it, and the operations that the application calls.
//
//   vesk::transaction t (db.begin ());
//   std::shared_ptr<book> b (load_book (db, 1));
//   b->loans++;
//   update (db, *b);    // in a session: only the loans column is written
//   t.commit ();
//
// Every operation runs in the calling thread's current transaction. Loads
// go through the current session when there is one: an object loaded twice
// in a session is the same instance, and the session keeps the state it was
// loaded with so that an update writes only the columns that differ.
#ifndef BOOKSHELF_MODEL_MAPPING_HPP
#define BOOKSHELF_MODEL_MAPPING_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <vesk/database.hpp>
#include <vesk/query.hpp>
#include <vesk/section.hpp>

#include <vesk/sqlite/query.hpp>

#include "model.hpp"

namespace bookshelf
{
  // Objects.

  // Inserts the object (a book with its tags). An object whose id is 0 gets
  // the id that the database assigns. Throws vesk::object_already_persistent
  // when a row with its id exists.
  void
  persist (vesk::database& db, author& a);

  void
  persist (vesk::database& db, book& b);

  // Inserts the books one by one, going on past the ones that fail, and
  // throws vesk::multiple_exceptions naming every failed position when some
  // did.
  void
  persist (vesk::database& db, const std::vector<std::shared_ptr<book>>& bs);

  // The object with that id; vesk::object_not_persistent when there is
  // none. A book comes with its author (from the session when one is in
  // effect) and its tags, but without its details section.
  std::shared_ptr<author>
  load_author (vesk::database& db, std::int64_t id);

  std::shared_ptr<book>
  load_book (vesk::database& db, std::int64_t id);

  // As load_book, bypassing the session: null when there is no such book.
  std::shared_ptr<book>
  find_book (vesk::database& db, std::int64_t id);

  // Writes the changed columns of the book (all of them outside a session),
  // its details section when that is loaded and changed, and the changed
  // positions of its tags. vesk::object_not_persistent when the row is
  // gone.
  void
  update (vesk::database& db, const book& b);

  // Loads the book's details section. s must be b.details
  // (vesk::section_not_in_object otherwise).
  void
  load (vesk::database& db, book& b, const vesk::section& s);

  // Writes the book's details section alone. It must be loaded
  // (vesk::section_not_loaded).
  void
  update (vesk::database& db, const book& b, const vesk::section& s);

  std::size_t
  count_authors (vesk::database& db);

  std::size_t
  count_books (vesk::database& db);

  // Queries.

  // The columns that conditions on books refer to. A condition on the
  // author's columns makes the query join the author table; without one
  // the join is left out.
  //
  //   std::string who ("Italo Calvino");
  //   query_books (db, book_query::author_name == vesk::sqlite::ref (who));
  struct book_query
  {
    static constexpr vesk::query_column<long long> id {"book", "id"};
    static constexpr vesk::query_column<std::string> title {"book", "title"};
    static constexpr vesk::query_column<int> year {"book", "year"};
    static constexpr vesk::query_column<int> loans {"book", "loans"};
    static constexpr vesk::query_column<std::string> author_name {"author",
                                                                  "name"};
  };

  // The books that satisfy q, ordered by id.
  std::vector<std::shared_ptr<book>>
  query_books (vesk::database& db, const vesk::query_base& q);
}

#endif // BOOKSHELF_MODEL_MAPPING_HPP
