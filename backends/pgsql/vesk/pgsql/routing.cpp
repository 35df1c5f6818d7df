#include <vesk/pgsql/routing.hpp>

#include <algorithm>
#include <cstring>
#include <thread>

#include <libpq-fe.h>

#include <vesk/details/assert.hpp>
#include <vesk/exceptions.hpp>

#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/error.hpp>
#include <vesk/pgsql/exceptions.hpp>

namespace vesk
{
  namespace pgsql
  {
    namespace
    {
      typedef std::chrono::steady_clock clock;

      std::vector<std::string>
      split_list (const char* v)
      {
        std::vector<std::string> r;
        for (const char* p (v);; ++p)
        {
          const char* e (std::strchr (p, ','));
          r.emplace_back (p, e != nullptr ? e : p + std::strlen (p));
          if (e == nullptr)
            break;
          p = e;
        }
        return r;
      }

      // A keyword's value as libpq reads it back, whatever it holds.
      void
      append (std::string& s, const char* keyword, const std::string& v)
      {
        if (!s.empty ())
          s += ' ';
        s += keyword;
        s += "='";
        for (char c: v)
        {
          if (c == '\'' || c == '\\')
            s += '\\';
          s += c;
        }
        s += '\'';
      }

      // Whether c's server is a standby, as it last reported
      // (in_hot_standby, PostgreSQL 14+); null when it reports nothing.
      const char*
      reported_role (const pgsql::connection& c)
      {
        return PQparameterStatus (c.handle (), "in_hot_standby");
      }
    }

    // The pool of one server: the primary (on the database's string) or a
    // read target. Its connections are given back to it.
    class routing_factory::server_pool: public connection_factory
    {
    public:
      server_pool (routing_factory& owner, std::string conninfo, bool primary,
                   std::size_t max, std::size_t min)
          : connection_factory (owner.database (), owner.options_.init,
                                std::move (conninfo)),
            owner_ (owner), primary_ (primary),
            pool_ (max, min,
                   owner.options_.acquire_timeout ==
                       std::chrono::milliseconds::zero ()
                     ? vesk::connection_pool::wait_forever
                     : owner.options_.acquire_timeout),
            in_use_ (0), down_until_ (clock::rep (0))
      {
      }

      ~server_pool () override
      {
        VESK_ASSERT (pool_.open_connections () == pool_.idle_connections ());
        pool_.close_idle ();
      }

      // Opens n idle connections; what an open throws passes out, with
      // those opened before kept.
      void
      open (std::size_t n)
      {
        for (std::size_t i (0); i != n; ++i)
        {
          pooled_connection* c (create_checked ());
          pool_.add_idle (c);
        }
      }

      pgsql::connection*
      connect () override;

      bool
      pooled () const override {return true;}

      bool
      available () const
      {
        return clock::now ().time_since_epoch ().count () >=
               down_until_.load ();
      }

      // Left out until the recheck interval has passed.
      void
      down () noexcept
      {
        down_until_.store ((clock::now () + owner_.options_.recheck_interval)
                             .time_since_epoch ()
                             .count ());
      }

      // A server of the other role now: its idle sessions are of no use.
      void
      role_changed () noexcept
      {
        down ();
        pool_.close_idle ();
      }

      std::size_t
      in_use () const {return in_use_.load ();}

      const vesk::connection_pool&
      pool () const {return pool_;}

    protected:
      bool
      constructed () const override {return owner_.constructed ();}

      bool
      release (pooled_connection* c, bool reusable) override;

    private:
      // Whether c's server has this pool's role, asking it when a failover
      // event came after the last check (and then marking c checked).
      // What the question throws passes out.
      bool
      serves (pooled_connection& c);

      // A new connection, of this pool's role; connection_lost when its
      // server has the other one.
      pooled_connection*
      create_checked ();

      [[noreturn]] void
      wrong_role ();

      bool
      expired (const pooled_connection& c) const
      {
        std::chrono::milliseconds l (owner_.options_.max_lifetime);
        return l != std::chrono::milliseconds::zero () &&
               clock::now () - c.opened () >= l;
      }

      routing_factory& owner_;
      const bool primary_;
      vesk::connection_pool pool_;
      std::atomic<std::size_t> in_use_;
      std::atomic<clock::rep> down_until_;
    };

    bool routing_factory::server_pool::
    serves (pooled_connection& c)
    {
      std::uint64_t epoch (owner_.epoch_.load ());

      // A status that shows the other role already needs no question; one
      // that shows this pool's may be older than a promotion.
      const char* s (reported_role (c));
      if (s != nullptr && (std::strcmp (s, "on") == 0) == primary_)
        return false;

      if (c.checked () != epoch)
      {
        bool standby (c.execute ("SELECT 1 WHERE pg_is_in_recovery ()") != 0);
        if (standby == primary_)
          return false;
        c.checked (epoch);
      }
      return true;
    }

