#include <vesk/pgsql/database.hpp>

#include <vesk/backend/schema-version.hpp>
#include <vesk/details/assert.hpp>
#include <vesk/transaction.hpp>

#include <vesk/pgsql/connection-factory.hpp>
#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/schema-version.hpp>
#include <vesk/pgsql/statement.hpp>
#include <vesk/pgsql/transaction.hpp>

namespace vesk
{
  namespace pgsql
  {
    database::
    database (const std::string& conninfo, factory_maker maker)
        : vesk::database (id_pgsql),
          conninfo_ (conninfo),
          named_statements_ (true),
          deferred_begin_ (false),
          timeout_ (0)
    {
      factory_ = maker ? maker (*this)
                       : single_connection_factory::maker () (*this);
      factory_->constructed_ = true;
    }

    database::
    ~database ()
    {
      factory_.reset ();
    }

    vesk::transaction_impl* database::
    begin ()
    {
      return begin (transaction_impl::isolation_default);
    }

    vesk::transaction_impl* database::
    begin (transaction_impl::isolation_level isolation,
           bool read_only,
           bool deferrable)
    {
      if (read_only)
      {
        read_options o;
        o.isolation = isolation;
        o.deferrable = deferrable;
        return begin (o);
      }
      return new transaction_impl (*this, isolation, false, deferrable);
    }

    vesk::transaction_impl* database::
    begin (const read_options& o)
    {
      return new read_transaction_impl (*this, o);
    }

    wal_position database::
    commit_position ()
    {
      // Inside a transaction the position would precede its own commit.
      VESK_ASSERT (!vesk::backend::current_connection<pgsql::connection> (
        *this));

      // An insert position at the start of a page lies past the page's
      // header (24 bytes, 40 on a segment's first page, on the 64-bit
      // servers), while a standby that replayed the record ending there
      // reports the page's start: the position taken is that start, which
      // the last record ended at, so that the read need not wait for the
      // next record.
      static const char* const text =
        "SELECT l - CASE WHEN l % s = 40 THEN 40 WHEN l % b = 24 THEN 24 "
        "ELSE 0 END FROM (SELECT (pg_current_wal_insert_lsn () - '0/0')::int8"
        " AS l, current_setting ('wal_block_size')::int8 AS b, "
        "(SELECT setting::int8 FROM pg_settings "
        "WHERE name = 'wal_segment_size') AS s) p";

      details::shared_ptr<pgsql::connection> c (connection ());
      long long v (0);
      bind r[1] = {bind_value (v)};
      binding rb (r, 1);
      select_statement s (*c, std::string (text), nullptr, rb);
      s.execute ();
      s.fetch ();
      s.free_result ();
      return wal_position (static_cast<std::uint64_t> (v));
    }

    void database::
    timeout (std::chrono::milliseconds t)
    {
      VESK_ASSERT (t.count () >= 0);
      timeout_.store (t.count ());
    }

    details::shared_ptr<pgsql::connection> database::
    connection ()
    {
      return details::shared_ptr<pgsql::connection> (factory_->connect ());
    }

    vesk::connection* database::
    acquire_connection ()
    {
      return factory_->connect ();
    }

    std::string database::
    version_table (const std::string& name) const
    {
      return vesk::backend::version_table (*this, name);
    }

    const vesk::schema_version_migration& database::
    load_schema_version (const std::string& name) const
    {
      database& self (const_cast<database&> (*this));

      details::shared_ptr<pgsql::connection> c (
        vesk::backend::current_connection<pgsql::connection> (*this));

      if (!c)
        c = self.connection ();

      vesk::schema_version_migration v (
        read_schema_version (*c, version_table (name), name));

      // The core's record is the one owner of the version; it is created
      // when missing and stays where it is.
      self.schema_version_migration (v, name);
      return self.schema_version_map_.find (name)->second;
    }
  }
}
