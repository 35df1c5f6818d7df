// Optimistic concurrency on the mapping layer: two connections to one
// SQLite database file write one page in turn, and the version stops the
// writer whose copy is stale. The README's section "Mapping a class" shows
// this program.
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>

#include <vesk/exceptions.hpp>
#include <vesk/mapping.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/mapping.hpp>

namespace wiki
{
  namespace m = vesk::mapping;

  struct page
  {
    std::int64_t id = 0;
    std::string text;
    std::uint32_t version = 0; // 1 after persist, + 1 per update
  };

  constexpr auto
  vesk_mapping (const page*)
  {
    return m::table<page> ("page",
      m::id (&page::id, "id"),
      m::column (&page::text, "text"),
      m::version (&page::version, "version"));
  }
}

namespace
{
  namespace m = vesk::mapping;
  using wiki::page;

  int
  run (const std::string& path)
  {
    vesk::sqlite::database db (path), theirs_db (path);
    page mine;
    {
      vesk::transaction t (db.begin ());
      db.execute ("CREATE TABLE \"page\" (\n"
                  "  \"id\" INTEGER NOT NULL PRIMARY KEY,\n"
                  "  \"text\" TEXT NOT NULL,\n"
                  "  \"version\" INTEGER NOT NULL DEFAULT 1)");
      mine.text = "Draft";
      m::persist (db, mine);
      t.commit ();
    }

    // The other connection writes the page first.
    {
      vesk::transaction t (theirs_db.begin ());
      std::shared_ptr<page> theirs (m::load<page> (theirs_db, mine.id));
      theirs->text = "Their edit";
      m::update (theirs_db, *theirs); // the row and theirs at version 2
      t.commit ();
    }

    vesk::transaction t (db.begin ());
    mine.text = "My edit";
    try
    {
      m::update (db, mine); // UPDATE "page" SET "text"=?,
                            // "version"="version"+1
                            // WHERE "id"=? AND "version"=?
    }
    catch (const vesk::object_changed& x)
    {
      std::cout << x.what () << '\n'; // (table "page", id 1)
      m::reload (db, mine);           // their text, version 2
      mine.text += ", then mine";
      m::update (db, mine);           // version 3
    }
    t.commit ();

    std::cout << mine.text << " at version " << mine.version << '\n';
    return mine.version == 3 ? 0 : 1;
  }
}

int
main ()
{
  // A name of this run's own: other runs may share the directory.
  std::string name ("vesk-versions-" +
                    std::to_string (std::random_device () ()) + ".db");
  std::string path (
    (std::filesystem::temp_directory_path () / name).string ());
  std::filesystem::remove (path);
  int r (run (path));
  std::filesystem::remove (path);
  return r;
}
