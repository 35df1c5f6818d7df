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

#include <vesk/mapping/details/lazy-loading.hpp>
#include <vesk/mapping/details/links.hpp>
#include <vesk/mapping/details/query-engine.hpp>
#include <vesk/mapping/relations.hpp>
#include <vesk/query.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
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
            (void) owners;
            (void) at;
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

        // Before the owner of id goes: refused while objects refer to it
        // when the relation restricts (one count), those objects erased
        // first when it cascades (one DELETE, as m::erase_query does).
        static vesk::query_base
        of (const id_t& id)
        {
          return column.in_range (&id, &id + 1);
        }

        static void
        refuse_if_any (vesk::database& db, const id_t& id)
        {
          if (ops<U, Tr>::count (db, of (id)) != 0)
            throw erase_restricted (
              d::value.name, id_text (id), desc<U>::value.name,
              desc<U>::template element<inverse_index> ().name);
        }

        static void
        erasing (vesk::database& db, const id_t& id)
        {
          if (element ().erase_ == on_erase::cascade)
            ops<U, Tr>::erase_query (db, of (id));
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

      // The reading of relation J of T, to-many or many-to-many.
      template <class T, class Tr, std::size_t J>
      using relation_ops =
        std::conditional_t<desc<T>::types::roles[J] == role::to_many,
                           to_many_ops<T, Tr, J>, link_ops<T, Tr, J>>;

      // T's relations to many objects, completed with each object read,
      // and its many-to-many ones written with it.
      template <class T, class Tr>
      struct many_relations
      {
        typedef desc<T> d;
        typedef typename row_codec<T, Tr>::id_t id_t;
        typedef typename Tr::connection_type connection_type;
        static constexpr bool has = d::count (role::to_many) != 0 ||
                                    d::count (role::many_to_many) != 0;
        static constexpr bool has_links = d::count (role::many_to_many) != 0;

        // Calls f (integral_constant<J>) for each relation J to many
        // objects.
        template <class F>
        static constexpr void
        relations (F&& f)
        {
          if constexpr (has)
            each<d::total> (
              [&f] (auto i)
              {
                constexpr std::size_t I (decltype (i)::value);
                if constexpr (d::types::roles[I] == role::to_many ||
                              d::types::roles[I] == role::many_to_many)
                  f (i);
              });
        }

        // The same for each many-to-many relation.
        template <class F>
        static void
        links (F&& f)
        {
          if constexpr (has_links)
            each<d::total> (
              [&f] (auto i)
              {
                constexpr std::size_t I (decltype (i)::value);
                if constexpr (d::types::roles[I] == role::many_to_many)
                  f (link_ops<T, Tr, I> ());
              });
        }

        static void
        persisted (connection_type& c, const T& o)
        {
          links ([&c, &o] (auto l) {decltype (l)::persisted (c, o);});
          (void) c;
          (void) o;
        }

        static void
        updated (connection_type& c, const T& o)
        {
          links ([&c, &o] (auto l) {decltype (l)::updated (c, o);});
          (void) c;
          (void) o;
        }

        // After o's row was written whole (an upsert): its links too, those
        // of the row it replaced first.
        static void
        rewritten (connection_type& c, const T& o)
        {
          links ([&c, &o] (auto l) {decltype (l)::rewritten (c, o);});
          (void) c;
          (void) o;
        }

        // Before the rows of an erase_query go: the links of their objects
        // (those whose ids the text ids selects, every object when null),
        // one statement per relation.
        template <class B>
        static void
        erasing_query (connection_type& c, const std::string* ids, B& param)
        {
          links ([&c, ids, &param] (auto l)
                 {
                   typedef decltype (l) L;
                   std::string t;
                   if (ids == nullptr)
                     t = L::template text<link_clear_all> ();
                   else
                   {
                     t = L::template text<link_clear_in> ();
                     t += *ids;
                     t += ')';
                   }
                   typename Tr::delete_statement st (c, t, param);
                   st.execute ();
                 });
          (void) c;
          (void) ids;
          (void) param;
        }

        // Before the row of id goes: what its relations to many objects
        // say, one statement per relation; refusing () checks every
        // refusal first, erasing () erases or unlinks.
        static void
        refusing (vesk::database& db, const id_t& id)
        {
          relations ([&db, &id] (auto j)
                     {
                       typedef relation_ops<T, Tr, decltype (j)::value> r;
                       if (r::element ().erase_ == on_erase::restrict)
                         r::refuse_if_any (db, id);
                     });
          (void) db;
          (void) id;
        }

        static void
        erasing (vesk::database& db, const id_t& id)
        {
          relations ([&db, &id] (auto j)
                     {
                       relation_ops<T, Tr, decltype (j)::value>::erasing (db,
                                                                          id);
                     });
          (void) db;
          (void) id;
        }

        static constexpr bool
        any_eager ()
        {
          bool r (false);
          relations ([&r] (auto j)
                     {
                       r = r || !relation_ops<T, Tr, decltype (j)::value>::lazy;
                     });
          return r;
        }

        struct no_group
        {
        };

        template <std::size_t J,
                  bool = d::types::roles[J] == role::to_many ||
                         d::types::roles[J] == role::many_to_many>
        struct group_of
        {
          typedef no_group type;
        };

        template <std::size_t J>
        struct group_of<J, true>
        {
          typedef std::shared_ptr<typename relation_ops<T, Tr, J>::group> type;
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
                           typedef relation_ops<T, Tr, decltype (j)::value> r;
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
              g = std::make_shared<typename relation_ops<T, Tr, J>::group> (
                typename relation_ops<T, Tr, J>::group {db_, {}});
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
                typedef relation_ops<T, Tr, J> r;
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
                       typedef relation_ops<T, Tr, J> r;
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
          typedef relation_ops<T, Tr, J> r;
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
