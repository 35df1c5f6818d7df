// The persistent classes of the bookshelf application and their mapping.
//
// These are plain classes; the vesk_mapping declarations beside them are
// all that makes them persistent. A book keeps its long description in a
// separately loaded section and its tags in a change-tracking vector, one
// row per position in the table book_tags:
//
//   book b;
//   b.title = "Nineteen Eighty-Four";
//   b.tags.push_back ("dystopia");
//   m::persist (db, b);
//
// Objects are used by one thread at a time.
#ifndef BOOKSHELF_MODEL_HPP
#define BOOKSHELF_MODEL_HPP

#include <cstdint>
#include <memory>
#include <string>

#include <vesk/mapping-vector.hpp>
#include <vesk/mapping.hpp>
#include <vesk/section.hpp>

#include <vesk/sqlite/mapping.hpp>

namespace bookshelf
{
  namespace m = vesk::mapping;

  struct book;
  struct genre;

  struct author
  {
    std::int64_t id = 0;
    std::string name;
    int born = 0; // year of birth

    // Nothing stored: the books whose author this is, by year, read at
    // the first load ().
    m::lazy_many<book> books;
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
    m::vector<std::string> tags;

    // Read from the links that the genres write, at the first load ().
    m::lazy_many<bookshelf::genre> genres;
  };

  struct genre
  {
    std::int64_t id = 0;
    std::string name;

    // A row of book_genre per book, written as a set of ids.
    m::lazy_many<book> books;
  };

  constexpr auto
  vesk_mapping (const author*)
  {
    return m::table<author> ("author",
      m::id (&author::id, "id"),
      m::column (&author::name, "name"),
      m::column (&author::born, "born"),
      m::to_many (&author::books, &book::author).order_by (&book::year));
  }

  constexpr auto
  vesk_mapping (const book*)
  {
    return m::table<book> ("book",
      m::id (&book::id, "id"),
      m::column (&book::title, "title"),
      m::to_one (&book::author, "author"),
      m::column (&book::year, "year"),
      m::column (&book::loans, "loans"),
      m::section (&book::details,
        m::column (&book::description, "description").default_value ("''")),
      m::container (&book::tags, "book_tags"),
      m::many_to_many (&book::genres, "book_genre")
        .columns ("book", "genre").read_only ());
  }

  constexpr auto
  vesk_mapping (const genre*)
  {
    return m::table<genre> ("genre",
      m::id (&genre::id, "id"),
      m::column (&genre::name, "name"),
      m::many_to_many (&genre::books, "book_genre")
        .columns ("genre", "book"));
  }
}

#endif // BOOKSHELF_MODEL_HPP
