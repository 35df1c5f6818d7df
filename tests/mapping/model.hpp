// The test model of the mapping layer: the bookshelf's two classes, an author
// and a book that refers to it, with the description as a plain column, a
// class whose id the application assigns, and a volume with what the
// bookshelf's book has beside its row: sections and containers.
#ifndef VESK_TESTS_MAPPING_MODEL_HPP
#define VESK_TESTS_MAPPING_MODEL_HPP

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vesk/mapping.hpp>
#include <vesk/section.hpp>

namespace shelf
{
  namespace m = vesk::mapping;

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
    std::shared_ptr<shelf::author> author;
    int year = 0;
    int loans = 0;
    std::string description;
  };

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
    return m::table<book> ("book",
      m::id (&book::id, "id"),
      m::column (&book::title, "title"),
      m::to_one (&book::author, "author"),
      m::column (&book::year, "year"),
      m::column (&book::loans, "loans"),
      m::column (&book::description, "description").default_value ("''"));
  }

  // A relation to the own class: a cycle of mentors ends only in a session.
  struct person
  {
    std::int64_t id = 0;
    std::string name;
    std::shared_ptr<person> mentor;
  };

  constexpr auto
  vesk_mapping (const person*)
  {
    return m::table<person> ("person",
      m::id (&person::id, "id"),
      m::column (&person::name, "name"),
      m::to_one (&person::mentor, "mentor"));
  }

  // The id is the application's; the note may be NULL; the shelf is
  // compared by its own rule (case does not count) and the stamp written
  // every time.
  inline bool
  same_shelf (const std::string& x, const std::string& y)
  {
    if (x.size () != y.size ())
      return false;
    for (std::size_t i (0); i != x.size (); ++i)
      if (std::tolower (static_cast<unsigned char> (x[i])) !=
          std::tolower (static_cast<unsigned char> (y[i])))
        return false;
    return true;
  }

  struct shelf_label
  {
    std::string code;
    std::optional<std::string> note;
    std::string shelf;
    long long stamp = 0;
  };

  constexpr auto
  vesk_mapping (const shelf_label*)
  {
    return m::table<shelf_label> ("label",
      m::id (&shelf_label::code, "code").assigned (),
      m::column (&shelf_label::note, "note"),
      m::column (&shelf_label::shelf, "shelf").compared_by (&same_shelf),
      m::column (&shelf_label::stamp, "stamp").always_written ());
  }

  // Two sections, a change-tracking container and a plain one whose side
  // table's columns are named by the declaration.
  struct volume
  {
    std::int64_t id = 0;
    std::string title;
    int loans = 0;

    vesk::section details;
    std::string description; // in details

    vesk::section notes;
    std::string summary;      // in notes
    std::optional<int> pages; // in notes

    m::vector<std::string> tags;
    std::vector<int> ratings;
  };

  constexpr auto
  vesk_mapping (const volume*)
  {
    return m::table<volume> ("volume",
      m::id (&volume::id, "id"),
      m::column (&volume::title, "title"),
      m::section (&volume::details,
        m::column (&volume::description, "description")
          .default_value ("''")),
      m::column (&volume::loans, "loans"),
      m::section (&volume::notes,
        m::column (&volume::summary, "summary"),
        m::column (&volume::pages, "pages")),
      m::container (&volume::tags, "volume_tags"),
      m::container (&volume::ratings, "volume_ratings")
        .columns ("volume", "position", "stars"));
  }

  // Two relations to one table, each aliased by its column: the critic
  // loaded with the review (through the query's JOIN), the subject on
  // demand.
  struct review
  {
    std::int64_t id = 0;
    std::string text;
    std::shared_ptr<author> critic;
    m::lazy_ptr<author> subject;
  };

  constexpr auto
  vesk_mapping (const review*)
  {
    return m::table<review> ("review",
      m::id (&review::id, "id"),
      m::column (&review::text, "text"),
      m::to_one (&review::critic, "critic").joined (),
      m::to_one (&review::subject, "subject"));
  }

  // A version checked by every update and erase, and a section whose
  // update writes the version too. Its table is made by the schema layer.
  struct edition
  {
    std::int64_t id = 0;
    std::string title;
    std::uint32_t rev = 0;
    int copies = 0;

    vesk::section extra;
    std::string blurb; // in extra
  };

  constexpr auto
  vesk_mapping (const edition*)
  {
    return m::table<edition> ("edition",
      m::id (&edition::id, "id"),
      m::column (&edition::title, "title"),
      m::version (&edition::rev, "rev"),
      m::column (&edition::copies, "copies"),
      m::section (&edition::extra,
        m::column (&edition::blurb, "blurb")));
  }
}

#endif // VESK_TESTS_MAPPING_MODEL_HPP
