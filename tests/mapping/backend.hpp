// The interface that a backend's adapter implements for the mapping layer's
// behaviour suite (behaviour_test.cpp), as the conformance suite's adapters
// do (tests/conformance/backend.hpp). A backend builds the suite with
// vesk_add_mapping_suite (cmake/vesk-conformance.cmake), naming its database
// type and its traits header there: the layer's operations are templates on
// the database type, so the suite is compiled for it. Everything else that
// differs between backends goes through the adapter object that
// current_backend () returns (SQLite's is
// backends/sqlite/tests/sqlite-mapping-backend.cpp).
//
// The statement texts the tests expect are those of the layer's generated
// texts after the core's processing, in the SQLite dialect (double quotes,
// ? markers); a backend whose texts differ adapts them in expect ().
#ifndef VESK_TESTS_MAPPING_BACKEND_HPP
#define VESK_TESTS_MAPPING_BACKEND_HPP

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <vesk/database.hpp>
#include <vesk/tracer.hpp>

namespace vesk_mapping_test
{
  // How a test's database is opened. Each backend runs every test on the
  // variants it lists (backend::variants ()), those that make a difference
  // on it.
  struct options
  {
    // Where the database lives, for a backend that keeps databases in
    // files: in memory, or in a file under the test's directory.
    enum class storage
    {
      memory,
      file
    };

    // When a transaction sends its BEGIN, for a backend that can defer it:
    // at once, or with the transaction's first statement.
    enum class begin
    {
      immediate,
      deferred
    };

    storage where = storage::memory;
    begin when = begin::immediate;

    // The variant's name in the test names (letters, digits and _).
    std::string name = "default";
  };

  class backend
  {
  public:
    virtual ~backend () = default;

    // Why no test can run here (no server, say), or "" when they can. The
    // tests are then skipped with that reason, or failed when
    // unavailable_is_failure () (a CI run, which must not pass without the
    // server).
    virtual std::string
    unavailable () {return std::string ();}

    virtual bool
    unavailable_is_failure () const {return false;}

    // The variants every test runs on, at least one.
    virtual std::vector<options>
    variants () const = 0;

    // A new, empty database opened as o says, of the database type the
    // suite is built for; dir is a fresh directory of the test's, removed
    // after it.
    virtual std::unique_ptr<vesk::database>
    open (const std::string& dir, const options& o) = 0;

    // A second database on the data of first, which open (dir, o) made:
    // another connection to the same tables. Null when the variant has
    // none (SQLite in memory: each connection has a database of its own).
    virtual std::unique_ptr<vesk::database>
    open_again (const vesk::database& first, const std::string& dir,
                const options& o) = 0;

    // Creates the tables of model.hpp's classes in the current
    // transaction: author (id auto-assigned, name, born), book (id
    // auto-assigned, title, author -> author, year, loans, description
    // default ''), label (code, note NULL, shelf, stamp), person (id
    // auto-assigned, name, mentor -> person NULL), volume (id
    // auto-assigned, title, description default '', loans, summary, pages
    // NULL) with its side tables volume_tags (object_id, index, value
    // text) and volume_ratings (volume, position, stars integer), each
    // keyed by its first two columns, review (id auto-assigned, text,
    // critic -> author NULL, subject -> author NULL); the references are
    // checked at commit.
    virtual void
    create_tables (vesk::database& db) = 0;

    // The expected text as the backend prepares it, from the text in the
    // SQLite dialect.
    virtual std::string
    expect (const std::string& sqlite_text) const = 0;
  };

  // A fresh directory for a test's database files, removed with what it
  // holds when the object goes.
  class temp_dir
  {
  public:
    temp_dir ()
    {
      std::string t ((std::filesystem::temp_directory_path () /
                      "vesk-mapping-XXXXXX").string ());
      if (mkdtemp (&t[0]) == nullptr)
        throw std::runtime_error ("mkdtemp failed");
      path_ = t;
    }

    ~temp_dir ()
    {
      std::error_code e;
      std::filesystem::remove_all (path_, e);
    }

    const std::string&
    path () const {return path_;}

  private:
    std::string path_;
  };

  // The adapter's backend object, usable during static initialisation (the
  // suite lists its variants then).
  backend&
  current_backend ();

  // b.open (dir, o) as the backend's database type DB.
  template <class DB>
  std::unique_ptr<DB>
  open_as (backend& b, const std::string& dir, const options& o)
  {
    std::unique_ptr<vesk::database> db (b.open (dir, o));
    DB& r (dynamic_cast<DB&> (*db));
    db.release ();
    return std::unique_ptr<DB> (&r);
  }

  // The text of the exception of class E that f throws, or why there is
  // none.
  template <class E, class F>
  std::string
  thrown (F&& f)
  {
    try
    {
      f ();
    }
    catch (const E& e)
    {
      return e.what ();
    }
    catch (const std::exception& e)
    {
      return std::string ("another exception: ") + e.what ();
    }
    return "nothing thrown";
  }

  // Keeps the text of every statement executed, transaction control aside,
  // and counts the preparations and deallocations, since it was last
  // cleared.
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
      ++deallocated_;
    }

    const std::vector<std::string>&
    texts () const {return texts_;}

    std::size_t
    prepared () const {return prepared_;}

    std::size_t
    deallocated () const {return deallocated_;}

    void
    clear ()
    {
      texts_.clear ();
      prepared_ = 0;
      deallocated_ = 0;
    }

  private:
    std::vector<std::string> texts_;
    std::size_t prepared_ = 0;
    std::size_t deallocated_ = 0;
  };
}

#endif // VESK_TESTS_MAPPING_BACKEND_HPP
