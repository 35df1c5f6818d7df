// bookshelf: a small library catalogue that walks through the vesk runtime
// on SQLite or PostgreSQL and prints an account of every step.
//
//   bookshelf                          # ./bookshelf.db, created when missing
//   bookshelf --db postgresql://host/library   # the same on PostgreSQL
//   bookshelf --db old.db --schema-version 1 && bookshelf --db old.db
//   bookshelf --trace                  # every statement on standard error
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <vesk/exceptions.hpp>
#include <vesk/query.hpp>
#include <vesk/schema-catalog.hpp>
#include <vesk/session.hpp>
#include <vesk/tracer.hpp>
#include <vesk/transaction.hpp>

#include <vesk/pgsql/database.hpp>
#include <vesk/pgsql/mapping.hpp>
#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/mapping.hpp>
#include <vesk/sqlite/query.hpp>

#include "model-schema.hpp"
#include "model.hpp"
#include "seed-data.hpp"
#include "statement-log.hpp"
#include "undo-log.hpp"

using namespace bookshelf;

namespace
{
  const char usage[] =
    "Usage: bookshelf [--db PATH] [--schema-version N] [--trace[=full]]\n"
    "\n"
    "Walks through the vesk runtime on a small library catalogue (SQLite or\n"
    "PostgreSQL) and prints an account of each step.\n"
    "\n"
    "  --db PATH             the database file (default: bookshelf.db in the\n"
    "                        current directory); created when missing. A\n"
    "                        postgresql:// or postgres:// URI, or a libpq\n"
    "                        keyword string (host=... dbname=...), runs the\n"
    "                        same on PostgreSQL\n"
    "  --schema-version N    create PATH, which must not exist, as release N\n"
    "                        of bookshelf left it (schema version N, with its\n"
    "                        data) and stop; a later run migrates it\n"
    "  --trace               print every statement on standard error\n"
    "  --trace=full          also print statement preparations and\n"
    "                        deallocations\n"
    "  --help                print this text\n";

  struct options
  {
    std::string db = "bookshelf.db";
    std::size_t schema_version = 0; // 0: run the tour
    vesk::tracer* trace = nullptr;
  };

  // Parses argv into o; returns false (after printing why) on a bad command
  // line. Prints the usage and exits for --help.
  bool
  parse (int argc, char* argv[], options& o)
  {
    for (int i (1); i < argc; ++i)
    {
      std::string a (argv[i]);

      if (a == "--help" || a == "-h")
      {
        std::cout << usage;
        std::exit (0);
      }
      else if (a == "--trace")
        o.trace = &vesk::stderr_tracer;
      else if (a == "--trace=full")
        o.trace = &vesk::stderr_full_tracer;
      else if (a == "--db" || a == "--schema-version")
      {
        if (i + 1 == argc)
        {
          std::cerr << "bookshelf: " << a << " needs a value\n";
          return false;
        }

        std::string v (argv[++i]);
        if (a == "--db")
          o.db = v;
        else
        {
          char* end (nullptr);
          unsigned long long n (std::strtoull (v.c_str (), &end, 10));
          if (v.empty () || *end != '\0' || n == 0 ||
              n > vesk::schema_catalog::current_version (vesk::id_sqlite))
          {
            std::cerr << "bookshelf: --schema-version takes a version from 1 "
                      << "to "
                      << vesk::schema_catalog::current_version (vesk::id_sqlite)
                      << ", not '" << v << "'\n";
            return false;
          }
          o.schema_version = static_cast<std::size_t> (n);
        }
      }
      else
      {
        std::cerr << "bookshelf: unknown option '" << a << "'\n";
        return false;
      }
    }
    return true;
  }

  void
  heading (int n, const char* title)
  {
    std::cout << '\n' << n << ". " << title << '\n';
  }

  // One line of the account, indented under its heading.
  std::ostream&
  say ()
  {
    return std::cout << "   ";
  }

  // What holds the schema: a file on SQLite, a database on a server.
  template <class DB>
  constexpr const char*
  store ()
  {
    return std::is_same<DB, vesk::pgsql::database>::value ? "database"
                                                           : "file";
  }

