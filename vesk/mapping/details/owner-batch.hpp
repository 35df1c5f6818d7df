// The loading of to-many relations for the owners of one query together:
// an owner_scope opened by a query of T collects the owners it completes,
// and its flush reads each eager relation of all of them in one statement
// (the target's rows whose relation column is IN the owners' ids); a lazy
// relation's owners share one group, read whole at the first load () of
// any of them.
#ifndef VESK_MAPPING_DETAILS_OWNER_BATCH_HPP
#define VESK_MAPPING_DETAILS_OWNER_BATCH_HPP

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <vesk/mapping/details/query-engine.hpp>
#include <vesk/mapping/relations.hpp>
#include <vesk/query.hpp>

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

      // The to-many relation J of T: its target's rows read for one or
      // more owners.
      template <class T, class Tr, std::size_t J>
      struct to_many_ops
      {
        typedef desc<T> d;
        typedef typename d::template element_type<J> E;
        typedef typename E::target_type U;
        typedef std::remove_cv_t<typename E::member_type> M;
        typedef row_codec<T, Tr> codec;
        typedef typename codec::id_t id_t;
        typedef std::vector<std::shared_ptr<U>> vector_type;

        static constexpr bool lazy = many_of<M>::lazy;

        static constexpr const E&
        element () {return d::template element<J> ();}

        static constexpr std::size_t inverse_index =
          member_index<U> (element ().inverse);

        static constexpr std::size_t
        find_order ()
        {
          if constexpr (std::is_void_v<typename E::order_type>)
            return npos;
          else
            return member_index<U> (element ().order_);
        }

        static constexpr std::size_t order_index = find_order ();

        // The relation's column in the target's table.
        static constexpr vesk::query_column<id_t> column {
          desc<U>::value.name,
          desc<U>::template element<inverse_index> ().name};

        static void
        quoted (std::string& r, const char* table, const char* name)
        {
          r += Tr::quote_open;
          r += table;
          r += Tr::quote_close;
          r += '.';
          r += Tr::quote_open;
          r += name;
          r += Tr::quote_close;
        }

        // ORDER BY the declared column, then the target's id.
        static const std::string&
        order_text ()
        {
          static const std::string r (
            []
            {
              const char* table (desc<U>::value.name);
              std::string s ("ORDER BY ");
              if constexpr (order_index != npos)
              {
                quoted (s, table,
                        desc<U>::template element<order_index> ().name);
                if (element ().descending_)
                  s += " DESC";
                s += ", ";
              }
              quoted (s, table,
                      desc<U>::template element<desc<U>::id_index> ().name);
              return s;
            }());
          return r;
        }

        // The owner's id that child c's relation holds, null when none.
        static const id_t*
        owner_id (const U& c)
        {
          const auto& p (c.*(element ().inverse));
          typedef std::remove_cv_t<std::remove_reference_t<decltype (p)>> P;
          if constexpr (relation_of<P>::lazy)
          {
            if (p.get () != nullptr)
              return &codec::id_of (*p.get ());
            return static_cast<const id_t*> (p._id ());
          }
          else
            return p != nullptr ? &codec::id_of (*p) : nullptr;
        }

        static void
        assign (const T& o, vector_type v)
        {
          const M& m (o.*(element ().member));
          if constexpr (lazy)
            m._set (std::move (v));
          else
            const_cast<M&> (m) = std::move (v);
        }

        typedef many_owner<T> owner;

        // Reads the collections of owners, in one statement.
        static void
        load (vesk::database& db, const std::vector<owner>& owners)
        {
          if (owners.empty ())
            return;
          std::vector<id_t> ids;
          ids.reserve (owners.size ());
          for (const owner& o: owners)
            ids.push_back (codec::id_of (*o.object));

          std::map<id_t, std::size_t> at;
          for (std::size_t i (0); i != owners.size (); ++i)
            at.emplace (ids[i], i);

          typedef row_codec<U, Tr> target_codec;
          typedef std::remove_cv_t<typename target_codec::template element_t<
            inverse_index>::member_type>
            P;
          auto set = [&owners, &at] (U& c,
                                     const typename target_codec::relations& r)
          {
            if constexpr (!relation_of<P>::lazy)
            {
              const auto& id (details::at<inverse_index> (r));
              if (id)
              {
                auto i (at.find (*id));
                if (i != at.end () && owners[i->second].shared != nullptr)
                {
                  c.*(element ().inverse) = owners[i->second].shared;
                  return target_codec::bit (inverse_index);
                }
              }
            }
            (void) c;
            (void) r;
            return std::uint64_t (0);
          };

          vesk::query_base q (column.in_range (ids.begin (), ids.end ()));
          q += order_text ();
          vector_type children (ops<U, Tr>::query_with (db, q, set));

          if (owners.size () == 1)
          {
            assign (*owners.front ().object, std::move (children));
            return;
          }

          std::vector<vector_type> split (owners.size ());
          for (std::shared_ptr<U>& c: children)
            if (const id_t* id = owner_id (*c))
            {
              auto i (at.find (*id));
              if (i != at.end ())
                split[i->second].push_back (std::move (c));
            }
          for (std::size_t i (0); i != owners.size (); ++i)
            assign (*owners[i].object, std::move (split[i]));
        }

        static vector_type
        alone (vesk::database& db, const id_t& id)
        {
          vesk::query_base q (column.in_range (&id, &id + 1));
          q += order_text ();
          return ops<U, Tr>::query (db, q);
        }

        // Reads the collection c of a copy of the owner of that id.
        static void
        load_copy (vesk::database& db, const id_t& id, const lazy_many<U>& c)
        {
          vector_type v (alone (db, id));
          c._set (std::move (v));
        }

        typedef lazy_loading<T, U, id_t, to_many_ops> loading;
        typedef typename loading::group group;

        static void
        defer (vesk::database& db, const T& o, std::shared_ptr<group> g,
               const std::shared_ptr<T>& shared)
        {
          loading::defer (db, o, codec::id_of (o), std::move (g), shared);
        }
      };

      // T's to-many relations, completed with each object read.
      template <class T, class Tr>
      struct many_relations
      {
        typedef desc<T> d;
        static constexpr bool has = d::count (role::to_many) != 0;

        // Calls f (integral_constant<J>) for each to-many relation J.
        template <class F>
        static constexpr void
        relations (F&& f)
        {
          if constexpr (has)
            each<d::total> (
              [&f] (auto i)
              {
                constexpr std::size_t I (decltype (i)::value);
                if constexpr (d::types::roles[I] == role::to_many)
                  f (i);
              });
        }

        static constexpr bool
        any_eager ()
        {
          bool r (false);
          relations ([&r] (auto j)
                     {
                       r = r || !to_many_ops<T, Tr, decltype (j)::value>::lazy;
                     });
          return r;
        }

        struct no_group
        {
        };

        template <std::size_t J, bool = d::types::roles[J] == role::to_many>
        struct group_of
        {
          typedef no_group type;
        };

        template <std::size_t J>
        struct group_of<J, true>
        {
          typedef std::shared_ptr<typename to_many_ops<T, Tr, J>::group> type;
        };

        template <std::size_t J>
        using group_ptr = typename group_of<J>::type;

        template <class S>
        struct groups_of;

        template <std::size_t... I>
        struct groups_of<std::index_sequence<I...>>
        {
          typedef flat<std::index_sequence<I...>, group_ptr<I>...> type;
        };

        // The owners that one query of T completes on one database: the
        // eager relations of all of them read by flush (), the lazy ones
        // grouped.
        class scope
        {
        public:
          explicit scope (vesk::database& db): db_ (&db)
          {
            if constexpr (has)
            {
              prev_ = top ();
              top () = this;
            }
          }

          ~scope () {close ();}

          scope (const scope&) = delete;
          scope& operator= (const scope&) = delete;

          // Reads every eager relation of the owners collected, one
          // statement per relation; a new query of T made by that reading
          // collects its own owners.
          void
          flush ()
          {
            close ();
            if constexpr (has)
            {
              relations ([this] (auto j)
                         {
                           typedef to_many_ops<T, Tr, decltype (j)::value> r;
                           if constexpr (!r::lazy)
                           {
                             std::vector<typename r::owner> owners;
                             owners.reserve (owners_.size ());
                             for (const std::shared_ptr<T>& o: owners_)
                               owners.push_back (
                                 typename r::owner {o.get (), o});
                             r::load (*db_, owners);
                           }
                         });
            }
          }

          // The scope of T open on db in this thread, if any.
          static scope*
          current (vesk::database& db)
          {
            scope* s (top ());
            return s != nullptr && s->db_ == &db ? s : nullptr;
          }

          void
          add (const std::shared_ptr<T>& o) {owners_.push_back (o);}

          template <std::size_t J>
          group_ptr<J>
          group ()
          {
            group_ptr<J>& g (details::at<J> (groups_));
            if (g == nullptr)
              g = std::make_shared<typename to_many_ops<T, Tr, J>::group> (
                typename to_many_ops<T, Tr, J>::group {db_, {}});
            return g;
          }

        private:
          static scope*&
          top ()
          {
            static thread_local scope* t (nullptr);
            return t;
          }

          void
          close ()
          {
            if constexpr (has)
              if (open_)
              {
                open_ = false;
                top () = prev_;
              }
          }

          vesk::database* db_;
          scope* prev_ = nullptr;
          bool open_ = true;
          std::vector<std::shared_ptr<T>> owners_;
          typename groups_of<std::make_index_sequence<d::total>>::type
            groups_ {};
        };

        // After o's row was read: its lazy collections left to load (with
        // the other owners of the query that read it), its eager ones read
        // now or, in a query, with the other owners.
        static void
        completed (vesk::database& db, const std::shared_ptr<T>& o)
        {
          if constexpr (has)
          {
            scope* s (scope::current (db));
            relations (
              [&db, &o, s] (auto j)
              {
                constexpr std::size_t J (decltype (j)::value);
                typedef to_many_ops<T, Tr, J> r;
                if constexpr (r::lazy)
                {
                  group_ptr<J> g;
                  if (s != nullptr)
                  {
                    g = s->template group<J> ();
                    g->owners.push_back (o);
                  }
                  r::defer (db, *o, std::move (g), o);
                }
                else if (s == nullptr)
                  load_alone<J> (db, *o, o);
              });
            if constexpr (any_eager ())
              if (s != nullptr)
                s->add (o);
          }
          else
          {
            (void) db;
            (void) o;
          }
        }

        // After o's row was read again: its eager collections read again,
        // its lazy ones left to load.
        static void
        reloaded (vesk::database& db, const T& o)
        {
          relations ([&db, &o] (auto j)
                     {
                       constexpr std::size_t J (decltype (j)::value);
                       typedef to_many_ops<T, Tr, J> r;
                       if constexpr (r::lazy)
                         r::defer (db, o, nullptr, session_instance (db, o));
                       else
                         load_alone<J> (db, o, session_instance (db, o));
                     });
          (void) db;
          (void) o;
        }

        // The collection J of o, whose relations are being loaded (a cycle
        // back to o without a session ends in vesk::session_required).
        template <std::size_t J>
        static void
        load_alone (vesk::database& db, const T& o,
                    const std::shared_ptr<T>& shared)
        {
          typedef to_many_ops<T, Tr, J> r;
          load_guard g (&class_key<T, Tr>, &row_codec<T, Tr>::id_of (o));
          r::load (db, std::vector<typename r::owner> {
                         typename r::owner {&o, shared}});
        }

        // The session's pointer to o, null when o is not the session's.
        static std::shared_ptr<T>
        session_instance (vesk::database& db, const T& o)
        {
          if (object_map<T, Tr>* m = session_map<T, Tr> (db))
          {
            auto i (m->objects.find (row_codec<T, Tr>::id_of (o)));
            if (i != m->objects.end () && i->second.object.get () == &o)
              return i->second.object;
          }
          return nullptr;
        }
      };
    }
  }
}

#endif // VESK_MAPPING_DETAILS_OWNER_BATCH_HPP
