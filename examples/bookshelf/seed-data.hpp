// The catalogue that the tour puts on the shelf.
#ifndef BOOKSHELF_SEED_DATA_HPP
#define BOOKSHELF_SEED_DATA_HPP

#include <memory>
#include <string>
#include <vector>

#include <vesk/forward.hpp>

#include "model.hpp"

namespace bookshelf
{
  // The authors with ids 1 to 3.
  std::vector<std::shared_ptr<author>>
  seed_authors ();

  // The books with ids 1 to 6, by the given seed authors, with their
  // descriptions and tags.
  std::vector<std::shared_ptr<book>>
  seed_books (const std::vector<std::shared_ptr<author>>& authors);

  // The description that the tour's revision gives b.
  std::string
  revised_description (const book& b);

  // The books of the tour's bulk persist: two new ones and two that have
  // the ids of books 1 and 3. Loads their authors from db, in the current
  // transaction.
  std::vector<std::shared_ptr<book>>
  bulk_books (vesk::database& db);
}

#endif // BOOKSHELF_SEED_DATA_HPP
