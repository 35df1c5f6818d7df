// Read-only transactions, which a database may run on a standby, and the
// position in the primary's write-ahead log that such a read may wait for.
//
//   t.commit ();                          // a write on the primary
//   vesk::pgsql::read_options o;
//   o.after = db.commit_position ();      // one round trip, on the primary
//   vesk::transaction r (db.begin (o));   // on a standby that replayed it
//
// A database whose factory routes reads (vesk::pgsql::routing_factory) runs
// them on its standbys; any other factory runs them on its own connections,
// as READ ONLY transactions, as db.begin (isolation, true) always did.
#ifndef VESK_PGSQL_READ_TRANSACTION_HPP
#define VESK_PGSQL_READ_TRANSACTION_HPP

#include <chrono>
#include <cstdint>
#include <string>

#include <vesk/details/shared-ptr.hpp>

#include <vesk/pgsql/details/export.hpp>
#include <vesk/pgsql/forward.hpp>
#include <vesk/pgsql/transaction.hpp>

namespace vesk
{
  namespace pgsql
  {
    // A position in the write-ahead log (the server's pg_lsn): a 64-bit
    // byte offset, written as two hex halves ("16/B374D848"). Zero, the
    // default, is no position: every standby has it. A value.
    class VESK_PGSQL_EXPORT wal_position
    {
    public:
      wal_position () = default;

      explicit wal_position (std::uint64_t v): value_ (v) {}

      std::uint64_t
      value () const {return value_;}

      explicit operator bool () const {return value_ != 0;}

      // The server's text form, which pg_lsn reads back.
      std::string
      text () const;

      // Reads the server's text form; zero for text that is not one.
      static wal_position
      parse (const std::string& text);

      friend bool
      operator== (wal_position x, wal_position y)
      {
        return x.value_ == y.value_;
      }

      friend bool
      operator!= (wal_position x, wal_position y) {return !(x == y);}

      friend bool
      operator< (wal_position x, wal_position y)
      {
        return x.value_ < y.value_;
      }

      friend bool
      operator<= (wal_position x, wal_position y) {return !(y < x);}

    private:
      std::uint64_t value_ = 0;
    };

    // What a read-only transaction asks for.
    struct read_options
    {
      transaction_impl::isolation_level isolation =
        transaction_impl::isolation_default;
      bool deferrable = false;

      // A standby that has replayed this position (database's
      // commit_position () after a commit, to read one's own writes): it
      // is asked, before BEGIN, every few milliseconds, for at most wait;
      // then the read runs on the primary, which has it. Zero: any
      // standby, however far behind.
      wal_position after;
      std::chrono::milliseconds wait = std::chrono::milliseconds (1000);
    };

    // A READ ONLY transaction of a database that takes its connection from
    // the factory's connect_read (options ()) when it starts (and again
    // after a lost BEGIN, as every database transaction does). Made by
    // database::begin (read_options) and by begin (isolation, true).
    class VESK_PGSQL_EXPORT read_transaction_impl: public transaction_impl
    {
    public:
      read_transaction_impl (pgsql::database& db, const read_options& o);

      const read_options&
      options () const {return options_;}

    protected:
      details::shared_ptr<pgsql::connection>
      take_connection () override;

    private:
      read_options options_;
    };
  }
}

#endif // VESK_PGSQL_READ_TRANSACTION_HPP
