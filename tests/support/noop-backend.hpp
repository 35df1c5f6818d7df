// A backend that does nothing and allocates nothing once warmed up, for the
// allocation tests and the benchmarks: what a transaction costs with it is the
// library's own cost. Single-threaded: the recycled implementation object is
// kept in a plain static.
#ifndef VESK_TESTS_SUPPORT_NOOP_BACKEND_HPP
#define VESK_TESTS_SUPPORT_NOOP_BACKEND_HPP

#include <cstddef>
#include <new>
#include <string>

#include <vesk/connection.hpp>
#include <vesk/database.hpp>
#include <vesk/transaction.hpp>

namespace vesk_test
{
  class noop_transaction_impl: public vesk::transaction_impl
  {
  public:
    noop_transaction_impl (vesk::database& db, vesk::connection& c)
        : vesk::transaction_impl (db, c) {}

    void start () override {}
    void commit () override {}
    void rollback () override {}

    // One object is kept for reuse instead of being freed.
    static void*
    operator new (std::size_t n)
    {
      void* p (spare ());
      if (p != nullptr)
      {
        spare () = nullptr;
        return p;
      }
      return ::operator new (n);
    }

    static void
    operator delete (void* p) noexcept
    {
      if (spare () == nullptr)
        spare () = p;
      else
        ::operator delete (p);
    }

  private:
    static void*&
    spare ()
    {
      static void* p (nullptr);
      return p;
    }
  };

  class noop_connection_factory: public vesk::connection_factory
  {
  public:
    explicit noop_connection_factory (vesk::database& db)
        : vesk::connection_factory (db) {}
  };

  class noop_connection: public vesk::connection
  {
  public:
    explicit noop_connection (vesk::connection_factory& f)
        : vesk::connection (f) {}

    ~noop_connection () override {clear_prepared_map ();}

    vesk::transaction_impl*
    begin () override {return new noop_transaction_impl (database (), *this);}

    std::size_t
    execute (const char*, std::size_t n) override {return n;}

    using vesk::connection::cache_query_;
    using vesk::connection::lookup_query_;
  };

  class noop_database: public vesk::database
  {
  public:
    noop_database ()
        : vesk::database (vesk::id_sqlite), factory_ (*this),
          connection_ (factory_) {}

    vesk::transaction_impl*
    begin () override {return connection_.begin ();}

    const vesk::schema_version_migration&
    load_schema_version (const std::string&) const override {return none_;}

    vesk::connection*
    acquire_connection () override
    {
      connection_._inc_ref ();
      return &connection_;
    }

    noop_connection&
    conn () {return connection_;}

  private:
    noop_connection_factory factory_;
    noop_connection connection_; // lives with the database, not counted
    vesk::schema_version_migration none_;
  };
}

#endif // VESK_TESTS_SUPPORT_NOOP_BACKEND_HPP
