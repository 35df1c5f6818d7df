// The layer's prepared statements of one connection, kept in the
// connection's prepared-query cache by class, kind and pattern of present
// columns, and the thread's memory of the last one of each kind.
#ifndef VESK_MAPPING_DETAILS_STATEMENT_CACHE_HPP
#define VESK_MAPPING_DETAILS_STATEMENT_CACHE_HPP

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <typeinfo>
#include <vector>

#include <vesk/connection.hpp>
#include <vesk/mapping/details/noinline.hpp>
#include <vesk/prepared-query.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // A prepared statement of the layer's, with the image and bind
      // records it was prepared over, kept in the per-connection cache.
      struct cached_statement
      {
        virtual ~cached_statement () = default;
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

      // Bumped whenever a statement cache goes, so that a thread's
      // remembered cache is never one that is gone. One counter in the
      // whole program, whichever shared library destroys the cache.
      VESK_MAPPING_SHARED inline std::atomic<std::uint64_t>&
      cache_generation ()
      {
        static std::atomic<std::uint64_t> g (0);
        return g;
      }

      // The layer's prepared statements of one connection, cached in the
      // connection's prepared-query cache under one name, so that they live
      // as long as the connection and are finalised before it closes.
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

        std::map<statement_key, std::unique_ptr<cached_statement>> entries;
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

      template <class Tr>
      cached_statement*
      find_cached (vesk::connection& c, const void* cls, unsigned kind,
                   std::uint64_t pattern)
      {
        auto& m (cache_of<Tr> (c).entries);
        auto i (m.find (statement_key {cls, kind, pattern}));
        return i != m.end () ? i->second.get () : nullptr;
      }

      template <class Tr>
      cached_statement*
      add_cached (vesk::connection& c, const void* cls, unsigned kind,
                  std::uint64_t pattern, std::unique_ptr<cached_statement> e)
      {
        cached_statement* r (e.get ());
        cache_of<Tr> (c).entries.emplace (statement_key {cls, kind, pattern},
                                          std::move (e));
        return r;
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
        };
        static thread_local last_type last {nullptr, 0, 0, nullptr};

        std::uint64_t g (cache_generation ().load (std::memory_order_acquire));
        if (last.entry != nullptr && last.conn == &c &&
            last.pattern == pattern && last.generation == g)
          return *last.entry;

        cached_statement* x (find_cached<Tr> (c, cls, kind, pattern));
        if (x == nullptr)
          x = add_cached<Tr> (c, cls, kind, pattern,
                              std::unique_ptr<cached_statement> (make ()));

        E& r (static_cast<E&> (*x));
        last = last_type {&c, pattern, g, &r};
        return r;
      }
    }
  }
}

#endif // VESK_MAPPING_DETAILS_STATEMENT_CACHE_HPP
