// Uses the installed library across its shared-library boundary: a backend
// deriving from the abstract classes, a transaction with a callback, and an
// exception thrown inside the library and caught here.
#include <cstdio>
#include <string>

#include <vesk/vesk.hpp>

#ifdef VESK_CONSUMER_SQLITE
#  include <vesk/sqlite/database.hpp>
#  include <vesk/sqlite/exceptions.hpp>
#endif

namespace
{
  class factory: public vesk::connection_factory
  {
  public:
    explicit factory (vesk::database& db): vesk::connection_factory (db) {}
  };

  class my_connection: public vesk::connection
  {
  public:
    explicit my_connection (vesk::connection_factory& f): vesk::connection (f) {}

    vesk::transaction_impl*
    begin () override;

    std::size_t
    execute (const char*, std::size_t n) override {return n;}
  };

  class transaction_impl: public vesk::transaction_impl
  {
  public:
    transaction_impl (vesk::database& db, vesk::connection& c)
        : vesk::transaction_impl (db, c) {}

    void start () override {}
    void commit () override {}
    void rollback () override {}
  };

  vesk::transaction_impl* my_connection::
  begin ()
  {
    return new transaction_impl (database (), *this);
  }

  class database: public vesk::database
  {
  public:
    database (): vesk::database (vesk::id_any), f_ (*this), c_ (new my_connection (f_)) {}

    vesk::transaction_impl*
    begin () override {return c_->begin ();}

    const vesk::schema_version_migration&
    load_schema_version (const std::string&) const override {return none_;}

    vesk::connection*
    acquire_connection () override
    {
      c_->_inc_ref ();
      return c_.get ();
    }

  private:
    factory f_;
    vesk::details::shared_ptr<my_connection> c_;
    vesk::schema_version_migration none_;
  };

  void
  on_end (unsigned short event, void* key, std::size_t)
  {
    *static_cast<unsigned short*> (key) = event;
  }
}

int
main ()
{
  database db;
  unsigned short seen (0);

  {
    vesk::transaction t (db.begin ());
    t.callback_register (&on_end, &seen);
    if (db.execute ("SELECT 1") != 8)
      return 1;
    t.commit ();
  }

  if (seen != vesk::transaction::event_commit)
    return 1;

  try
  {
    vesk::transaction::current ();
    return 1;
  }
  catch (const vesk::not_in_transaction& e)
  {
    if (std::string (e.what ()) != "operation can only be performed in transaction")
      return 1;
  }

#ifdef VESK_CONSUMER_SQLITE
  // The sqlite component: a real database, and its exception caught here
  // through the core's base class.
  {
    vesk::sqlite::database sdb (":memory:");
    vesk::transaction t (sdb.begin ());
    sdb.execute ("CREATE TABLE t (a UNIQUE); INSERT INTO t VALUES (1)");
    try
    {
      sdb.execute ("INSERT INTO t VALUES (1)");
      return 1;
    }
    catch (const vesk::database_exception& e)
    {
      if (dynamic_cast<const vesk::sqlite::database_exception*> (&e) == nullptr)
        return 1;
    }
    t.commit ();
  }
  std::printf ("consumer: sqlite ok\n");
#endif

  std::printf ("consumer: ok\n");
  return 0;
}
