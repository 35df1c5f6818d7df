// The layer's prepared statements of one connection, kept in the
// connection's prepared-query cache by class, kind and pattern of present
// columns (a query's by the structure of its condition), at most
// statement_cache_limit () of them, the least recently used going first;
// and the thread's memory of the last one of each kind.
#ifndef VESK_MAPPING_DETAILS_STATEMENT_CACHE_HPP
#define VESK_MAPPING_DETAILS_STATEMENT_CACHE_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <vesk/connection.hpp>
#include <vesk/details/assert.hpp>
#include <vesk/mapping/details/noinline.hpp>
#include <vesk/prepared-query.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // A prepared statement of the layer's, with the image and bind
      // records it was prepared over, kept in the per-connection cache. An
      // entry is used only until the next one is asked for: asking may
      // evict any entry but the one it returns.
      struct cached_statement
      {
        virtual ~cached_statement () = default;

        // The cache's order of use, the most recent last.
        cached_statement* older = nullptr;
        cached_statement* newer = nullptr;
      };

      struct statement_key
      {
        const void* cls;
        unsigned kind;
        std::uint64_t pattern;

        bool
        operator< (const statement_key& x) const
        {
          return cls != x.cls     ? std::less<const void*> () (cls, x.cls)
                 : kind != x.kind ? kind < x.kind
                                  : pattern < x.pattern;
        }
      };

      // Bumped whenever a statement cache goes or evicts a statement, so
      // that a thread's remembered cache or statement is never one that is
      // gone. One counter in the whole program, whichever shared library
      // destroys the cache.
      VESK_MAPPING_SHARED inline std::atomic<std::uint64_t>&
      cache_generation ()
      {
        static std::atomic<std::uint64_t> g (0);
        return g;
      }

      // The bound of every connection's statement cache, one in the whole
      // program.
      VESK_MAPPING_SHARED inline std::atomic<std::size_t>&
      cache_limit ()
      {
        static std::atomic<std::size_t> n (256);
        return n;
      }

      // Whether a backend's traits offer a statement queue (PostgreSQL's),
      // in which the connection may hold writes (write-behind); without one
      // every write runs at once.
      template <class Tr, class = void>
      struct has_statement_queue: std::false_type {};

      template <class Tr>
      struct has_statement_queue<Tr,
                                 std::void_t<typename Tr::statement_queue>>
          : std::true_type {};

      // The layer's prepared statements of one connection, cached in the
      // connection's prepared-query cache under one name, so that they live
      // as long as the connection and are finalised before it closes.
      // Beyond the bound, the least recently used statement is destroyed,
      // which releases it on the server too (a backend's statement
      // finalises or deallocates itself).
      template <class Tr>
      class statement_cache: public vesk::prepared_query_impl
      {
      public:
        explicit statement_cache (vesk::connection& c)
            : vesk::prepared_query_impl (c)
        {
          name = "vesk::mapping statements";
        }

        ~statement_cache () override
        {
          entries.clear ();
          cache_generation ().fetch_add (1, std::memory_order_acq_rel);
        }

        cached_statement*
        find (const statement_key& k)
        {
          auto i (entries.find (k));
          if (i == entries.end ())
            return nullptr;
          touch (*i->second);
          trim ();
          return i->second.get ();
        }

        // Finds and adds make the entry they return the most recently used,
        // then evict the least recently used beyond the bound (a lowered
        // bound holds from the next lookup on).
        cached_statement*
        add (const statement_key& k, std::unique_ptr<cached_statement> e)
        {
          cached_statement* r (e.get ());
          auto i (entries.emplace (k, std::move (e)).first);
          try
          {
            keys.emplace (r, k);
          }
          catch (...)
          {
            entries.erase (i);
            throw;
          }
          link (*r);
          trim ();
          return r;
        }

        // Destroys the entry of k, if any.
        void
        drop (const statement_key& k)
        {
          auto i (entries.find (k));
          if (i != entries.end ())
            evict (i->second.get ());
        }

        // Makes e the most recently used.
        void
        touch (cached_statement& e)
        {
          if (&e == newest)
            return;
          unlink (e);
          link (e);
        }

        std::size_t
        size () const {return entries.size ();}

      private:
        void
        link (cached_statement& e)
        {
          e.older = newest;
          e.newer = nullptr;
          if (newest != nullptr)
            newest->newer = &e;
          else
            oldest = &e;
          newest = &e;
        }

        void
        unlink (cached_statement& e)
        {
          (e.older != nullptr ? e.older->newer : oldest) = e.newer;
          (e.newer != nullptr ? e.newer->older : newest) = e.older;
        }

        void
        trim ()
        {
          std::size_t n (cache_limit ().load (std::memory_order_relaxed));
          while (entries.size () > n && oldest != newest)
            evict (oldest);
        }

        void
        evict (cached_statement* e)
        {
          // A write that the connection holds may use any of its
          // statements: the held writes run before one goes.
          if constexpr (has_statement_queue<Tr>::value)
            static_cast<typename Tr::connection_type&> (conn).flush_held ();
          unlink (*e);
          auto k (keys.find (e));
          statement_key x (k->second);
          keys.erase (k);
          cache_generation ().fetch_add (1, std::memory_order_acq_rel);
          entries.erase (x);
        }

        std::map<statement_key, std::unique_ptr<cached_statement>> entries;
        std::map<const cached_statement*, statement_key> keys;
        cached_statement* oldest = nullptr;
        cached_statement* newest = nullptr;
      };

      template <class Tr>
      statement_cache<Tr>&
      cache_of (vesk::connection& c)
      {
        struct last_type
        {
          const vesk::connection* conn;
          statement_cache<Tr>* cache;
          std::uint64_t generation;
        };
        static thread_local last_type last {nullptr, nullptr, 0};

        std::uint64_t g (cache_generation ().load (std::memory_order_acquire));
        if (last.conn == &c && last.generation == g)
          return *last.cache;

        vesk::details::shared_ptr<statement_cache<Tr>> p (
          c.lookup_query<statement_cache<Tr>> ("vesk::mapping statements"));
        statement_cache<Tr>* r (p.get ());
        if (r == nullptr)
        {
          p.reset (new statement_cache<Tr> (c));
          r = p.get ();
          c.cache_query (p);
        }

        last = last_type {&c, r, g};
        return *r;
      }

      // The cached statement of (cls, kind, pattern) on c, made by make ()
      // (a new E) when there is none yet. The thread remembers
      // the last one of each kind, so that a run of one operation looks
      // nothing up.
      template <class E, class Tr, class Make>
      E&
      cached (vesk::connection& c, const void* cls, unsigned kind,
              std::uint64_t pattern, Make&& make)
      {
        struct last_type
        {
          const vesk::connection* conn;
          std::uint64_t pattern;
          std::uint64_t generation;
          E* entry;
          statement_cache<Tr>* cache;
        };
        static thread_local last_type last {nullptr, 0, 0, nullptr, nullptr};

        std::uint64_t g (cache_generation ().load (std::memory_order_acquire));
        if (last.entry != nullptr && last.conn == &c &&
            last.pattern == pattern && last.generation == g)
        {
          last.cache->touch (*last.entry);
          return *last.entry;
        }

        statement_cache<Tr>& sc (cache_of<Tr> (c));
        statement_key k {cls, kind, pattern};
        cached_statement* x (sc.find (k));
        if (x == nullptr)
          x = sc.add (k, std::unique_ptr<cached_statement> (make ()));

        E& r (static_cast<E&> (*x));
        last = last_type {&c, pattern,
                          cache_generation ().load (std::memory_order_acquire),
                          &r, &sc};
        return r;
      }
    }
  }
}

#endif // VESK_MAPPING_DETAILS_STATEMENT_CACHE_HPP
