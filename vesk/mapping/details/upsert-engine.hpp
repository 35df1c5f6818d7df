// The machinery of m::upsert and m::try_persist: the insert that updates
// the row of an id that exists, and the session's part in both.
#ifndef VESK_MAPPING_DETAILS_UPSERT_ENGINE_HPP
#define VESK_MAPPING_DETAILS_UPSERT_ENGINE_HPP

#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vesk/mapping/details/query-engine.hpp>
#include <vesk/mapping/query-columns.hpp>
#include <vesk/transaction.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      template <auto K, class M>
      constexpr bool
      same_member (M m)
      {
        if constexpr (std::is_same_v<M, decltype (K)>)
          return m == K;
        else
          return false;
      }

      // Whether member m is one of the key Key....
      template <auto... Key, class M>
      constexpr bool
      in_key (M m)
      {
        return (same_member<Key> (m) || ...);
      }

      template <auto... Key, class Tuple, std::size_t... I>
      constexpr bool
      columns_in_key (const Tuple& t, std::index_sequence<I...>)
      {
        return (in_key<Key...> (std::get<I> (t).member) && ...);
      }

      // Whether the index element x is unique and over the members Key...
      // exactly.
      template <auto... Key, class... P>
      constexpr bool
      is_key_index (const index_element<P...>& x)
      {
        if constexpr (sizeof... (P) != sizeof... (Key))
          return false;
        else
          return x.unique_ &&
                 columns_in_key<Key...> (x.columns,
                                         std::index_sequence_for<P...> ());
      }

      template <auto... Key, class X>
      constexpr bool
      is_key_index (const X&)
      {
        return false;
      }

      // Whether T declares the members Key... a unique key: one column
      // .unique (), or a unique index or m::unique over them.
      template <class T, auto... Key>
      constexpr bool
      declares_unique_key ()
      {
        typedef desc<T> d;
        bool r (false);
        if constexpr (sizeof... (Key) == 1)
        {
          constexpr std::size_t i (member_index<T> (Key...));
          if constexpr (i != npos)
            if constexpr (d::template element_type<i>::kind == role::column)
              r = d::template element<i> ().unique_;
        }
        each<d::key_count> (
          [&r] (auto k)
          {
            r = r || is_key_index<Key...> (
                       d::template key<decltype (k)::value> ());
          });
        return r;
      }

      // Whether column i of T is one of the key Key... (none for an empty
      // key: the conflict is the id's).
      template <class T, auto... Key>
      constexpr bool
      conflict_column (std::size_t i)
      {
        if constexpr (sizeof... (Key) == 0)
        {
          (void) i;
          return false;
        }
        else
          return ((member_index<T> (Key) == i) || ...);
      }

      // The insert text of T for Tr followed, on the line after the
      // values, by ON CONFLICT on the key (the id without one) DO UPDATE
      // SET every other column but the id to the value proposed
      // (excluded), and by the clause that returns an id the database
      // assigns where the traits read it so: one statement whichever of
      // the two it does.
      template <class T, class Tr, auto... Key>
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
          bool first (true);
          if constexpr (sizeof... (Key) == 0)
            write_ids (w, nullptr, c, d::size, ",");
          else
            for (std::size_t i (0); i != d::size; ++i)
              if (conflict_column<T, Key...> (i))
              {
                if (!first)
                  w.put (", ");
                first = false;
                w.name (c[i].name);
              }
          w.put (") DO UPDATE SET ");
          first = true;
          for (std::size_t i (0); i != d::size; ++i)
          {
            if (c[i].kind == role::id || conflict_column<T, Key...> (i))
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

      template <class T, class Tr, auto... Key>
      const std::string&
      upsert_text ()
      {
        static const std::string r (make_upsert_text<T, Tr, Key...> ());
        return r;
      }

      template <class T, class Tr, auto... Key>
      struct upsert_entry: cached_statement
      {
        typedef ops<T, Tr> o;

        upsert_entry (typename Tr::connection_type& c, bool auto_id)
            : st ((o::bind_insert (img, b, auto_id), c),
                  upsert_text<T, Tr, Key...> ().c_str (), true, binding)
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

      // The id of the row whose key Key... is o's, read into o.
      template <class T, class Tr, auto... Key>
      void
      read_id (typename Tr::connection_type& c, T& o)
      {
        typedef ops<T, Tr> x;
        typedef typename x::codec codec;
        vesk::query_base k (
          ((q<Key> == typename stored_member<Key>::value_type (o.*Key)) &&
           ...));
        std::string text (texts<T, Tr>::ids);
        typename Tr::query_params qp;
        qp.append (text, k);

        typename codec::id_image idi;
        typename x::bind_t rb[codec::id_count];
        x::id_value::bind (idi, rb[0]);
        typename x::binding_t result (rb, codec::id_count);
        typename Tr::select_statement st (c, text, true, true, qp.param (),
                                          result);
        st.execute ();
        if (st.fetch () == Tr::select_statement::success)
          x::id_value::get (idi, codec::id_of (o));
        st.free_result ();
      }

      // Writes o's row, inserted or over the row of its key (its id when
      // Key... is empty), and its containers' rows whole (those of the row
      // it replaced go first). Over the row of a key, o takes that row's
      // id.
      template <class T, class Tr, auto... Key>
      void
      upsert_row (typename Tr::connection_type& c, T& o)
      {
        typedef ops<T, Tr> x;
        typedef typename x::codec codec;
        typedef upsert_entry<T, Tr, Key...> entry;
        codec::check_relations (o, codec::all_bits);
        bool a (x::auto_id (o));
        entry& e (cached<entry, Tr> (
          c, &class_key<entry, Tr>, kind_upsert, a,
          [&c, a] () -> cached_statement* {return new entry (c, a);}));
        codec::to_image (e.img, o);
        codec::bind (e.img, e.b);
        if (a)
          Tr::absent (e.b[codec::id]);
        e.st.execute ();

        // The text returns the id when the class's id is the database's
        // and the traits read it back so.
        constexpr bool returned (
          insert_clauses<Tr>::returning != nullptr &&
          text_of<T, Tr, text_insert>::auto_id ());
        if constexpr (sizeof... (Key) != 0 && !returned)
          read_id<T, Tr, Key...> (c, o);
        else if constexpr (std::is_integral_v<typename x::id_t>)
        {
          if (a || sizeof... (Key) != 0)
            codec::id_of (o) = static_cast<typename x::id_t> (e.st.id ());
        }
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
