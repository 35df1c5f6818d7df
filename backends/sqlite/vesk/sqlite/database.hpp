// An SQLite database: one file (or ":memory:") opened with SQLite's flags.
//
//   vesk::sqlite::database db ("library.db");     // single connection
//   vesk::transaction t (db.begin ());
//   db.execute ("CREATE TABLE book (id INTEGER PRIMARY KEY, title TEXT)");
//   t.commit ();
//
// A multi-threaded application gives the database a connection pool:
//
//   using vesk::sqlite::connection_pool_factory;
//   vesk::sqlite::database db ("library.db", SQLITE_OPEN_READWRITE, true, "",
//                              connection_pool_factory::maker (8));
//
// The database owns its connection factory. Transactions may be begun from
// several threads at once when the factory is a pool; the tracer and the
// query factories must be set before that (see vesk::database).
#ifndef VESK_SQLITE_DATABASE_HPP
#define VESK_SQLITE_DATABASE_HPP

#include <functional>
#include <memory>
#include <string>

#include <sqlite3.h>

#include <vesk/database.hpp>
#include <vesk/details/shared-ptr.hpp>

#include <vesk/sqlite/details/export.hpp>
#include <vesk/sqlite/forward.hpp>

namespace vesk
{
  namespace sqlite
  {
    class VESK_SQLITE_EXPORT database: public vesk::database
    {
    public:
      // Makes the database's connection factory; called once, by the
      // constructor, after the open settings are stored.
      typedef std::function<std::unique_ptr<connection_factory> (database&)>
        factory_maker;

      // Opens name with sqlite3_open_v2's flags (SQLITE_OPEN_URI names are
      // understood when the flag is given) and, when foreign_keys is true,
      // turns foreign key enforcement on for every connection. vfs names the
      // VFS module (empty: the default). Without a maker the database uses
      // a single_connection_factory. Every connection opens name anew, so
      // with a pool ":memory:" gives each connection a database of its own
      // (a shared-cache URI such as "file:x?mode=memory&cache=shared" with
      // SQLITE_OPEN_URI shares one). The factory opens a first connection
      // at once, so a file that cannot be opened (missing without
      // SQLITE_OPEN_CREATE, say) throws vesk::sqlite::database_exception
      // naming the path here.
      explicit
      database (const std::string& name,
                int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                bool foreign_keys = true,
                const std::string& vfs = "",
                factory_maker maker = factory_maker ());

      // Destroys the factory and so closes its connections; every
      // connection handed out must have been released before.
      ~database () override;

      // The factory refers to the database: it cannot move.
      database (database&&) = delete;

      const std::string&
      name () const {return name_;}

      int
      flags () const {return flags_;}

      bool
      foreign_keys () const {return foreign_keys_;}

      const std::string&
      vfs () const {return vfs_;}

      // Transactions. begin () starts a deferred transaction (SQLite takes
      // its locks when the first statement needs them); begin_immediate ()
      // takes the write lock at once, which is what a transaction that will
      // write wants: it waits for other writers (up to the busy timeout)
      // instead of failing halfway. begin_exclusive () also keeps readers
      // out in rollback-journal mode. Each returns a not yet started
      // implementation, owned by the caller (normally handed to
      // vesk::transaction), that takes a connection from the factory when it
      // starts: t.reset (db.begin ()) gives t's previous connection back
      // before.
      vesk::transaction_impl*
      begin () override;

      vesk::transaction_impl*
      begin_immediate ();

      vesk::transaction_impl*
      begin_exclusive ();

      // A connection from the factory; the caller holds its only new
      // reference.
      details::shared_ptr<sqlite::connection>
      connection ();

      sqlite::connection_factory&
      factory () const {return *factory_;}

      // Reads name's row of its version table (see version_table). A
      // missing table or row means version 0, no migration. Runs on the
      // connection of the calling thread's current transaction when that
      // belongs to this database, otherwise on the factory's
      // connect_at_once () (a connection of its own, outside a pool, so
      // that the read never waits for a pooled connection while the core's
      // schema-version mutex is held). What it reads becomes the schema's record in the
      // core's schema-version records, and the reference is to that record.
      const vesk::schema_version_migration&
      load_schema_version (const std::string& name) const override;

      // The version table of the schema called name as used: the one set
      // for that schema with schema_version_table (table, name), else the
      // database-wide schema_version_table (), else "schema_version".
      std::string
      version_table (const std::string& name = "") const;

      vesk::connection*
      acquire_connection () override;

    private:
      std::string name_;
      int flags_;
      bool foreign_keys_;
      std::string vfs_;

      std::unique_ptr<sqlite::connection_factory> factory_;
    };
  }
}

#endif // VESK_SQLITE_DATABASE_HPP
