// A database that writes on its primary and reads on its standbys.
//
//   vesk::pgsql::routing_options o;        // read targets: every host of
//   o.max_read_connections = 8;            // the string, each on its own
//   vesk::pgsql::database db ("host=db1,db2,db3 dbname=library "
//                             "target_session_attrs=read-write",
//                             vesk::pgsql::routing_factory::maker (o));
//   vesk::transaction t (db.begin (vesk::pgsql::read_options ())); // standby
//   vesk::transact (db, [&] {...}, vesk::pgsql::read_policy (db));
//
// The routing factory holds a pool for the primary, on the database's own
// string (writes, and reads when no standby serves), and one pool per read
// target: each server's own string, given apart or found in the database's
// string (split_hosts). A read-only transaction (read_transaction_impl)
// takes a connection from the read targets in turn (read_balance), skipping
// those that are down or found to be primaries; a target that failed is
// tried again after recheck_interval.
//
// A server's role can change under an open connection: a standby promoted
// keeps its sessions. A pooled connection therefore is handed out only to
// the role of its pool: the in_hot_standby status that PostgreSQL 14+
// reports with every change (at connect, and at the end of each statement
// after a promotion) is looked at when a connection is opened and when it
// is given back, without a round trip; and after a failover event (any
// connection of the database lost, or refused as read-only, any open that
// failed, any role found changed) the next hand-out of each pooled
// connection asks the server (SELECT pg_is_in_recovery (): one round trip,
// once per event). So after a promotion at most one transaction per open
// connection reads on the promoted node. A connection older than
// max_lifetime is closed at hand-out and replaced.
//
// The factory belongs to its database; connect () and connect_read () may
// run on any thread, as may the release of their connections.
#ifndef VESK_PGSQL_ROUTING_HPP
#define VESK_PGSQL_ROUTING_HPP

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <vesk/connection-pool.hpp>
#include <vesk/transact.hpp>

#include <vesk/pgsql/connection-factory.hpp>
#include <vesk/pgsql/database.hpp>
#include <vesk/pgsql/details/export.hpp>
#include <vesk/pgsql/forward.hpp>
#include <vesk/pgsql/read-transaction.hpp>

namespace vesk
{
  namespace pgsql
  {
    // Which read target a read takes: each in turn, or the one with the
    // fewest connections in use (ties in turn).
    enum class read_balance
    {
      round_robin,
      least_used
    };

    struct routing_options
    {
      // A connection string per read target. Empty: every host (and port)
      // of the database's string, each a target of its own (the primary's
      // host included: it is skipped while it is the primary).
      std::vector<std::string> read_targets;

      // The primary's pool (see connection_pool_factory): at least one
      // connection is opened at once, so that a string that reaches no
      // primary fails in the database's constructor.
      std::size_t max_connections = 16;
      std::size_t min_connections = 1;

      // Each read target's pool; a target that cannot be reached at
      // construction is only marked down.
      std::size_t max_read_connections = 8;
      std::size_t min_read_connections = 0;

      // For every pool (vesk::connection_pool); zero waits forever.
      std::chrono::milliseconds acquire_timeout =
        vesk::connection_pool::default_acquire_timeout;

      // A pooled connection this old is closed at its next hand-out and
      // replaced (spreading reads over standbys added since, and ending
      // sessions that outgrew their memory). Zero: no limit.
      std::chrono::milliseconds max_lifetime = std::chrono::milliseconds::zero ();

      // How long a read target that could not be reached, or was a
      // primary, is left out before it is tried again.
      std::chrono::milliseconds recheck_interval = std::chrono::seconds (2);

      read_balance balance = read_balance::round_robin;

      // With no read target serving, reads run on the primary (true) or
      // fail with vesk::connection_lost, which vesk::transact runs again.
      bool primary_fallback = true;

      // Run on every connection opened, primary's and standbys' alike.
      connection_factory::connection_init init;
    };

    class VESK_PGSQL_EXPORT routing_factory: public connection_factory
    {
    public:
      // Opens the primary's first connections and the read targets'
      // min_read_connections; throws what the primary's open throws.
      routing_factory (pgsql::database& db, routing_options o);

      // Asserts that no connection is in use, and closes the idle ones.
      ~routing_factory () override;

      // A connection to the primary. What a pool of its own throws
      // (vesk::connection_lost, vesk::timeout), and connection_lost for a
      // new connection whose server turned out to be a standby.
      pgsql::connection*
      connect () override;

      // A connection to a read target that is a standby now and, when
      // o.after is set, has replayed it (asked before the connection is
      // returned, for at most o.wait); otherwise the primary's, unless
      // primary_fallback is off (vesk::connection_lost then). A target whose
      // pool is full is waited for (vesk::timeout past acquire_timeout).
      pgsql::connection*
      connect_read (const read_options& o) override;

      bool
      pooled () const override {return true;}

      const routing_options&
      options () const {return options_;}

      // The read targets, in the order in which they take turns.
      std::size_t
      read_targets () const {return standbys_.size ();}

      const std::string&
      read_target (std::size_t i) const;

      // Whether read target i is tried now (not down or a primary).
      bool
      read_target_available (std::size_t i) const;

      // Its connections open now, in use or idle.
      std::size_t
      read_target_connections (std::size_t i) const;

      // The primary's pool's bookkeeping.
      const vesk::connection_pool&
      pool () const;

      // Failover events so far (see above).
      std::uint64_t
      failover_events () const {return epoch_.load ();}

      // Each host of conninfo (host or hostaddr, with its port) as a
      // connection string of its own, in the string's order: the other
      // settings kept, target_session_attrs left out. Parsed by libpq
      // (PQconninfoParse), keywords or URI; a string that it cannot parse
      // throws as a connection attempt would (database_exception).
      static std::vector<std::string>
      split_hosts (const std::string& conninfo);

      static pgsql::database::factory_maker
      maker (routing_options o = routing_options ());

    protected:
      // Never called: every connection belongs to one server's pool.
      bool
      release (pooled_connection* c, bool reusable) override;

    private:
      class server_pool;

      void
      failover_event () noexcept {epoch_.fetch_add (1);}

      // The next read target to take, from the turn start on, among those
      // available and not in tried; null when none is.
      server_pool*
      pick (std::size_t start, std::uint64_t tried) const;

      routing_options options_;
      std::atomic<std::uint64_t> epoch_;
      std::atomic<std::size_t> turn_;
      std::unique_ptr<server_pool> primary_;
      std::vector<std::unique_ptr<server_pool>> standbys_;
    };

    // A retry policy whose attempts are read-only transactions of db as o
    // says (vesk::transact with p's other settings):
    //
    //   long long n = vesk::transact (db, [&] {return count_books (db);},
    //                                 vesk::pgsql::read_policy (db));
    //
    // db must outlive the policy.
    inline vesk::retry_policy
    read_policy (pgsql::database& db,
                 const read_options& o = read_options (),
                 vesk::retry_policy p = vesk::retry_policy ())
    {
      p.begin = [&db, o] {return db.begin (o);};
      return p;
    }
  }
}

#endif // VESK_PGSQL_ROUTING_HPP
