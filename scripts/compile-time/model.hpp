// The bookshelf's author and book declared for the mapping layer, for the
// compile-time measurements (scripts/mapping-compile-time.sh).
#ifndef VESK_COMPILE_TIME_MODEL_HPP
#define VESK_COMPILE_TIME_MODEL_HPP

#include <cstdint>
#include <memory>
#include <string>

#include <vesk/sqlite/mapping.hpp>

namespace bookshelf
{
  // Serves as the target of book::author, so it has to be declared before book.
  struct author
  {
    std::int64_t id = 0;
    std::string name;
    int born = 0;
  };

  struct book
  {
    std::int64_t id = 0;
    std::string title;
    // Null until set: a default-constructed book has no author, while its other members start as
    // zero or empty.
    std::shared_ptr<bookshelf::author> author;
    int year = 0;
    int loans = 0;
    std::string description;
  };

  namespace m = vesk::mapping;

  // The parameter is unnamed and never read; its type alone selects the overload, so each mapped
  // struct needs its own.
  constexpr auto
  vesk_mapping (const author*)
  {
    return m::table<author> ("author",
      m::id (&author::id, "id"),
      m::column (&author::name, "name"),
      m::column (&author::born, "born"));
  }

  constexpr auto
  vesk_mapping (const book*)
  {
    // The author goes through to_one instead of column because the member points to another mapped
    // struct.
    return m::table<book> ("book",
      m::id (&book::id, "id"),
      m::column (&book::title, "title"),
      m::to_one (&book::author, "author"),
      m::column (&book::year, "year"),
      m::column (&book::loans, "loans"),
      m::column (&book::description, "description"));
  }
}

#ifdef VESK_COMPILE_TIME_EXTERN
// An extern instantiation suppresses the implicit one, so a program built with
// VESK_COMPILE_TIME_EXTERN must also link the definitions from instantiate.cpp.
extern VESK_MAPPING_INSTANTIATE (bookshelf::author,
                                 vesk::sqlite::mapping_traits);
extern VESK_MAPPING_INSTANTIATE (bookshelf::book,
                                 vesk::sqlite::mapping_traits);
#endif

#endif // VESK_COMPILE_TIME_MODEL_HPP
