// The machinery of m::upsert and m::try_persist: the insert that updates
// the row of an id that exists, and the session's part in both.
#ifndef VESK_MAPPING_DETAILS_UPSERT_ENGINE_HPP
#define VESK_MAPPING_DETAILS_UPSERT_ENGINE_HPP

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <vesk/mapping/details/query-engine.hpp>
#include <vesk/transaction.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // The insert text of T for Tr followed, on the line after the
      // values, by ON CONFLICT on the id DO UPDATE SET every other column
      // to the value proposed (excluded), and by the clause that returns
      // an id the database assigns where the traits read it so: one
      // statement whichever of the two it does.
      template <class T, class Tr>
      std::string
      make_upsert_text ()
      {
        typedef desc<T> d;
        typedef text_of<T, Tr, text_insert> insert;
        dialect dl (insert::dl);
        dl.conflict_open = nullptr;
        dl.returning = nullptr;

        const column_record* c (records<T>::value.data ());
        auto write = [c] (writer& w)
        {
          write_text (w, text_insert, d::value.name, c, d::size, d::id_index,
                      insert::auto_id ());
          w.put ("\nON CONFLICT (");
          write_ids (w, nullptr, c, d::size, ",");
          w.put (") DO UPDATE SET ");
          bool first (true);
          for (std::size_t i (0); i != d::size; ++i)
          {
            if (c[i].kind == role::id)
              continue;
            if (!first)
              w.put (", ");
            first = false;
            w.name (c[i].name);
            w.put ("=excluded.");
            w.name (c[i].name);
          }
          if (first)
          {
            // Nothing but the id: the row is left as it is.
            w.name (c[d::id_index].name);
            w.put ("=excluded.");
            w.name (c[d::id_index].name);
          }
          if (insert_clauses<Tr>::returning != nullptr && insert::auto_id ())
          {
            w.put (' ');
            w.put (insert_clauses<Tr>::returning);
            w.name (c[d::id_index].name);
          }
        };
        writer m {nullptr, 0, dl};
        write (m);
        std::string r (m.n, '\0');
        writer w {&r[0], 0, dl};
        write (w);
        return r;
      }

      template <class T, class Tr>
      const std::string&
      upsert_text ()
      {
        static const std::string r (make_upsert_text<T, Tr> ());
        return r;
      }

      template <class T, class Tr>
      struct upsert_entry: cached_statement
      {
        typedef ops<T, Tr> o;

        upsert_entry (typename Tr::connection_type& c, bool auto_id)
            : st ((o::bind_insert (img, b, auto_id), c),
                  upsert_text<T, Tr> ().c_str (), true, binding)
        {
        }

        typename o::image img;
        typename o::bind_t b[o::codec::n];
        typename o::binding_t binding {b, o::codec::n};
        typename Tr::insert_statement st;
      };

      // The cache's kind of the upsert statements, apart from the kinds of
      // ops.
      constexpr unsigned kind_upsert = 0x75;

      // Writes o's row, inserted or over the row of its id, and its
      // containers' rows whole (those of the row it replaced go first).
      template <class T, class Tr>
      void
      upsert_row (typename Tr::connection_type& c, T& o)
      {
        typedef ops<T, Tr> x;
        typedef typename x::codec codec;
        codec::check_relations (o, codec::all_bits);
        bool a (x::auto_id (o));
        upsert_entry<T, Tr>& e (cached<upsert_entry<T, Tr>, Tr> (
          c, x::key (), kind_upsert, a,
          [&c, a] () -> cached_statement*
          {
            return new upsert_entry<T, Tr> (c, a);
          }));
        codec::to_image (e.img, o);
        codec::bind (e.img, e.b);
        if (a)
          Tr::absent (e.b[codec::id]);
        e.st.execute ();
        if constexpr (std::is_integral_v<typename x::id_t>)
          if (a)
            codec::id_of (o) = static_cast<typename x::id_t> (e.st.id ());
        if constexpr (x::sections_and_containers::has_containers)
          x::sections_and_containers::erasing (c, codec::id_of (o));
        x::sections_and_containers::persisted (c, o);
        many_relations<T, Tr>::rewritten (c, o);
      }

      // After o (the session's instance p when not null) was written whole:
      // p becomes the session's object of its id, stored as it is; o
      // itself, when the session holds it, is stored as it is; another
      // instance of its id is marked stale.
      template <class T, class Tr>
      void
      written_whole (vesk::database& db, T& o, const std::shared_ptr<T>* p)
      {
        typedef ops<T, Tr> x;
        typename x::map_type* m (session_map<T, Tr> (db));
        if (m == nullptr)
          return;
        if (p != nullptr)
        {
          x::enter (*m, *p);
          return;
        }
        const typename x::id_t& id (x::codec::id_of (o));
        auto i (m->objects.find (id));
        if (i == m->objects.end ())
          return;
        if (i->second.object.get () != &o)
        {
          m->stale.insert (id);
          return;
        }
        i->second.stored = x::codec::state_of (o);
        i->second.containers = x::sections_and_containers::containers_of (o);
        i->second.known = true;
        m->take_stale (id);
        m->written (vesk::transaction::current (), id, false);
      }
    }
  }
}

#endif // VESK_MAPPING_DETAILS_UPSERT_ENGINE_HPP
