/*
 * Builds the sample shelf in memory and stores nothing itself; its callers persist the objects.
 * The first list makes the authors with fixed ids, and the six books take their authors from that
 * list by position, so books of one author share one instance. The bulk list instead loads its
 * authors from the database, choosing the mapping traits by the database's id, and mixes unused
 * ids with ids that the shelf already has.
 */
#include "seed-data.hpp"

#include <vesk/pgsql/mapping.hpp>
#include <vesk/sqlite/mapping.hpp>

#include "model.hpp"

namespace bookshelf
{
  namespace
  {
    std::shared_ptr<author>
    make_author (std::int64_t id, const char* name, int born)
    {
      std::shared_ptr<author> a (std::make_shared<author> ());
      a->id = id;
      a->name = name;
      a->born = born;
      return a;
    }

    std::shared_ptr<book>
    make_book (std::int64_t id, const char* title,
               std::shared_ptr<author> by, int year, const char* description,
               std::initializer_list<const char*> tags)
    {
      std::shared_ptr<book> b (std::make_shared<book> ());
      b->id = id;
      b->title = title;
      b->author = std::move (by);
      b->year = year;
      b->description = description;
      for (const char* t: tags)
        b->tags.push_back (t);
      return b;
    }
  }

  std::vector<std::shared_ptr<author>>
  seed_authors ()
  {
    return {make_author (1, "George Orwell", 1903),
            make_author (2, "Ursula K. Le Guin", 1929),
            make_author (3, "Italo Calvino", 1923)};
  }

  std::vector<std::shared_ptr<book>>
  seed_books (const std::vector<std::shared_ptr<author>>& a)
  {
    // Needs at least three authors in the order of seed_authors: a[0] is Orwell, a[1] Le Guin,
    // a[2] Calvino. The positions are not checked. Each book has at least one tag, so every book
    // of release 1 gets a keywords text that version 3 can split.
    return {
      make_book (1, "Nineteen Eighty-Four", a[0], 1949,
                 "A clerk at the Ministry of Truth rewrites the past and "
                 "starts a diary.",
                 {"dystopia", "politics", "classic"}),
      make_book (2, "Animal Farm", a[0], 1945,
                 "The animals of Manor Farm take it over from the farmer.",
                 {"fable", "politics"}),
      make_book (3, "The Left Hand of Darkness", a[1], 1969,
                 "An envoy comes to a winter planet whose people have no "
                 "fixed sex.",
                 {"science fiction", "gender"}),
      make_book (4, "The Dispossessed", a[1], 1974,
                 "A physicist leaves his anarchist moon for the planet it "
                 "broke away from.",
                 {"science fiction", "utopia", "politics"}),
      make_book (5, "Invisible Cities", a[2], 1972,
                 "Marco Polo describes to Kublai Khan the cities of his "
                 "empire.",
                 {"fantasy", "cities"}),
      make_book (6, "If on a winter's night a traveller", a[2], 1979,
                 "A reader keeps starting a novel that keeps breaking off.",
                 {"metafiction"})};
  }

  std::string
  revised_description (const book& b)
  {
    // Reads the name through the author pointer, so b must have an author.
    return "Revised: " + b.title + " (" + std::to_string (b.year) + ") by " +
           b.author->name + ", on the shelf since the first run.";
  }

  namespace
  {
    template <class Traits>
    std::vector<std::shared_ptr<book>>
    bulk_books (vesk::database& db)
    {
      // The loads run in the caller's current transaction, and authors 1 to 3 must already be
      // stored.
      m::with<Traits> w (db);
      std::shared_ptr<author> orwell (w.template load<author> (1)),
        le_guin (w.template load<author> (2)),
        calvino (w.template load<author> (3));

      // The taken ids 1 and 3 stand at positions 1 and 3, each after a new book, so a persist that
      // stopped at its first failure would never reach book 8. Once 7 and 8 are stored too, all
      // four positions fail.
      return {
        make_book (7, "The Lathe of Heaven", le_guin, 1971,
                   "A man's dreams change the world when he wakes.",
                   {"science fiction"}),
        make_book (1, "Nineteen Eighty-Four", orwell, 1949, "", {}),
        make_book (8, "Cosmicomics", calvino, 1965,
                   "Qfwfq remembers the universe since before it began.",
                   {"fantasy", "science"}),
        make_book (3, "The Left Hand of Darkness", le_guin, 1969, "", {})};
    }
  }

  std::vector<std::shared_ptr<book>>
  bulk_books (vesk::database& db)
  {
    // The explicit template argument selects the template above; a plain call would find this
    // function again.
    return db.id () == vesk::id_sqlite
             ? bulk_books<vesk::sqlite::mapping_traits> (db)
             : bulk_books<vesk::pgsql::mapping_traits> (db);
  }
}
