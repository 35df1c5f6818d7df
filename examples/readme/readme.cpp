// The README's short examples, each as the README shows it, run in order on
// SQLite (in the working directory's library.db, made anew) and the skeleton
// backend. The PostgreSQL one names a server of its own: it is compiled, not
// run. readme-snippets checks that the README's C++ blocks are this code.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <vesk/exceptions.hpp>
#include <vesk/mapping.hpp>
#include <vesk/transact.hpp>
#include <vesk/tracer.hpp>
#include <vesk/transaction.hpp>

#include <vesk/query.hpp>

#include <vesk/sqlite/sqlite.hpp>

#include <vesk/sqlite/mapping.hpp>

#include <vesk/pgsql/pgsql.hpp>

#include "skeleton.hpp"

namespace readme
{
  namespace m = vesk::mapping;

  struct book
  {
    std::int64_t id = 0;
    std::string title;
  };

  constexpr auto
  vesk_mapping (const book*)
  {
    return m::table<book> ("book",
      m::id (&book::id, "id"),
      m::column (&book::title, "title"));
  }

  long long
  count_books (vesk::sqlite::database& db)
  {
    return static_cast<long long> (m::count<book> (db));
  }

  long long
  count_books_after_commit (vesk::sqlite::database& db)
  {
    vesk::transaction t (db.begin ());
    long long n (count_books (db));
    t.commit ();
    return n;
  }

  // "Queries that run on every backend".
  vesk::query_base
  queries ()
  {
    constexpr vesk::query_column<long long> age ("person", "age");
    constexpr vesk::query_column<std::string> last ("person", "last");

    std::string who ("O'Brien");
    vesk::query_base q (age >= 18LL && last == vesk::ref (who)); // who read at each run
    q = q || age.in (1LL, 2LL) || last.is_null ();
    return q;
  }

  // "Building a condition in a loop".
  vesk::query_base
  any_age (const std::vector<long long>& ages)
  {
    constexpr vesk::query_column<long long> age ("person", "age");

    vesk::query_base any;
    for (long long a: ages)
      any = std::move (any) || age == a; // linear; any = any || ... is not
    return any;
  }

  // "The SQLite backend".
  void
  sqlite_backend ()
  {
    vesk::sqlite::database db ("library.db"); // read-write, created if missing
    vesk::transaction t (db.begin ());        // db.begin_immediate () for a writer
    db.execute ("CREATE TABLE book (id INTEGER PRIMARY KEY, title TEXT)");
    t.commit ();
  }

  // "Running a transaction again".
  long long
  transact (vesk::sqlite::database& db)
  {
    long long n = vesk::transact (db, [&] {return count_books (db);});
    return n;
  }

  // "Tracing statements": a tracer of one's own.
  struct counting_tracer: vesk::tracer
  {
    std::size_t statements = 0;

    void
    execute (vesk::connection&, const char* text) override
    {
      ++statements;
      std::clog << "sql: " << text << '\n';
    }
  };

  std::size_t
  tracing ()
  {
    vesk::sqlite::database db ("library.db");
    db.tracer (vesk::stderr_tracer);         // every statement on std::cerr

    counting_tracer counter;
    vesk::transaction t (db.begin ());
    t.tracer (counter);                      // this transaction's statements
    db.execute ("INSERT INTO book (title) VALUES ('Cosmicomics')");
    t.commit ();                             // counter.statements == 1
    return counter.statements;
  }

  // "Opening SQLite read-only".
  bool
  read_only ()
  {
    bool refused (false);
    vesk::sqlite::database db ("library.db", SQLITE_OPEN_READONLY);
    vesk::transaction t (db.begin ());
    long long n (count_books (db));            // reads as usual
    try
    {
      db.execute ("DELETE FROM book");
    }
    catch (const vesk::sqlite::database_exception& e)
    {
      refused = e.error () == SQLITE_READONLY; // the transaction goes on
    }
    t.commit ();
    return refused && n == count_books_after_commit (db);
  }

  // "Writing a backend".
  std::string
  skeleton ()
  {
    vesk::skeleton::database db;
    vesk::transaction t (db.begin ());  // started, current in this thread
    db.execute ("DELETE FROM book");
    t.commit ();                        // db.journal () holds the statement
    return db.journal ().empty () ? "" : db.journal ().back ();
  }

  // "The PostgreSQL backend", compiled only.
  void
  pgsql_backend ()
  {
    vesk::pgsql::database db ("host=/run/postgresql dbname=library");
    vesk::transaction t (db.begin ());  // db.begin (serializable, read_only...)
    db.execute ("CREATE TABLE book (id bigint PRIMARY KEY, title text)");
    t.commit ();
  }

  // "Time bounds", compiled only.
  void
  pgsql_time_bounds (vesk::pgsql::database& db)
  {
    db.timeout (std::chrono::milliseconds (500));
    auto* i (static_cast<vesk::pgsql::transaction_impl*> (db.begin ()));
    i->timeout (std::chrono::seconds (5));     // a report that may take long
    vesk::transaction t (i);
    t.commit ();
  }
}

int
main ()
{
  std::remove ("library.db");

  std::cout << "query: " << readme::queries ().clause ().size () << " parts\n";
  std::cout << "loop: " << readme::any_age ({18, 21, 65}).clause ().size () << " parts\n";
  readme::sqlite_backend ();
  std::size_t traced (readme::tracing ());
  std::cout << "traced: " << traced << " statement\n";
  {
    vesk::sqlite::database db ("library.db");
    std::cout << "transact: " << readme::transact (db) << " book\n";
  }
  std::cout << "read-only: "
            << (readme::read_only () ? "refused the write" : "wrote") << '\n';
  std::cout << "skeleton: " << readme::skeleton () << '\n';

  void (*compiled) () (&readme::pgsql_backend);
  static_cast<void> (compiled);
  void (*bounded) (vesk::pgsql::database&) (&readme::pgsql_time_bounds);
  static_cast<void> (bounded);

  std::remove ("library.db");
}
