// The interface that a backend's adapter implements for the conformance
// suite. The suite's sources (tests/conformance/*_test.cpp) use only this
// header and the core's public headers; its query columns are the core's
// vesk::query_column<T>, which every backend translates. A backend builds
// the suite with vesk_add_conformance_suite (cmake/) and its own adapter
// (backends/sqlite/tests/sqlite-backend.cpp is SQLite's), and writes nothing
// else for it.
//
// What differs between database systems goes through the adapter: where a
// test's database lives and how it is made and removed, the tables' DDL and
// column types, the system's own read-back of its version table and its
// consistency check, and what a failed statement does to its transaction.
// The SQL that the suite writes itself is otherwise plain: double-quoted
// identifiers, ALTER TABLE ... ADD COLUMN, CREATE UNIQUE INDEX, DROP TABLE
// IF EXISTS, multi-row VALUES, || and length ().
//
// The suite's schema: a "person" (id, first, last, age, score, team), whose
// team is a "team" (id, name, city) in a "city" (id, name).
#ifndef VESK_CONFORMANCE_BACKEND_HPP
#define VESK_CONFORMANCE_BACKEND_HPP

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <vesk/connection-pool.hpp>
#include <vesk/database.hpp>
#include <vesk/query.hpp>
#include <vesk/transaction.hpp>

namespace vesk_conformance
{
  struct person
  {
    long long id = 0;
    std::string first;
    std::string last;
    long long age = 0;
    double score = 0;
    long long team = 0; // 0: none (NULL)
  };

  inline bool
  operator== (const person& x, const person& y)
  {
    return x.id == y.id && x.first == y.first && x.last == y.last &&
           x.age == y.age && x.score == y.score && x.team == y.team;
  }

  // Which columns a generated statement carries; a column that is left out
  // has an absent bind entry.
  enum column_mask: unsigned
  {
    col_first = 1,
    col_last = 2,
    col_age = 4,
    col_score = 8,
    col_team = 16,
    col_person = 31, // every column of person
    col_team_name = 32,
    col_city_name = 64,
    col_all = 127
  };

  // A person with the names of its team and the team's city, as a joined
  // SELECT loads them.
  struct person_view
  {
    person p;
    std::string team_name;
    std::string city_name;
  };

  // The columns of person, for dynamic queries: the core's columns, which
  // every backend translates in its own dialect.
  struct person_columns
  {
    vesk::query_column<long long> id {"person", "id"};
    vesk::query_column<std::string> first {"person", "first"};
    vesk::query_column<std::string> last {"person", "last"};
    vesk::query_column<long long> age {"person", "age"};
    vesk::query_column<double> score {"person", "score"};
  };

  class backend
  {
  public:
    virtual ~backend () = default;

    // The backend's database system.
    virtual vesk::database_id
    id () const = 0;

    // Why no test can run here (a server-based system whose server cannot
    // be reached), or "" when they can. Every test is then skipped with
    // that reason, or failed when unavailable_is_failure () (a CI run,
    // which must not pass without the server).
    virtual std::string
    unavailable () {return std::string ();}

    virtual bool
    unavailable_is_failure () const {return false;}

    // A new, empty database for one test, and the name by which open ()
    // finds it: a file in a fresh directory for a system that keeps a
    // database in a file, a database or schema of its own on a server. Each
    // call makes another one; tests in several processes may run at once.
    virtual std::string
    create_database () = 0;

    // Removes the database name and everything that the test made beside it
    // (missing_database (name) included). Must not throw.
    virtual void
    drop_database (const std::string& name) noexcept = 0;

    // A name that open () takes but under which there is no database:
    // opening it fails with a vesk::database_exception whose what () names
    // it, and creates nothing. drop_database (name) leaves nothing of it.
    virtual std::string
    missing_database (const std::string& name) = 0;

    // Whether a database exists under name.
    virtual bool
    database_exists (const std::string& name) = 0;

    // Opens the database name (never creating one). pool_size 0 means the
    // backend's default (single) connection; otherwise a pool of that many
    // connections, each waiting for locks rather than failing.
    virtual std::unique_ptr<vesk::database>
    open (const std::string& name, std::size_t pool_size = 0) = 0;

    // Opens the database name on the backend's pool of at most
    // max_connections, keeping min_connections idle, whose callers wait at
    // most acquire_timeout (vesk::connection_pool::wait_forever: without
    // limit) for a connection; and the bookkeeping of such a database's
    // pool.
    virtual std::unique_ptr<vesk::database>
    open_pool (const std::string& name, std::size_t max_connections,
               std::size_t min_connections,
               std::chrono::milliseconds acquire_timeout) = 0;