  // s as one word for a POSIX shell: as it is when it needs no quotes (a
  // file name, usually), in single quotes otherwise (a connection string).
  std::string
  shell_word (const std::string& s)
  {
    const char plain[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                         "0123456789_./:@%+=,-";
    if (!s.empty () && s.find_first_not_of (plain) == std::string::npos)
      return s;

    std::string r ("'");
    for (char c: s)
      r += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return r + "'";
  }

  // The statements that ran since the log was last cleared (the first
  // limit of them), one per line; then clears the log.
  void
  show (statement_log& log, std::size_t limit = std::string::npos)
  {
    for (const std::string& s: log.texts ())
    {
      if (limit-- == 0)
        break;
      std::cout << "     > " << s << '\n';
    }
    log.clear ();
  }

  std::string
  in_quotes (const std::string& s)
  {
    return '"' + s + '"';
  }

  std::string
  list (const m::vector<std::string>& v)
  {
    std::string r ("[");
    for (std::size_t i (0); i != v.size (); ++i)
      r += (i == 0 ? "" : ", ") + v[i];
    return r + "]";
  }

  // The books that satisfy q, ordered by id.
  vesk::query_base
  by_id (vesk::query_base q)
  {
    q += "ORDER BY \"book\".\"id\"";
    return q;
  }

  // 2. Creates the schema in a new file (or database) or migrates an older
  // one version by version, in one transaction.
  template <class DB>
  void
  schema (DB& db)
  {
    heading (2, "Schema");

    vesk::transaction t (db.begin ());

    std::size_t current (vesk::schema_catalog::current_version (db));
    std::size_t v (db.schema_version ());

    if (v == 0)
    {
      vesk::schema_catalog::create_schema (db, "", false);
      say () << "The " << store<DB> ()
             << " holds no schema: created it at version " << current
             << ", the current one\n";
      say () << "(tables author, book, book_tags, genre, book_genre and "
                "schema_version).\n";
    }
    else if (v == current && !db.schema_migration ())
      say () << "The schema is current: version " << v << ".\n";
    else if (v > current)
    {
      say () << "The " << store<DB> () << " holds schema version " << v
             << ", newer than this build knows (" << current << ").\n";
      throw vesk::unknown_schema_version (v);
    }
    else
    {
      say () << "The " << store<DB> () << " holds schema version " << v
             << "; this build uses "
             << "version " << current << ".\n";
      say () << "Migrating one version at a time:\n";

      // Each run migrates in one transaction, but a file may come from
      // elsewhere with a step left half done: finish that step first.
      if (db.schema_migration ())
      {
        say () << "  finishing the step to version " << v << '\n';
        vesk::schema_catalog::migrate_data (db, v);
        vesk::schema_catalog::migrate_schema_post (db, v);
      }

      for (std::size_t n (vesk::schema_catalog::next_version (db, v));
           n <= current;
           n = vesk::schema_catalog::next_version (db, n))
      {
        say () << "  to version " << n << ": " << schema_change (n) << '\n';
        vesk::schema_catalog::migrate_schema_pre (db, n);

        if (vesk::schema_catalog::migrate_data (db, n) == 0)
          say () << "    no data to migrate\n";

        vesk::schema_catalog::migrate_schema_post (db, n);
        say () << "    done: the " << store<DB> () << " is at version "
               << db.schema_version () << '\n';
      }
    }

    t.commit ();
  }

  // 3. Persists the seed data (first run only), loads it back by id and
  // through queries, and updates only what changed.
  template <class DB>
  void
  objects (DB& db, statement_log& log)
  {
    heading (3, "Persisting, loading, querying and updating objects");

    {
      vesk::transaction t (db.begin ());

      std::size_t authors (m::count<author> (db)), books (m::count<book> (db));
      if (authors == 0)
      {
        std::vector<std::shared_ptr<author>> as (seed_authors ());
        std::vector<std::shared_ptr<book>> bs (seed_books (as));

        for (const auto& a: as)
          m::persist (db, *a);
        for (const auto& b: bs)
          m::persist (db, *b);

        say () << "Persisted " << as.size () << " authors and " << bs.size ()
               << " books in one transaction.\n";
      }
      else
        say () << "Found " << authors << " authors and " << books
               << " books from an earlier run.\n";

      t.commit ();
    }
    log.clear ();

    vesk::transaction t (db.begin ());

    std::shared_ptr<book> b (m::load<book> (db, 1));
    say () << "Loaded book 1 by id: " << in_quotes (b->title) << " (" << b->year
           << ") by " << b->author->name << ".\n";
    log.clear ();

    // The author's books: the inverse of each book's relation to its
    // author, read on first access.
    const std::vector<std::shared_ptr<book>>& own (b->author->books.load ());
    say () << "Books of " << b->author->name
           << " through the author's to-many relation:\n";
    show (log);
    for (const std::shared_ptr<book>& x: own)
      say () << "  " << x->id << ' ' << in_quotes (x->title) << " ("
             << x->year << ")\n";
    b->author->books.clear (); // its books point back to it

    // A genre's books through the link table, which the genre writes (on
    // the first run); a book reads its genres from the same rows.
    if (m::count<genre> (db) == 0)
    {
      vesk::session s; // the update then writes only what changed
      std::shared_ptr<genre> g (std::make_shared<genre> ());
      g->name = "political fiction";
      m::persist (db, g);
      g->books = {b, m::load<book> (db, 2)};
      log.clear ();
      m::update (db, *g);
      say () << "Gave the new genre " << in_quotes (g->name)
             << " 2 books: the update writes a link each:\n";
      show (log);
    }
    log.clear ();
    const std::vector<std::shared_ptr<genre>>& gs (b->genres.load ());
    say () << "Genres of book 1, read from the links:\n";
    show (log);
    for (const std::shared_ptr<genre>& x: gs)
      say () << "  " << in_quotes (x->name) << '\n';

    // A condition built from pieces: columns, native SQL and parameters
    // bound by reference, read when the query runs.
    std::string who ("Ursula K. Le Guin");
    int after (1970);
    vesk::query_base by_author (
      m::q<&book::author, &author::name> == vesk::ref (who) &&
      m::q<&book::year> > vesk::ref (after));

    std::vector<std::shared_ptr<book>> r (
      m::query<book> (db, by_id (by_author)));
    say () << "Books by " << who << " published after " << after << ":\n";
    show (log, 1);
    for (const auto& x: r)
      say () << "  " << x->id << ' ' << in_quotes (x->title) << " (" << x->year
             << ")\n";

    // The same expression object, run again with new parameter values.
    who = "Italo Calvino";
    after = 1900;
    r = m::query<book> (db, by_id (by_author));
    say () << "The same query object for " << who << " after " << after
           << ": " << r.size () << " books.\n";
    log.clear ();

    int before (1950);
    r = m::query<book> (db, by_id (m::q<&book::year> <
                                   vesk::ref (before)));
    say () << "Books published before " << before
           << " (nothing uses the author: the join is dropped):\n";
    show (log, 1);
    for (const auto& x: r)
      say () << "  " << x->id << ' ' << in_quotes (x->title) << " (" << x->year
             << ")\n";

    t.commit ();

    // Within a session the cache keeps the state each object was loaded
    // with, so that an update writes only the columns that differ from it.
    vesk::session s;
    vesk::transaction u (db.begin ());

    std::shared_ptr<book> lent (m::load<book> (db, 2));
    log.clear ();
    int before_loans (lent->loans++);
    m::update (db, *lent);
    say () << "Lent out " << in_quotes (lent->title) << ": loans "
           << before_loans << " -> " << lent->loans << ".\n";
    say () << "Only the changed column is written:\n";
    show (log);

    u.commit ();
  }

  // 4. Within a session a load finds the objects loaded before.
  template <class DB>
  void
  session_cache (DB& db, statement_log& log)
  {
    heading (4, "The session cache");

    {
      vesk::session s;
      vesk::transaction t (db.begin ());

      std::shared_ptr<book> x (m::load<book> (db, 1));
      log.clear ();
      std::shared_ptr<book> y (m::load<book> (db, 1));
      say () << "Loaded book 1 twice in one session: "
             << (x == y ? "the same instance" : "two instances") << ";\n";
      say () << "the second load ran " << log.texts ().size ()
             << " statements.\n";

      std::shared_ptr<book> z (m::load<book> (db, 2));
      say () << "Books 1 and 2 share "
             << (x->author == z->author ? "one author instance"
                                         : "no author instance")
             << " (" << x->author->name << ").\n";

      t.commit ();
    }

    vesk::transaction t (db.begin ());
    std::shared_ptr<book> x (m::load<book> (db, 1));
    std::shared_ptr<book> y (m::load<book> (db, 1));
    say () << "Without a session, two loads of book 1 give "
           << (x == y ? "the same instance" : "two instances") << ".\n";
    t.commit ();
    log.clear ();
  }

  // 5. A section loaded and updated on its own, and a vector written back
  // position by position.
  template <class DB>
  void
  section_and_vector (DB& db, statement_log& log)
  {
    heading (5, "A section and a change-tracking vector");

    vesk::session s;
    vesk::transaction t (db.begin ());

    std::shared_ptr<book> b (m::load<book> (db, 3));
    say () << "Loaded book 3, " << in_quotes (b->title) << ":\n";
    say () << "its details section is " << (b->details.loaded () ? "" : "not ")
           << "loaded.\n";
    log.clear ();

    m::load (db, *b, b->details);
    say () << "Loaded the details section on its own:\n";
    show (log);
    say () << "  " << in_quotes (b->description) << '\n';

    b->description = revised_description (*b);
    b->details.change ();
    m::update (db, *b, b->details);
    say () << "Revised the description; only the section is written:\n";
    show (log);

    say () << "Tags: " << list (b->tags) << '\n';
    const std::string added ("anthropology");
    if (!b->tags.empty () && b->tags[b->tags.size () - 1] == added)
    {
      b->tags.pop_back ();
      b->tags.modify (0) = "science fiction";
      say () << "Removed the last tag and changed the first one back:\n";
      say () << "  " << list (b->tags) << '\n';
    }
    else
    {
      b->tags.push_back (added);
      b->tags.modify (0) = "speculative fiction";
      say () << "Appended a tag and changed the first one:\n";
      say () << "  " << list (b->tags) << '\n';
    }
    m::update (db, *b);
    say () << "The update writes only the changed positions:\n";
    show (log);

    t.commit ();
  }

  // 6. A rollback undoes the database changes, and transaction callbacks
  // put the in-memory state back.
  template <class DB>
  void
  rolled_back (DB& db, statement_log& log)
  {
    heading (6, "A rolled-back transaction");

    std::shared_ptr<book> b;
    {
      vesk::session s;
      vesk::transaction t (db.begin ());
      b = m::load<book> (db, 1);
      m::load (db, *b, b->details);

      log.clear ();

      undo_log undo (t);
      undo.restore (b->title);
      undo.restore (b->description);
      undo.restore (b->tags);

      b->title = "Nineteen Eighty-Five";
      b->tags.push_back ("misprint");
      b->description += " (misprinted)";
      b->details.change ();
      m::update (db, *b);

      say () << "Renamed book 1 to " << in_quotes (b->title)
             << ", tagged it \"misprint\" and changed\n";
      say () << "its description in one transaction. The update wrote:\n";
      show (log);
      t.rollback ();
      say () << "Then the transaction rolled back.\n";
    }

    say () << "A rollback callback restored the object in memory:\n";
    say () << "  " << in_quotes (b->title) << " " << list (b->tags) << '\n';
    say () << "The tags vector "
           << (b->tags._tracking () ? "still tracks its positions"
                                    : "dropped its position states")
           << " and the details section\n";
    say () << "counts as " << (b->details.changed () ? "changed again"
                                                     : "unchanged")
           << ": the next update writes both whole.\n";

    vesk::transaction t (db.begin ());
    std::shared_ptr<book> stored (m::find<book> (db, 1));
    say () << "The database still holds book 1 as it was:\n";
    say () << "  " << in_quotes (stored->title) << " " << list (stored->tags)
           << '\n';
    log.clear ();

    m::update (db, *b);
    say () << "Updating the restored object (outside a session, so every "
           << "column):\n";
    show (log);
    t.commit ();
  }

  // 7. A bulk persist goes on past the elements that fail and reports all
  // of them at the end.
  template <class DB>
  void
  bulk (DB& db)
  {
    heading (7, "A bulk persist with failures");

    vesk::transaction t (db.begin ());

    std::vector<std::shared_ptr<book>> batch (bulk_books (db));
    say () << "Persisting books";
    for (std::size_t i (0); i != batch.size (); ++i)
      std::cout << (i == 0 ? " " : i + 1 == batch.size () ? " and " : ", ")
                << batch[i]->id;
    std::cout << " in one call. Books 1 and 3 (and, after\n";
    say () << "a first run, 7 and 8) are on the shelf already.\n";
    try
    {
      m::persist (db, batch);
      say () << "All of them were persisted.\n";
    }
    catch (const vesk::multiple_exceptions& e)
    {
      std::string m (e.what ());
      for (std::size_t p (0), q; p != std::string::npos; p = q)
      {
        q = m.find ('\n', p);
        say () << "  " << m.substr (p, q == std::string::npos ? q : q - p)
               << '\n';
        if (q != std::string::npos)
          ++q;
      }
      say () << (e.attempted () - e.failed ()) << " of " << e.attempted ()
             << " were persisted.\n";
    }

    t.commit ();
  }

  template <class DB>
  void
  summary (DB& db)
  {
    vesk::transaction t (db.begin ());
    std::cout << "\nThe shelf holds " << m::count<author> (db)
              << " authors and " << m::count<book> (db)
              << " books, schema version "
              << db.schema_version () << ".\n";
    t.commit ();
  }

  // Whether --db names a PostgreSQL server rather than a file: a URI or a
  // libpq keyword string.
  bool
  on_pgsql (const std::string& db)
  {
    return db.compare (0, 13, "postgresql://") == 0 ||
           db.compare (0, 11, "postgres://") == 0 ||
           db.find ("host=") != std::string::npos ||
           db.find ("dbname=") != std::string::npos;
  }

  // Whether the database holds a schema already: for a file, whether it
  // exists; on a server, whether it has a schema version.
  bool
  exists (vesk::sqlite::database*, const std::string& db)
  {
    return std::filesystem::exists (db);
  }

  bool
  exists (vesk::pgsql::database* db, const std::string&)
  {
    vesk::transaction t (db->begin ());
    bool r (db->schema_version () != 0);
    t.commit ();
    return r;
  }

  // --schema-version N: the file as release N of the application left it.
  template <class DB>
  int
  create_release (const options& o)
  {
    if (!std::is_same<DB, vesk::pgsql::database>::value &&
        std::filesystem::exists (o.db))
    {
      std::cerr << "bookshelf: " << o.db << " exists already; "
                << "--schema-version creates a new file\n";
      return 2;
    }

    DB db (o.db);
    if (std::is_same<DB, vesk::pgsql::database>::value &&
        exists (&db, o.db))
    {
      std::cerr << "bookshelf: " << o.db << " holds a schema already; "
                << "--schema-version creates a new one\n";
      return 2;
    }
    if (o.trace != nullptr)
      db.tracer (*o.trace);

    vesk::transaction t (db.begin ());
    create_release_schema (db, o.schema_version);
    std::size_t authors (m::count<author> (db)), books (m::count<book> (db));
    t.commit ();

    std::cout << "Created " << o.db << " as release " << o.schema_version
              << " of bookshelf left it: schema version " << o.schema_version
              << ", " << authors << " authors and " << books << " books.\n"
              << "Run bookshelf --db " << shell_word (o.db)
              << " to bring it up to date.\n";
    return 0;
  }

  template <class DB>
  int
  tour (const options& o, const char* system)
  {
    std::cout << "bookshelf: a walk through the vesk runtime on " << system
              << "\n";

    heading (1, "Database");
    // Every statement passes through the log, which shows some of them in
    // the account and hands all of them on to the chosen stderr tracer. It
    // outlives the database: closing the connection deallocates the
    // statements that the mapping layer keeps prepared on it.
    statement_log log (o.trace);

    bool file_exists (std::filesystem::exists (o.db));
    DB db (o.db); // a file is created when missing
    bool e (std::is_same<DB, vesk::pgsql::database>::value
              ? exists (&db, o.db)
              : file_exists);
    if (std::is_same<DB, vesk::pgsql::database>::value)
      say () << "Opened " << o.db << ", a database with "
             << (e ? "a schema." : "no schema yet.") << '\n';
    else
      say () << "Opened " << o.db << ", "
             << (e ? "an existing file." : "a new file.") << '\n';
    db.tracer (log);

    schema (db);
    objects (db, log);
    session_cache (db, log);
    section_and_vector (db, log);
    rolled_back (db, log);
    bulk (db);
    summary (db);
    return 0;
  }
}

int
main (int argc, char* argv[])
{
  options o;
  if (!parse (argc, argv, o))
  {
    std::cerr << usage;
    return 2;
  }

  try
  {
    bool pg (on_pgsql (o.db));
    if (o.schema_version != 0)
      return pg ? create_release<vesk::pgsql::database> (o)
                : create_release<vesk::sqlite::database> (o);

    return pg ? tour<vesk::pgsql::database> (o, "PostgreSQL")
              : tour<vesk::sqlite::database> (o, "SQLite");
  }
  catch (const std::exception& e)
  {
    std::cerr << "bookshelf: " << e.what () << '\n';
    return 1;
  }
}
