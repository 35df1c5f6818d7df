// The link table of a many-to-many relation: its statement texts, the
// reading of the owners' collections (their links, then the targets), and
// the writing of a collection as a change-tracked set of target ids (an
// addition one INSERT, a removal one DELETE).
#ifndef VESK_MAPPING_DETAILS_LINKS_HPP
#define VESK_MAPPING_DETAILS_LINKS_HPP

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <vesk/mapping/details/lazy-loading.hpp>
#include <vesk/mapping/details/query-engine.hpp>
#include <vesk/mapping/relations.hpp>
#include <vesk/query.hpp>
#include <vesk/transaction.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      enum link_text_kind
      {
        link_select, // owner, target; the condition follows
        link_insert, // owner, target
        link_erase,  // one link, by owner and target
        link_clear,  // every link of one owner
        link_clear_all,
        link_clear_in // of the owners whose ids follow, then ')'
      };

      struct link_record
      {
        const char* table;
        const char* owner;
        const char* target;
      };

      constexpr void
      write_link_text (writer& w, link_text_kind k, const link_record& r)
      {
        switch (k)
        {
        case link_select:
          w.put ("SELECT\n");
          w.qualified (r.table, r.owner);
          w.put (",\n");
          w.qualified (r.table, r.target);
          w.put ("\nFROM ");
          w.name (r.table);
          break;
        case link_insert:
          w.put ("INSERT INTO ");
          w.name (r.table);
          w.put ("\n(");
          w.name (r.owner);
          w.put (",\n");
          w.name (r.target);
          w.put (")\nVALUES\n(");
          w.marker ();
          w.put (",\n");
          w.marker ();
          w.put (')');
          break;
        case link_erase:
        case link_clear:
        case link_clear_all:
        case link_clear_in:
          w.put ("DELETE FROM ");
          w.name (r.table);
          if (k == link_clear_all)
            break;
          w.put (" WHERE ");
          w.name (r.owner);
          if (k == link_clear_in)
          {
            w.put (" IN (");
            break;
          }
          w.put ('=');
          w.marker ();
          if (k == link_erase)
          {
            w.put (" AND ");
            w.name (r.target);
            w.put ('=');
            w.marker ();
          }
          break;
        }
      }

      // Element J of T is a many-to-many relation: its link table and
      // columns, named after the owner's and the target's tables unless
      // declared.
      template <class T, std::size_t J>
      constexpr link_record
      link_record_of ()
      {
        const auto& e (desc<T>::template element<J> ());
        typedef typename desc<T>::template element_type<J>::target_type U;
        return link_record {
          e.table, e.owner_ != nullptr ? e.owner_ : desc<T>::value.name,
          e.target_ != nullptr ? e.target_ : desc<U>::value.name};
      }

      template <class T, class Tr, std::size_t J, link_text_kind K>
      struct link_text_of
      {
        static constexpr dialect dl {
          Tr::quote_open,         Tr::quote_close,
          Tr::param_marker,       Tr::alias_with_as,
          numbered_markers<Tr>::value, nullptr,
          nullptr,                nullptr};
        static constexpr link_record record = link_record_of<T, J> ();

        static constexpr std::size_t
        measure ()
        {
          writer w {nullptr, 0, dl};
          write_link_text (w, K, record);
          return w.n;
        }

        static constexpr std::size_t size = measure ();

        static constexpr fixed_text<size>
        build ()
        {
          fixed_text<size> r {};
          writer w {r.data, 0, dl};
          write_link_text (w, K, record);
          r.data[size] = '\0';
          return r;
        }

        static constexpr fixed_text<size> value = build ();
      };

      // The target ids of a collection as the link table holds them, known
      // unless a rollback undid their writing.
      template <class I>
      struct link_state
      {
        std::vector<I> ids; // sorted
        std::vector<I> next; // the ids being written, then swapped in
        bool known = true;
        vesk::transaction* armed = nullptr; // until that transaction ends
      };

      // The many-to-many relation J of T.
      template <class T, class Tr, std::size_t J>
      struct link_ops
      {
        typedef desc<T> d;
        typedef typename d::template element_type<J> E;
        typedef typename E::target_type U;
        typedef std::remove_cv_t<typename E::member_type> M;
        typedef row_codec<T, Tr> codec;
        typedef row_codec<U, Tr> target_codec;
        typedef typename codec::id_t id_t;
        typedef typename target_codec::id_t target_id;
        typedef typename codec::id_value id_value;
        typedef typename target_codec::id_value target_value;
        typedef typename codec::bind_t bind_t;
        typedef typename Tr::binding_type binding_t;
        typedef typename Tr::connection_type connection_type;
        typedef typename Tr::select_statement select_statement;
        typedef std::vector<std::shared_ptr<U>> vector_type;
        typedef link_state<target_id> state;
        typedef many_owner<T> owner;

        static constexpr bool lazy = !d::template element<J> ().eager_;
        static constexpr bool writes = !d::template element<J> ().read_only_;

        static constexpr const E&
        element () {return d::template element<J> ();}

        static constexpr link_record record = link_record_of<T, J> ();

        template <link_text_kind K>
        static constexpr const char*
        text ()
        {
          return link_text_of<T, Tr, J, K>::value.data;
        }

        // The link's owner column, and the target's id column.
        static constexpr vesk::query_column<id_t> owner_column {record.table,
                                                               record.owner};
        static constexpr vesk::query_column<target_id> target_column {
          desc<U>::value.name,
          desc<U>::template element<desc<U>::id_index> ().name};

        static const std::string&
        order_text ()
        {
          static const std::string r (
            []
            {
              std::string s ("ORDER BY ");
              s += Tr::quote_open;
              s += desc<U>::value.name;
              s += Tr::quote_close;
              s += '.';
              s += Tr::quote_open;
              s += desc<U>::template element<desc<U>::id_index> ().name;
              s += Tr::quote_close;
              return s;
            }());
          return r;
        }

        // Calls f (owner, target) for each link of the owners of ids, in one
        // statement, until f returns false.
        template <class F>
        static void
        select_links (connection_type& c, const std::vector<id_t>& ids,
                      F&& f)
        {
          vesk::query_base q (owner_column.in_range (ids.begin (), ids.end ()));
          std::string t (text<link_select> ());
          typename Tr::query_params qp;
          qp.append (t, q);
          typename codec::id_image oi;
          typename target_codec::id_image ti;
          bind_t rb[2];
          id_value::bind (oi, rb[0]);
          target_value::bind (ti, rb[1]);
          binding_t result (rb, 2);
          select_statement st (c, t, true, true, qp.param (), result);
          st.execute ();
          try
          {
            while (st.fetch () == select_statement::success)
            {
              id_t o;
              target_id x;
              id_value::get (oi, o);
              target_value::get (ti, x);
              if (!f (o, x))
                break;
            }
          }
          catch (...)
          {
            st.free_result ();
            throw;
          }
          st.free_result ();
        }

        // Reads the collections of owners: their links in one statement,
        // the targets in another.
        static void
        load (vesk::database& db, const std::vector<owner>& owners)
        {
          std::vector<id_t> ids;
          std::vector<const M*> cs;
          for (const owner& o: owners)
          {
            ids.push_back (codec::id_of (*o.object));
            cs.push_back (&(o.object->*(element ().member)));
          }
          load (db, ids, cs);
        }

        // Reads the collection c of a copy of the owner of that id.
        static void
        load_copy (vesk::database& db, const id_t& id, const lazy_many<U>& c)
        {
          load (db, std::vector<id_t> {id}, std::vector<const M*> {&c});
        }

        // Reads collection cs[i] of the owner of id ids[i].
        static void
        load (vesk::database& db, const std::vector<id_t>& ids,
              const std::vector<const M*>& cs)
        {
          if (ids.empty ())
            return;
          connection_type& c (Tr::connection (db));
          std::map<id_t, std::size_t> at;
          for (std::size_t i (0); i != ids.size (); ++i)
            at.emplace (ids[i], i);

          std::vector<std::vector<target_id>> linked (ids.size ());
          std::vector<target_id> all;
          select_links (c, ids, [&at, &linked, &all] (const id_t& o,
                                                      const target_id& x)
                        {
                          auto i (at.find (o));
                          if (i != at.end ())
                          {
                            linked[i->second].push_back (x);
                            all.push_back (x);
                          }
                          return true;
                        });

          std::sort (all.begin (), all.end ());
          all.erase (std::unique (all.begin (), all.end ()), all.end ());
          vector_type targets;
          if (!all.empty ())
          {
            vesk::query_base q (
              target_column.in_range (all.begin (), all.end ()));
            q += order_text ();
            targets = ops<U, Tr>::query (db, q);
          }
          std::map<target_id, const std::shared_ptr<U>*> by_id;
          for (const std::shared_ptr<U>& x: targets)
            by_id.emplace (target_codec::id_of (*x), &x);

          for (std::size_t i (0); i != ids.size (); ++i)
          {
            std::vector<target_id>& l (linked[i]);
            std::sort (l.begin (), l.end ());
            vector_type v;
            v.reserve (l.size ());
            for (const target_id& x: l)
            {
              auto f (by_id.find (x));
              if (f != by_id.end ())
                v.push_back (*f->second);
            }
            const M& m (*cs[i]);
            m._set (std::move (v));
            std::shared_ptr<state> st (std::make_shared<state> ());
            st->ids = std::move (l);
            m._links (std::move (st));
          }
        }

        typedef lazy_loading<T, U, id_t, link_ops> loading;
        typedef typename loading::group group;

        static void
        defer (vesk::database& db, const T& o, std::shared_ptr<group> g,
               const std::shared_ptr<T>& shared)
        {
          loading::defer (db, o, codec::id_of (o), std::move (g), shared);
        }

        // The cached writes.
        struct insert_entry: cached_statement
        {
          explicit insert_entry (connection_type& c)
              : st ((bind (), c), text<link_insert> (), true, binding)
          {
          }

          void
          bind ()
          {
            id_value::bind (owner, b[0]);
            target_value::bind (target, b[1]);
          }

          typename codec::id_image owner;
          typename target_codec::id_image target;
          bind_t b[2];
          binding_t binding {b, 2};
          typename Tr::insert_statement st;
        };

        template <link_text_kind K>
        struct delete_entry: cached_statement
        {
          explicit delete_entry (connection_type& c)
              : st ((bind (), c), text<K> (), binding)
          {
          }

          void
          bind ()
          {
            id_value::bind (owner, b[0]);
            if (K == link_erase)
              target_value::bind (target, b[1]);
          }

          typename codec::id_image owner;
          typename target_codec::id_image target;
          bind_t b[2];
          binding_t binding {b, K == link_erase ? 2u : 1u};
          typename Tr::delete_statement st;
        };

        static constexpr unsigned
        kind (link_text_kind k)
        {
          return 16 + static_cast<unsigned> (J) * 8 + k;
        }

        template <class X>
        static X&
        entry (connection_type& c, link_text_kind k)
        {
          return cached<X, Tr> (
            c, &class_key<T, Tr>, kind (k), 0,
            [&c] () -> cached_statement* {return new X (c);});
        }

        static void
        insert (connection_type& c, const id_t& o, const target_id& x)
        {
          insert_entry& e (entry<insert_entry> (c, link_insert));
          id_value::set (e.owner, o);
          target_value::set (e.target, x);
          e.bind ();
          e.st.execute ();
        }

        static void
        erase (connection_type& c, const id_t& o, const target_id& x)
        {
          typedef delete_entry<link_erase> X;
          X& e (entry<X> (c, link_erase));
          id_value::set (e.owner, o);
          target_value::set (e.target, x);
          e.bind ();
          e.st.execute ();
        }

        // Every link of the owner of that id.
        static void
        clear (connection_type& c, const id_t& o)
        {
          typedef delete_entry<link_clear> X;
          X& e (entry<X> (c, link_clear));
          id_value::set (e.owner, o);
          e.bind ();
          e.st.execute ();
        }

        // The target ids of o's collection, sorted, each target persisted.
        static void
        current (const T& o, std::vector<target_id>& r)
        {
          r.clear ();
          for (const std::shared_ptr<U>& x: (o.*(element ().member)).get ())
            if (x != nullptr)
            {
              const target_id& id (target_codec::id_of (*x));
              if constexpr (!desc<U>::template element<
                              desc<U>::id_index> ().assigned_)
                if (id == target_id ())
                  throw relation_not_persistent (d::value.name, record.table,
                                                 desc<U>::value.name);
              r.push_back (id);
            }
          // Mostly as read (sorted) with a few targets added at the end:
          // those put in place, the whole sorted otherwise.
          auto m (std::is_sorted_until (r.begin (), r.end ()));
          if (r.end () - m <= 8)
            for (; m != r.end (); ++m)
              std::rotate (std::upper_bound (r.begin (), m, *m), m, m + 1);
          else
            std::sort (r.begin (), r.end ());
          r.erase (std::unique (r.begin (), r.end ()), r.end ());
        }

        // What a rollback of the current transaction makes unknown: once
        // per transaction, the state kept alive until it ends.
        static void
        arm (const std::shared_ptr<state>& s)
        {
          vesk::transaction& t (vesk::transaction::current ());
          if (s->armed == &t)
            return;
          std::unique_ptr<std::shared_ptr<state>> h (
            new std::shared_ptr<state> (s));
          t.callback_register (&ended, h.get (),
                               vesk::transaction::event_all);
          h.release ();
          s->armed = &t;
        }

        static void
        ended (unsigned short event, void* key, std::size_t)
        {
          std::unique_ptr<std::shared_ptr<state>> h (
            static_cast<std::shared_ptr<state>*> (key));
          (*h)->armed = nullptr;
          if (event == vesk::transaction::event_rollback)
            (*h)->known = false;
        }

        // The state of o's links, made when there is none.
        static std::shared_ptr<state>
        state_of (const T& o)
        {
          const M& m (o.*(element ().member));
          std::shared_ptr<state> s (std::static_pointer_cast<state> (
            m._links ()));
          if (s == nullptr)
          {
            s = std::make_shared<state> ();
            s->known = false;
            m._links (s);
          }
          return s;
        }

        // The ids written (s->next) are those stored now.
        static void
        stored (const std::shared_ptr<state>& s)
        {
          s->ids.swap (s->next);
          s->known = true;
          arm (s);
        }

        // A new owner: a link per target of its collection.
        static void
        persisted (connection_type& c, const T& o)
        {
          const M& m (o.*(element ().member));
          if (!writes || !m.loaded ())
            return;
          std::shared_ptr<state> s (state_of (o));
          current (o, s->next);
          s->known = false;
          for (const target_id& x: s->next)
            insert (c, codec::id_of (o), x);
          stored (s);
        }

        // An owner written whole: its links cleared, then one per target of
        // its collection (none of a collection not loaded).
        static void
        rewritten (connection_type& c, const T& o)
        {
          const M& m (o.*(element ().member));
          if (!writes || !m.loaded ())
            return;
          std::shared_ptr<state> s (state_of (o));
          s->known = false;
          clear (c, codec::id_of (o));
          persisted (c, o);
        }

        // An updated owner whose collection is loaded: an INSERT per target
        // added and a DELETE per target removed since the links were read
        // or written; every link written again when that is not known.
        static void
        updated (connection_type& c, const T& o)
        {
          const M& m (o.*(element ().member));
          if (!writes || !m.loaded ())
            return;
          std::shared_ptr<state> s (state_of (o));
          std::vector<target_id>& ids (s->next);
          current (o, ids);
          const id_t& id (codec::id_of (o));
          if (s->known)
          {
            // Both sorted: a DELETE for each stored id that is gone, an
            // INSERT for each new one, in one pass. Until written, the
            // links are not known.
            s->known = false;
            auto i (s->ids.begin ()), ie (s->ids.end ());
            auto k (ids.begin ()), ke (ids.end ());
            while (i != ie || k != ke)
            {
              if (k == ke || (i != ie && *i < *k))
                erase (c, id, *i++);
              else if (i == ie || *k < *i)
                insert (c, id, *k++);
              else
              {
                ++i;
                ++k;
              }
            }
          }
          else
          {
            clear (c, id);
            for (const target_id& x: ids)
              insert (c, id, x);
          }
          stored (s);
        }

        // Before the owner of id goes: refused while it has links when the
        // relation restricts, its links removed otherwise.
        static void
        refuse_if_any (vesk::database& db, const id_t& id)
        {
          bool any (false);
          select_links (Tr::connection (db), std::vector<id_t> {id},
                        [&any] (const id_t&, const target_id&)
                        {
                          any = true;
                          return false;
                        });
          if (any)
            throw erase_restricted (d::value.name, id_text (id), record.table,
                                    record.owner);
        }

        static void
        erasing (vesk::database& db, const id_t& id)
        {
          if (element ().erase_ != on_erase::restrict)
            clear (Tr::connection (db), id);
        }
      };
    }
  }
}

#endif // VESK_MAPPING_DETAILS_LINKS_HPP
