// The README's examples of the pool and the retry policy (its PostgreSQL
// section), run on an SQLite pool of one connection in the working
// directory's pool.db, made anew; the read-only PostgreSQL transaction and
// the reads from standbys and the settled commit need servers of their own:
// they are compiled, not run.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <iostream>

#include <vesk/transact.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/sqlite.hpp>

#include <vesk/pgsql/pgsql.hpp>

namespace pool_example
{
  void
  log (const char* what)
  {
    std::cout << "retried after: " << what << '\n';
  }

  // One transaction after another on one handle, which needs one
  // connection of the pool.
  template <class D>
  void
  one_after_another (D& db)
  {
    vesk::transaction t (db.begin ());
    t.commit ();
    t.reset (db.begin ());   // the first connection is back in the pool first
    t.commit ();
  }

  // Each attempt read-only; the retries counted and logged.
  std::size_t
  read_only (vesk::pgsql::database& db)
  {
    std::size_t retries (0);
    vesk::retry_policy p;
    p.on_retry = [&] (const vesk::retry_event& e) {++retries; log (e.cause.what ());};
    p.begin = [&db] {return db.begin (
      vesk::pgsql::transaction_impl::isolation_default, true);};  // READ ONLY
    vesk::transact (db, [&] {db.execute ("SELECT 1");}, p);
    return retries;
  }

  // Writes on the primary, reads on the standbys of the same string.
  std::size_t
  routed ()
  {
    vesk::pgsql::routing_options o;              // read targets: each host
    o.max_read_connections = 8;                  // per standby
    o.max_lifetime = std::chrono::minutes (30);
    vesk::pgsql::database db ("host=db1,db2,db3 dbname=library "
                              "target_session_attrs=read-write",
                              vesk::pgsql::routing_factory::maker (o));

    vesk::transaction t (db.begin (vesk::pgsql::read_options ()));  // a standby
    t.commit ();
    std::size_t n = vesk::transact (db, [&] {return db.execute ("SELECT 1");},
                                    vesk::pgsql::read_policy (db));
    return n;
  }

  // A read that sees the commit before it.
  void
  own_writes (vesk::pgsql::database& db)
  {
    vesk::transact (db, [&] {db.execute ("INSERT INTO book VALUES (1, 'Emma')");});
    vesk::pgsql::read_options o;
    o.after = db.commit_position ();     // one query on the primary
    o.wait = std::chrono::milliseconds (500);
    vesk::transaction t (db.begin (o));  // a standby that has replayed it
    t.commit ();
  }

  // A commit of one's own whose outcome the client did not learn, settled
  // (vesk::transact does this by itself); an aborted one runs again.
  void
  settled (vesk::pgsql::database& db)
  {
    for (bool again (true); again;)
    {
      again = false;
      try
      {
        vesk::transaction t (db.begin ());
        db.execute ("INSERT INTO book VALUES (1)");
        t.commit ();
      }
      catch (const vesk::pgsql::commit_unknown& e)  // t has let go of its connection
      {
        switch (e.settle (db))  // asks the primary, after a failover the new one
        {
        case vesk::pgsql::commit_status::aborted:         again = true; break;
        case vesk::pgsql::commit_status::committed:       break;
        case vesk::pgsql::commit_status::in_progress:     break;  // ask again soon
        case vesk::pgsql::commit_status::unknown:         break;  // nobody can tell
        case vesk::pgsql::commit_status::nothing_written: break;  // nothing to lose
        }
      }
    }
  }

  // The same policy on SQLite, whose first attempt fails once.
  std::size_t
  retried (vesk::sqlite::database& db)
  {
    std::size_t retries (0), runs (0);
    vesk::retry_policy p;
    p.on_retry = [&] (const vesk::retry_event& e) {++retries; log (e.cause.what ());};
    vesk::transact (db, [&]
    {
      if (++runs == 1)
        throw vesk::deadlock ();
      db.execute ("SELECT 1");
    }, p);
    return retries;
  }
}

int
main ()
{
  using vesk::sqlite::connection_pool_factory;

  std::remove ("pool.db");
  vesk::sqlite::database db (
    "pool.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, true, "",
    connection_pool_factory::maker (1, 0, nullptr,
                                    std::chrono::milliseconds (2000)));

  pool_example::one_after_another (db);
  std::cout << "pool of one: "
            << static_cast<connection_pool_factory&> (db.factory ())
                 .open_connections ()
            << " connection\n";
  std::size_t retries (pool_example::retried (db));
  std::cout << "retries: " << retries << '\n';
}
