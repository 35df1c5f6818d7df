// What a backend's adapter gives the mapping layer's behaviour tests
// (behaviour_test.cpp). Each backend supplies "mapping-backend.hpp" in a
// directory of its own on the test program's include path (sqlite/ for
// SQLite), defining in namespace vesk_mapping_test:
//
//   typedef ... database_type;   // the backend's database type, whose
//                                // mapping traits its mapping header binds
//
//   // Why the backend cannot run here (no server, say), or empty when it
//   // can: the tests skip then, or fail under CI=true.
//   std::string unavailable ();
//
//   // A new, empty database: in memory when file is false, else in a
//   // file under dir (a backend without either opens its own two
//   // variants).
//   std::unique_ptr<database_type> open (const std::string& dir, bool file);
//
//   // Creates the tables of model.hpp's classes in the current
//   // transaction: author (id auto-assigned, name, born), book (id
//   // auto-assigned, title, author -> author, year, loans, description
//   // default ''), label (code, note NULL, shelf, stamp), person (id
//   // auto-assigned, name, mentor -> person NULL), volume (id
//   // auto-assigned, title, description default '', loans, summary, pages
//   // NULL) with its side tables volume_tags (object_id, index, value
//   // text) and volume_ratings (volume, position, stars integer), each
//   // keyed by its first two columns, review (id auto-assigned, text,
//   // critic -> author NULL, subject -> author NULL); the references are
//   // checked at commit.
//   void create_tables (vesk::database& db);
//
// The statement texts the tests expect are those of the layer's generated
// texts after the core's processing, with the backend's quotes and
// markers; a backend whose texts differ (other markers) adapts them in
// expect ().
//
//   // The expected text as the backend prepares it, from the text in the
//   // SQLite dialect (double quotes, ? markers).
//   std::string expect (const std::string& sqlite_text);
#ifndef VESK_TESTS_MAPPING_BACKEND_HPP
#define VESK_TESTS_MAPPING_BACKEND_HPP

#include <string>
#include <vector>

#include <vesk/tracer.hpp>

namespace vesk_mapping_test
{
  // Keeps the text of every statement executed, transaction control aside,
  // and counts the preparations, since it was last cleared.
  class statement_log: public vesk::tracer
  {
  public:
    void
    prepare (vesk::connection&, const vesk::statement&) override
    {
      ++prepared_;
    }

    void
    execute (vesk::connection&, const char* text) override
    {
      std::string s (text);
      if (s.compare (0, 5, "BEGIN") != 0 && s != "COMMIT" && s != "ROLLBACK")
        texts_.push_back (std::move (s));
    }

    void
    deallocate (vesk::connection&, const vesk::statement&) override
    {
    }

    const std::vector<std::string>&
    texts () const {return texts_;}

    std::size_t
    prepared () const {return prepared_;}

    void
    clear ()
    {
      texts_.clear ();
      prepared_ = 0;
    }

  private:
    std::vector<std::string> texts_;
    std::size_t prepared_ = 0;
  };
}

#endif // VESK_TESTS_MAPPING_BACKEND_HPP
