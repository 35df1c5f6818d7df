// The lazy collections of the owners of one query: each left to a pending
// loader that knows the others, so that the first load () of any reads
// all of them.
#ifndef VESK_MAPPING_DETAILS_LAZY_LOADING_HPP
#define VESK_MAPPING_DETAILS_LAZY_LOADING_HPP

#include <memory>
#include <utility>
#include <vector>

#include <vesk/database.hpp>
#include <vesk/mapping/relations.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // An owner whose collection is read: the object, and the pointer
      // that owns it when there is one (the children's relation back to it
      // is set to that instead of loaded).
      template <class T>
      struct many_owner
      {
        const T* object;
        std::shared_ptr<T> shared;
      };

      // The lazy collections of relation Ops (owners T, targets U, owner
      // ids I), each left to a pending loader that knows the other owners
      // of the query that read its owner. Ops gives element (), load (db,
      // owners) and load_copy (db, id, collection).
      template <class T, class U, class I, class Ops>
      struct lazy_loading
      {
        typedef many_owner<T> owner;

        // The owners of one query whose lazy collections load together.
        struct group
        {
          vesk::database* db;
          std::vector<std::weak_ptr<T>> owners;
        };

        struct pending: lazy_many<U>::pending
        {
          pending (vesk::database& d, std::shared_ptr<group> g,
                   std::weak_ptr<T> o, const I& i)
              : db (&d), together (std::move (g)), self (std::move (o)), id (i)
          {
          }

          // Every owner of the group whose collection is still to load
          // through it, c's among them; c alone when it is not (a copy).
          void
          load (const lazy_many<U>& c) override
          {
            if (std::shared_ptr<group> g = together)
            {
              std::vector<owner> owners;
              for (const std::weak_ptr<T>& w: g->owners)
                if (std::shared_ptr<T> o = w.lock ())
                {
                  const auto& p (
                    (o.get ()->*(Ops::element ().member))._pending ());
                  if (p != nullptr &&
                      static_cast<const pending*> (p.get ())->together == g)
                    owners.push_back (owner {o.get (), std::move (o)});
                }
              Ops::load (*db, owners);
            }
            if (!c.loaded ())
            {
              std::shared_ptr<T> o (self.lock ());
              if (o != nullptr &&
                  &(o.get ()->*(Ops::element ().member)) == &c)
                Ops::load (*db, std::vector<owner> {
                                  owner {o.get (), std::move (o)}});
              else
                Ops::load_copy (*db, id, c);
            }
          }

          vesk::database* db;
          std::shared_ptr<group> together;
          std::weak_ptr<T> self; // the owner, when a pointer owns it
          I id;
        };

        // Leaves o (of id) to load through g (null: alone); shared, when
        // not null, owns o.
        static void
        defer (vesk::database& db, const T& o, const I& id,
               std::shared_ptr<group> g, const std::shared_ptr<T>& shared)
        {
          const auto& m (o.*(Ops::element ().member));
          const_cast<lazy_many<U>&> (m)._reset (std::make_shared<pending> (
            db, std::move (g), std::weak_ptr<T> (shared), id));
        }
      };

    }
  }
}

#endif // VESK_MAPPING_DETAILS_LAZY_LOADING_HPP