    virtual const vesk::connection_pool&
    pool (vesk::database& db) = 0;

    // The system's name for a column type in the DDL that the suite writes
    // itself (the schema tests' book, the concurrency test's counter).
    enum column_type
    {
      key_type,     // an integer primary key; inserts always give its value
      integer_type, // a 64-bit integer
      text_type     // a character string of any length
    };

    virtual std::string
    sql_type (column_type t) const = 0;

    // What a statement that fails inside a transaction leaves: true when
    // the transaction goes on with that one statement undone and can
    // still commit the rest; false when the transaction is aborted, every
    // later statement fails and only a rollback ends it cleanly.
    virtual bool
    failed_statement_keeps_transaction () const = 0;

    // Whether a text column stores a zero byte like any other (false where
    // the system's text type refuses it, as PostgreSQL's does).
    virtual bool
    text_keeps_zero_bytes () const {return true;}

    // A transaction that will write: takes the write lock at once where the
    // system has such a thing.
    virtual vesk::transaction_impl*
    begin_write (vesk::database& db) = 0;

    // Creates team, city and person (with their defaults: first '', last
    // 'unknown', age 0, score 1.5, team NULL; age >= 0 is checked; team
    // references team, checked at commit) in the current transaction.
    virtual void
    create_tables (vesk::database& db) = 0;

    // The generated statements, run on the current transaction's
    // connection. insert: the columns of mask (the others take their
    // defaults); false when the id exists, the transaction going on
    // (whatever failed_statement_keeps_transaction () says). select: the
    // columns of mask by id, p's other members untouched; false when there
    // is no row; text receives the statement as prepared. update: the
    // columns of mask by id; the number of rows changed (0 and nothing run
    // for an empty mask).
    virtual bool
    insert (const person& p, unsigned mask) = 0;

    virtual bool
    select (long long id, unsigned mask, person_view& v, std::string& text) = 0;

    virtual std::size_t
    update (const person& p, unsigned mask) = 0;

    // Called with a person's position in ps by the bulk insert's fill
    // function, before it loads that person into the statement's image.
    typedef std::function<void (std::size_t)> fill_hook;

    // Inserts every person of ps in one go (the backend's bulk insert, its
    // fill function calling before_fill when given). Throws the collected
    // failures as a prepared vesk::multiple_exceptions (positions in ps)
    // when some failed. An existing id is a vesk::object_already_persistent
    // and the insert goes on. Another failure goes on too when a failed
    // statement keeps the transaction; otherwise it is fatal and the
    // persons after it are not attempted. What before_fill throws (other
    // than a vesk::exception) passes out as the bulk insert lets it.
    virtual void
    persist_all (const std::vector<person>& ps,
                 const fill_hook& before_fill = fill_hook ()) = 0;

    // The columns with which the suite writes its queries.
    const person_columns&
    columns () const
    {
      static const person_columns c;
      return c;
    }

    // Dynamic queries on the current transaction's connection: the persons
    // matching q, in id order.
    virtual std::vector<person>
    query (const vesk::query_base& q) = 0;

    // Prepares q under name on c and caches it there (the name's
    // characters outlive the cache).
    virtual void
    cache_query (vesk::connection& c, const char* name,
                 const vesk::query_base& q) = 0;

    // Looks name up on c (asking the database's factories on a miss) and
    // runs it; false when there is no such query.
    virtual bool
    run_cached (vesk::connection& c, const char* name,
                std::vector<person>& r) = 0;

    // Registers a factory for name on db that prepares q and caches it.
    virtual void
    register_query_factory (vesk::database& db, const char* name,
                            const vesk::query_base& q) = 0;

    // Writes name's row of the schema version table in the current
    // transaction (the backend's helper for generated schema code).
    virtual void
    save_schema_version (vesk::database& db, const std::string& name,
                         std::size_t version, bool migration) = 0;

    // Whether the database's own consistency check finds nothing wrong
    // (run outside any transaction).
    virtual bool
    integrity_ok (vesk::database& db) = 0;

    // The rows of the schema version table, as "name version migration".
    virtual std::vector<std::string>
    schema_version_rows (vesk::database& db) = 0;
  };

  // The adapter's backend object.
  backend&
  current_backend ();

  // The adapter's database system, usable during static initialisation
  // (the suite registers its schema functions under it).
  vesk::database_id
  backend_id ();
}

#endif // VESK_CONFORMANCE_BACKEND_HPP
