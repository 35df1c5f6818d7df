// The SQLite adapter of the mapping layer's behaviour tests (see
// ../backend.hpp).
#ifndef VESK_TESTS_MAPPING_SQLITE_BACKEND_HPP
#define VESK_TESTS_MAPPING_SQLITE_BACKEND_HPP

#include <memory>
#include <string>

#include <vesk/database.hpp>

#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/mapping.hpp>

namespace vesk_mapping_test
{
  // Supplies what the mapping tests need from SQLite: the database type, whether it can run, a way
  // to open it, the tables and the expected statement text. A caller opens a database first and
  // then runs create_tables on it once, because plain CREATE TABLE statements fail on tables that
  // already exist. Nothing is kept between calls, and the caller owns each database that open
  // returns.
  typedef vesk::sqlite::database database_type;

  inline std::string
  unavailable ()
  {
    // An empty string means there is no reason to skip or fail.
    return std::string ();
  }

  inline std::unique_ptr<database_type>
  open (const std::string& dir, bool file)
  {
    // An in-memory database ignores dir and vanishes with its connection; only the file variant
    // leaves something that can be opened again.
    return std::unique_ptr<database_type> (
      new database_type (file ? dir + "/mapping.db" : ":memory:"));
  }

  inline void
  create_tables (vesk::database& db)
  {
    db.execute ("CREATE TABLE \"author\" (\n"
                "  \"id\" INTEGER NOT NULL PRIMARY KEY,\n"
                "  \"name\" TEXT NOT NULL,\n"
                "  \"born\" INTEGER NOT NULL)");
    // The deferred reference lets a book be inserted before its author in the same transaction, as
    // enforced foreign keys are then checked at commit.
    db.execute ("CREATE TABLE \"book\" (\n"
                "  \"id\" INTEGER NOT NULL PRIMARY KEY,\n"
                "  \"title\" TEXT NOT NULL,\n"
                "  \"author\" INTEGER NULL REFERENCES \"author\" (\"id\")\n"
                "    DEFERRABLE INITIALLY DEFERRED,\n"
                "  \"year\" INTEGER NOT NULL,\n"
                "  \"loans\" INTEGER NOT NULL,\n"
                "  \"description\" TEXT NOT NULL DEFAULT '')");
    // NOT NULL matters on this key: SQLite accepts NULL in a primary key that is not an INTEGER
    // one.
    db.execute ("CREATE TABLE \"label\" (\n"
                "  \"code\" TEXT NOT NULL PRIMARY KEY,\n"
                "  \"note\" TEXT NULL,\n"
                "  \"shelf\" TEXT NOT NULL,\n"
                "  \"stamp\" INTEGER NOT NULL)");
    db.execute ("CREATE TABLE \"person\" (\n"
                "  \"id\" INTEGER NOT NULL PRIMARY KEY,\n"
                "  \"name\" TEXT NOT NULL,\n"
                "  \"mentor\" INTEGER NULL REFERENCES \"person\" (\"id\")\n"
                "    DEFERRABLE INITIALLY DEFERRED)");
    db.execute ("CREATE TABLE \"volume\" (\n"
                "  \"id\" INTEGER NOT NULL PRIMARY KEY,\n"
                "  \"title\" TEXT NOT NULL,\n"
                "  \"description\" TEXT NOT NULL DEFAULT '',\n"
                "  \"loans\" INTEGER NOT NULL,\n"
                "  \"summary\" TEXT NOT NULL,\n"
                "  \"pages\" INTEGER NULL)");
    // The composite key allows one value per object and index. There is no reference to "volume",
    // so the database does not remove these rows along with their volume.
    db.execute ("CREATE TABLE \"volume_tags\" (\n"
                "  \"object_id\" INTEGER NOT NULL,\n"
                "  \"index\" INTEGER NOT NULL,\n"
                "  \"value\" TEXT NOT NULL,\n"
                "  PRIMARY KEY (\"object_id\", \"index\"))");
    db.execute ("CREATE TABLE \"volume_ratings\" (\n"
                "  \"volume\" INTEGER NOT NULL,\n"
                "  \"position\" INTEGER NOT NULL,\n"
                "  \"stars\" INTEGER NOT NULL,\n"
                "  PRIMARY KEY (\"volume\", \"position\"))");
    db.execute ("CREATE TABLE \"review\" (\n"
                "  \"id\" INTEGER NOT NULL PRIMARY KEY,\n"
                "  \"text\" TEXT NOT NULL,\n"
                "  \"critic\" INTEGER NULL REFERENCES \"author\" (\"id\")\n"
                "    DEFERRABLE INITIALLY DEFERRED,\n"
                "  \"subject\" INTEGER NULL REFERENCES \"author\" (\"id\")\n"
                "    DEFERRABLE INITIALLY DEFERRED)");
  }

  inline std::string
  expect (const std::string& sqlite_text)
  {
    // Expected statements are already written in SQLite's form, so they pass through unchanged.
    return sqlite_text;
  }
}

#endif // VESK_TESTS_MAPPING_SQLITE_BACKEND_HPP
