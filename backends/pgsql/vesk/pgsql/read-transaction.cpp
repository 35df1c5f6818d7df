/*
 * Converts log positions to and from the server's text form, and gives a read-only transaction its
 * connection by passing its stored options to the database's factory.
 */
#include <vesk/pgsql/read-transaction.hpp>

#include <cinttypes>
#include <cstdio>

#include <vesk/pgsql/connection-factory.hpp>
#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/database.hpp>

namespace vesk
{
  namespace pgsql
  {
    std::string wal_position::
    text () const
    {
      // Two halves of at most eight digits, the slash and the terminator need 17 bytes.
      char b[24];
      std::snprintf (b, sizeof (b), "%" PRIX32 "/%" PRIX32,
                     static_cast<std::uint32_t> (value_ >> 32),
                     static_cast<std::uint32_t> (value_));
      return b;
    }

    wal_position wal_position::
    parse (const std::string& text)
    {
      // Two halves of one to eight hex digits each, nothing else.
      std::uint64_t v (0);
      std::size_t digits (0), halves (1);
      for (char c: text)
      {
        int d (c >= '0' && c <= '9'   ? c - '0'
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                      : -1);
        // A slash with no digit before it, or a second one, falls through to the next test, where
        // its d of -1 rejects the text.
        if (c == '/' && halves == 1 && digits != 0)
        {
          // For "16/B374D848", 0x16 moves up to 0x1600000000; later digits shift only within the
          // low half, giving 0x16B374D848.
          v <<= 32;
          ++halves;
          digits = 0;
        }
        else if (d < 0 || ++digits > 8)
          return wal_position ();
        else
          v = (v & ~std::uint64_t (0xffffffff)) |
              (((v & 0xffffffff) << 4) | std::uint64_t (d));
      }
      // "16" and "16/" yield zero, and so does a well-formed "0/0", so callers can't tell these
      // apart.
      return halves == 2 && digits != 0 ? wal_position (v) : wal_position ();
    }

    read_transaction_impl::
    read_transaction_impl (pgsql::database& db, const read_options& o)
        : transaction_impl (db, o.isolation, true, o.deferrable), options_ (o)
    {
    }

    details::shared_ptr<pgsql::connection> read_transaction_impl::
    take_connection ()
    {
      pgsql::database& db (static_cast<pgsql::database&> (database ()));
      return details::shared_ptr<pgsql::connection> (
        db.factory ().connect_read (options_));
    }
  }
}
