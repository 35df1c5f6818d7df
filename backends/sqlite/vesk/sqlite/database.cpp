#include <vesk/sqlite/database.hpp>

#include <vesk/backend/schema-version.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/connection-factory.hpp>
#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/schema-version.hpp>
#include <vesk/sqlite/transaction.hpp>

namespace vesk
{
  namespace sqlite
  {
    database::
    database (const std::string& name,
              int flags,
              bool foreign_keys,
              const std::string& vfs,
              factory_maker maker)
        : vesk::database (id_sqlite),
          name_ (name),
          flags_ (flags),
          foreign_keys_ (foreign_keys),
          vfs_ (vfs)
    {
      factory_ = maker ? maker (*this)
                       : single_connection_factory::maker () (*this);
    }

    database::
    ~database ()
    {
      factory_.reset ();
    }

    // The implementation takes its connection when it starts.
    vesk::transaction_impl* database::
    begin ()
    {
      return new transaction_impl (*this, transaction_impl::deferred);
    }

    vesk::transaction_impl* database::
    begin_immediate ()
    {
      return new transaction_impl (*this, transaction_impl::immediate);
    }

    vesk::transaction_impl* database::
    begin_exclusive ()
    {
      return new transaction_impl (*this, transaction_impl::exclusive);
    }

    details::shared_ptr<sqlite::connection> database::
    connection ()
    {
      return details::shared_ptr<sqlite::connection> (factory_->connect ());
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

      details::shared_ptr<sqlite::connection> c (
        vesk::backend::current_connection<sqlite::connection> (*this));

      // Outside one, never from the pool: this runs under the core's
      // schema-version mutex, and the threads holding every pooled
      // connection may be waiting for that mutex.
      if (!c)
        c.reset (factory_->connect_at_once ());

      // The core's record is the one copy: a version of 0 is stored too (it
      // counts as not cached, so the next read asks again) so that the
      // reference has something to refer to.
      self.schema_version_migration (
        read_schema_version (*c, version_table (name), name), name);

      return schema_version_map_.find (name)->second;
    }
  }
}
