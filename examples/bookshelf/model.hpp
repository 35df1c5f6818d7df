// The persistent classes of the bookshelf application.
//
// These are plain classes: what makes them persistent is the mapping code in
// model-mapping.hpp, written the way the statement generator emits it for
// SQLite. A book keeps its long description in a separately loaded section
// and its tags in a change-tracking vector:
//
//   book b;
//   b.title = "Nineteen Eighty-Four";
//   b.tags.push_back ("dystopia");
//
// Objects are used by one thread at a time.
#ifndef BOOKSHELF_MODEL_HPP
#define BOOKSHELF_MODEL_HPP

#include <cstdint>
#include <memory>
#include <string>

#include <vesk/section.hpp>

#include "tracked-vector.hpp"

namespace bookshelf
{
  struct author
  {
    std::int64_t id = 0;
    std::string name;
    int born = 0; // year of birth
  };

  struct book
  {
    std::int64_t id = 0;
    std::string title;
    std::shared_ptr<bookshelf::author> author;
    int year = 0;      // of first publication
    int loans = 0;     // times the book was lent out

    // Loaded and updated on its own: the text is long and rarely needed.
    vesk::section details;
    std::string description; // in details

    // Written back position by position.
    tracked_vector<std::string> tags;
  };
}

#endif // BOOKSHELF_MODEL_HPP
