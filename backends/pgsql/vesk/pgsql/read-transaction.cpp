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
      char b[24];
      std::snprintf (b, sizeof (b), "%" PRIX32 "/%" PRIX32,
                     static_cast<std::uint32_t> (value_ >> 32),
                     static_cast<std::uint32_t> (value_));
      return b;
    }

    wal_position wal_position::
    parse (const std::string& text)
    {
      std::uint32_t hi (0), lo (0);
      int n (0);
      if (std::sscanf (text.c_str (), "%" SCNx32 "/%" SCNx32 "%n", &hi, &lo,
                       &n) != 2 ||
          static_cast<std::size_t> (n) != text.size ())
        return wal_position ();
      return wal_position ((static_cast<std::uint64_t> (hi) << 32) | lo);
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