    void routing_factory::server_pool::
    wrong_role ()
    {
      // libpq's own words for the same refusal (target_session_attrs).
      translate_connect_error (primary_ ? "server is in hot standby mode"
                                        : "server is not in hot standby mode");
    }

    connection_factory::pooled_connection* routing_factory::server_pool::
    create_checked ()
    {
      std::uint64_t epoch (owner_.epoch_.load ());
      std::unique_ptr<pooled_connection> c (create ());

      // The status of a new session is fresh: it came with the startup.
      const char* s (reported_role (*c));
      bool ok (s != nullptr ? (std::strcmp (s, "on") == 0) != primary_
                            : serves (*c));
      if (!ok)
      {
        c.reset ();
        wrong_role ();
      }
      c->checked (epoch);
      return c.release ();
    }

    pgsql::connection* routing_factory::server_pool::
    connect ()
    {
      for (;;)
      {
        pooled_connection* c (static_cast<pooled_connection*> (pool_.acquire ()));

        if (c == nullptr)
        {
          try
          {
            c = create_checked ();
          }
          catch (...)
          {
            // The primary gone, or a standby where it was: failing over. A
            // read target that is down, or the primary, says nothing new.
            pool_.open_failed ();
            if (primary_)
              owner_.failover_event ();
            throw;
          }
        }
        else
        {
          // Gone while idle (a lost session: an event), too old, or its
          // server changed role.
          bool keep (false), role (true);
          if (c->closed_by_server ())
            owner_.failover_event ();
          else if (!expired (*c))
          {
            try
            {
              role = serves (*c);
              keep = role;
            }
            catch (const vesk::exception&)
            {
              owner_.failover_event ();
            }
          }

          if (!keep)
          {
            delete c;
            pool_.closed ();

            if (!role)
            {
              owner_.failover_event ();
              if (!primary_)
              {
                role_changed ();
                wrong_role ();
              }
            }
            continue;
          }
        }

        in_use_.fetch_add (1);
        return hand_out (c);
      }
    }

    bool routing_factory::server_pool::
    release (pooled_connection* c, bool reusable)
    {
      in_use_.fetch_sub (1);

      // Lost, or refused a write as read-only: the cluster may be failing
      // over. A status that shows the other role after the last statement
      // means that it did.
      if (!reusable)
      {
        if (c->broken () || c->discard ())
          owner_.failover_event ();
      }
      else if (const char* s = reported_role (*c))
      {
        if ((std::strcmp (s, "on") == 0) == primary_)
        {
          reusable = false;
          owner_.failover_event ();
          if (!primary_)
            role_changed ();
        }
      }

      pool_.release_or_close (c, reusable);
      return false;
    }

    // routing_factory
    //
    routing_factory::
    routing_factory (pgsql::database& db, routing_options o)
        : connection_factory (db, nullptr), options_ (std::move (o)),
          epoch_ (0), turn_ (0)
    {
      VESK_ASSERT (options_.max_connections == 0 ||
                   options_.min_connections <= options_.max_connections);
      VESK_ASSERT (options_.max_read_connections == 0 ||
                   options_.min_read_connections <=
                     options_.max_read_connections);

      std::vector<std::string> targets (
        options_.read_targets.empty () ? split_hosts (db.conninfo ())
                                       : options_.read_targets);

      // A bit per target in the picker's mask.
      VESK_ASSERT (targets.size () <= 64);

      primary_.reset (new server_pool (*this, db.conninfo (), true,
                                       options_.max_connections,
                                       options_.min_connections));
      primary_->open (std::max<std::size_t> (options_.min_connections, 1));

      for (std::string& t: targets)
      {
        standbys_.emplace_back (new server_pool (
          *this, std::move (t), false, options_.max_read_connections,
          options_.min_read_connections));
        try
        {
          standbys_.back ()->open (options_.min_read_connections);
        }
        catch (const vesk::exception&)
        {
          standbys_.back ()->down ();
        }
      }
    }

    routing_factory::
    ~routing_factory ()
    {
      standbys_.clear ();
      primary_.reset ();
    }

    pgsql::connection* routing_factory::
    connect ()
    {
      return primary_->connect ();
    }

    routing_factory::server_pool* routing_factory::
    pick (std::size_t start, std::uint64_t tried) const
    {
      std::size_t n (standbys_.size ()), candidates (0);
      for (std::size_t i (0); i != n; ++i)
        if ((tried & (std::uint64_t (1) << i)) == 0 &&
            standbys_[i]->available ())
          ++candidates;
      if (candidates == 0)
        return nullptr;

      // The turn counts among the candidates only, so that a target left
      // out gives its turns to all the others alike, not to its successor.
      // Least used: ties go in turn too.
      bool turns (options_.balance == read_balance::round_robin);
      server_pool* r (nullptr);
      for (std::size_t k (0), skip (start % candidates); k != n; ++k)
      {
        std::size_t i (turns ? k : (start + k) % n);
        server_pool* s (standbys_[i].get ());
        if ((tried & (std::uint64_t (1) << i)) != 0 || !s->available ())
          continue;

        if (turns)
        {
          if (skip-- == 0)
            return s;
        }
        else if (r == nullptr || s->in_use () < r->in_use ())
          r = s;
      }
      return r;
    }

