// The SQLite adapter of the mapping layer's behaviour suite
// (tests/mapping/backend.hpp): every test on a database in memory and on one
// in a file.
#include <memory>
#include <string>
#include <vector>

#include <vesk/database.hpp>

#include <vesk/sqlite/database.hpp>

#include "mapping/backend.hpp"

namespace vesk_mapping_test
{
  namespace
  {
    // Keeps no state: what a variant means is carried by its options, and open and open_again both
    // decide by comparing where with storage::file.
    class sqlite_mapping_backend: public backend
    {
    public:
      std::vector<options>
      variants () const override
      {
        // The memory variant leaves where at its default and relies on that not being
        // storage::file.
        options memory, file;
        memory.name = "memory";
        file.where = options::storage::file;
        file.name = "file";
        return {memory, file};
      }

      std::unique_ptr<vesk::database>
      open (const std::string& dir, const options& o) override
      {
        // A ":memory:" database belongs to the connection that opened it and vanishes with it, so
        // dir is not used for that variant.
        return std::unique_ptr<vesk::database> (new vesk::sqlite::database (
          o.where == options::storage::file ? dir + "/mapping.db"
                                            : ":memory:"));
      }

      std::unique_ptr<vesk::database>
      open_again (const vesk::database&, const std::string& dir,
                  const options& o) override
      {
        // Opening ":memory:" a second time would give another, empty database, so a null pointer
        // tells the suite that this variant cannot be reopened.
        if (o.where != options::storage::file)
          return nullptr;
        return open (dir, o);
      }

      void
      create_tables (vesk::database& db) override
      {
        db.execute ("CREATE TABLE \"author\" (\n"
                    "  \"id\" INTEGER NOT NULL PRIMARY KEY,\n"
                    "  \"name\" TEXT NOT NULL,\n"
                    "  \"born\" INTEGER NOT NULL)");
        // The deferred reference is checked at commit, not at each statement, so within one
        // transaction a book may be stored before its author.
        db.execute ("CREATE TABLE \"book\" (\n"
                    "  \"id\" INTEGER NOT NULL PRIMARY KEY,\n"
                    "  \"title\" TEXT NOT NULL,\n"
                    "  \"author\" INTEGER NULL REFERENCES \"author\" (\"id\")\n"
                    "    DEFERRABLE INITIALLY DEFERRED,\n"
                    "  \"year\" INTEGER NOT NULL,\n"
                    "  \"loans\" INTEGER NOT NULL,\n"
                    "  \"description\" TEXT NOT NULL DEFAULT '')");
        // NOT NULL is needed beside PRIMARY KEY here: SQLite accepts NULL in a primary key that is
        // not an INTEGER PRIMARY KEY.
        db.execute ("CREATE TABLE \"label\" (\n"
                    "  \"code\" TEXT NOT NULL PRIMARY KEY,\n"
                    "  \"note\" TEXT NULL,\n"
                    "  \"shelf\" TEXT NOT NULL,\n"
                    "  \"stamp\" INTEGER NOT NULL)");
        // The table refers to itself. Deferral lets two people who mentor each other be inserted
        // in one transaction, in either order.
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
        // The key pairs the owner with the position, so equal values may repeat within one volume
        // but a position may not. No foreign key ties the rows to "volume", so the table itself
        // does not stop rows without an owner.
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
        // Two separate references to the same table, each of which may be NULL, so a query that
        // needs both authors has to join "author" twice under different aliases.
        db.execute ("CREATE TABLE \"review\" (\n"
                    "  \"id\" INTEGER NOT NULL PRIMARY KEY,\n"
                    "  \"text\" TEXT NOT NULL,\n"
                    "  \"critic\" INTEGER NULL REFERENCES \"author\" (\"id\")\n"
                    "    DEFERRABLE INITIALLY DEFERRED,\n"
                    "  \"subject\" INTEGER NULL REFERENCES \"author\""
                    " (\"id\")\n"
                    "    DEFERRABLE INITIALLY DEFERRED)");
      }

      std::string
      expect (const std::string& sqlite_text) const override
      {
        // The suite's expected texts are already in SQLite's form, so nothing has to be
        // translated.
        return sqlite_text;
      }
    };
  }

  backend&
  current_backend ()
  {
    static sqlite_mapping_backend b;
    return b;
  }
}
