// The README's short examples, each as the README shows it, run in order on
// SQLite (in the working directory's library.db, made anew) and the skeleton
// backend. The PostgreSQL one names a server of its own: it is compiled, not
// run. readme-snippets checks that the README's C++ blocks are this code.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <vesk/exceptions.hpp>
#include <vesk/mapping.hpp>
#include <vesk/statistics.hpp>
#include <vesk/transact.hpp>
#include <vesk/tracer.hpp>
#include <vesk/transaction.hpp>
#include <vesk/types.hpp>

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

  // "After each statement": slow statements and the statistics.
  std::uint64_t
  slow_statements ()
  {
    vesk::sqlite::database db ("library.db");
    vesk::slow_statement_tracer slow (std::clog,
                                      std::chrono::milliseconds (100));
    db.tracer (slow);                          // 100 ms or more, on std::clog

    const vesk::statistics& s (db.statistics ());
    std::uint64_t before (s.statements_executed ());
    vesk::transaction t (db.begin ());
    db.execute ("UPDATE book SET title = upper (title)");
    t.commit ();
    return s.statements_executed () - before;  // 3: BEGIN, UPDATE, COMMIT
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

// "Value types": a type of the application stored as integer cents, an
// enumeration stored as its names.
namespace readme
{
  struct money
  {
    long long cents = 0;

    friend bool
    operator== (money x, money y) {return x.cents == y.cents;}
  };

  enum class status {open, paid};

  struct purchase
  {
    std::int64_t id = 0;
    std::chrono::system_clock::time_point placed; // TIMESTAMPTZ / INTEGER
    vesk::date due;                               // DATE / INTEGER
    vesk::uuid key;                               // UUID / BLOB
    vesk::decimal rate;                           // NUMERIC / TEXT
    vesk::json details {"{}"};                    // JSONB / TEXT, checked
    money total;                                  // BIGINT / INTEGER
    status state = status::open;                  // TEXT: "open", "paid"
  };

  constexpr auto
  vesk_mapping (const purchase*)
  {
    return m::table<purchase> ("purchase",
      m::id (&purchase::id, "id"),
      m::column (&purchase::placed, "placed"),
      m::column (&purchase::due, "due"),
      m::column (&purchase::key, "key"),
      m::column (&purchase::rate, "rate"),
      m::column (&purchase::details, "details"),
      m::column (&purchase::total, "total"),
      m::column (&purchase::state, "state").as_text ());
  }
}

template <>
struct vesk::value_mapping<readme::money>
{
  typedef long long stored_type;
  static long long to_stored (const readme::money& m) {return m.cents;}
  static readme::money from_stored (long long c) {return readme::money {c};}
};

template <>
struct vesk::enum_names<readme::status>
{
  static constexpr std::pair<readme::status, const char*> names[] = {
    {readme::status::open, "open"}, {readme::status::paid, "paid"}};
};

namespace readme
{
  long long
  value_types ()
  {
    vesk::sqlite::database db ("library.db");
    vesk::transaction t (db.begin ());
    db.execute ("CREATE TABLE \"purchase\" (\"id\" INTEGER PRIMARY KEY, "
                "\"placed\" INTEGER, \"due\" INTEGER, \"key\" BLOB, "
                "\"rate\" TEXT, \"details\" TEXT, \"total\" INTEGER, "
                "\"state\" TEXT)");

    purchase p;
    p.placed = std::chrono::system_clock::now ();
    p.due = vesk::date (2025, 3, 31);
    p.key = *vesk::uuid::parse ("0b9ec1e4-5c1a-4a51-9d43-27a9c0a4e5f1");
    p.rate = vesk::decimal ("0.0725");           // exactly, scale 4
    p.total = money {1250};
    m::persist (db, p);

    auto due = m::query<purchase> (db, m::q<&purchase::total> >= money {1000} &&
                                         m::q<&purchase::due> < vesk::date (2025, 4, 1) &&
                                         m::q<&purchase::state> == status::open);
    t.commit ();
    return due.size () == 1 ? due[0]->total.cents : 0;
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
  std::cout << "measured: " << readme::slow_statements () << " statements\n";
  {
    vesk::sqlite::database db ("library.db");
    std::cout << "transact: " << readme::transact (db) << " book\n";
  }
  std::cout << "read-only: "
            << (readme::read_only () ? "refused the write" : "wrote") << '\n';
  std::cout << "skeleton: " << readme::skeleton () << '\n';
  std::cout << "value types: " << readme::value_types () << " cents\n";

  void (*compiled) () (&readme::pgsql_backend);
  static_cast<void> (compiled);
  void (*bounded) (vesk::pgsql::database&) (&readme::pgsql_time_bounds);
  static_cast<void> (bounded);

  std::remove ("library.db");
}