    pgsql::connection* routing_factory::
    connect_read (const read_options& o)
    {
      clock::time_point deadline (clock::now () + o.wait);
      std::string replayed;
      if (o.after)
        replayed = "SELECT 1 WHERE pg_last_wal_replay_lsn () >= '" +
                   o.after.text () + "'";

      std::size_t start (turn_.fetch_add (1));
      std::uint64_t tried (0);
      bool behind (false);
      while (!behind)
      {
        server_pool* s (pick (start, tried));
        if (s == nullptr)
          break;

        std::size_t i (0);
        while (standbys_[i].get () != s)
          ++i;
        tried |= std::uint64_t (1) << i;

        details::shared_ptr<pgsql::connection> c;
        try
        {
          c.reset (s->connect ());
        }
        catch (const vesk::connection_lost&)
        {
          s->down ();
          continue;
        }
        catch (const database_exception&)
        {
          s->down ();
          continue;
        }

        if (replayed.empty ())
          return c.release ();

        // Asked every few milliseconds, doubling up to 16 ms, never past
        // the bound; then the primary, which has every commit.
        for (std::chrono::milliseconds pause (1);;
             pause = std::min (pause * 2, std::chrono::milliseconds (16)))
        {
          if (c->execute (replayed) != 0)
            return c.release ();

          clock::time_point now (clock::now ());
          if (now >= deadline)
            break;
          std::this_thread::sleep_for (
            std::min<clock::duration> (pause, deadline - now));
        }
        behind = true;
      }

      if (!options_.primary_fallback && !behind)
      {
        diagnostics d;
        d.message = "no read target is a standby that can be reached now";
        d.category = vesk::error_category::connection;
        throw vesk::reported<vesk::connection_lost> (d.report ());
      }

      return primary_->connect ();
    }

    bool routing_factory::
    release (pooled_connection*, bool)
    {
      VESK_ASSERT (false);
      return true;
    }

    const std::string& routing_factory::
    read_target (std::size_t i) const
    {
      return standbys_.at (i)->conninfo ();
    }

    bool routing_factory::
    read_target_available (std::size_t i) const
    {
      return standbys_.at (i)->available ();
    }

    std::size_t routing_factory::
    read_target_connections (std::size_t i) const
    {
      return standbys_.at (i)->pool ().open_connections ();
    }

    const vesk::connection_pool& routing_factory::
    pool () const
    {
      return primary_->pool ();
    }

    std::vector<std::string> routing_factory::
    split_hosts (const std::string& conninfo)
    {
      char* error (nullptr);
      PQconninfoOption* options (PQconninfoParse (conninfo.c_str (), &error));
      if (options == nullptr)
      {
        std::string m (error != nullptr ? error : "out of memory");
        PQfreemem (error);
        translate_connect_error (m);
      }

      std::vector<std::string> hosts, addresses, ports;
      std::string rest;
      for (PQconninfoOption* p (options); p->keyword != nullptr; ++p)
      {
        if (p->val == nullptr)
          continue;

        const char* k (p->keyword);
        if (std::strcmp (k, "host") == 0)
          hosts = split_list (p->val);
        else if (std::strcmp (k, "hostaddr") == 0)
          addresses = split_list (p->val);
        else if (std::strcmp (k, "port") == 0)
          ports = split_list (p->val);
        else if (std::strcmp (k, "target_session_attrs") != 0)
          append (rest, k, p->val);
      }
      PQconninfoFree (options);

      std::size_t n (std::max<std::size_t> (
        std::max (hosts.size (), addresses.size ()), 1));

      std::vector<std::string> r;
      for (std::size_t i (0); i != n; ++i)
      {
        // A single port serves every host.
        std::string s;
        if (i < hosts.size () && !hosts[i].empty ())
          append (s, "host", hosts[i]);
        if (i < addresses.size () && !addresses[i].empty ())
          append (s, "hostaddr", addresses[i]);
        const std::string* port (ports.size () == 1 ? &ports[0]
                                 : i < ports.size () ? &ports[i]
                                                     : nullptr);
        if (port != nullptr && !port->empty ())
          append (s, "port", *port);
        if (!rest.empty ())
          s += (s.empty () ? "" : " ") + rest;
        r.push_back (std::move (s));
      }
      return r;
    }

    pgsql::database::factory_maker routing_factory::
    maker (routing_options o)
    {
      return vesk::backend::factory_maker<routing_factory, pgsql::database> (o);
    }
  }
}
