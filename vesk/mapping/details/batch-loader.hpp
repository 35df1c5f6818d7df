// The batch loader: the completion of many objects of one class read by
// one query. Their eager relations that the query did not join are read a
// statement per relation per batch of at most batch_limit targets
// (WHERE id IN (...)), and their containers a statement per container per
// batch of owners, instead of statements per object; the targets read are
// completed the same way, a level of relations at a time.
#ifndef VESK_MAPPING_DETAILS_BATCH_LOADER_HPP
#define VESK_MAPPING_DETAILS_BATCH_LOADER_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <vesk/mapping/details/object-engine.hpp>
#include <vesk/transaction.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // The most ids one batch statement takes.
      inline constexpr std::size_t batch_limit = 256;

      // The statement of a batch of n ids takes the least of 1, 4, 16, 64
      // and 256 markers that holds them, the last id repeated in the rest:
      // five statements per relation at most, each prepared once.
      constexpr std::size_t
      batch_size (std::size_t n)
      {
        std::size_t b (1);
        while (b < n)
          b *= 4;
        return b;
      }

      // ", "-separated markers for n parameters, numbered from 1 when the
      // backend numbers them.
      template <class Tr>
      void
      append_markers (std::string& t, std::size_t n)
      {
        for (std::size_t i (0); i != n; ++i)
        {
          if (i != 0)
            t += ", ";
          t += Tr::param_marker;
          if constexpr (numbered_markers<Tr>::value)
            t += std::to_string (i + 1);
        }
      }

      template <class Tr>
      void
      append_name (std::string& t, const char* table, const char* column)
      {
        t += Tr::quote_open;
        t += table;
        t += Tr::quote_close;
        t += '.';
        t += Tr::quote_open;
        t += column;
        t += Tr::quote_close;
      }

      template <class T, class Tr>
      inline constexpr char batch_key = 0;

      template <class T, class... Seen>
      constexpr bool reaches_seen ();

      // Whether no chain of T's eager relations (joined or not) reaches a
      // class twice: then the objects a load completes never reach
      // themselves again, and a batch needs no session to end.
      template <class T>
      constexpr bool
      acyclic ()
      {
        return !reaches_seen<T> ();
      }

      template <class T, class... Seen>
      constexpr bool
      reaches_seen ()
      {
        bool r (false);
        each<desc<T>::size> (
          [&r] (auto k)
          {
            constexpr std::size_t I (decltype (k)::value);
            typedef typename desc<T>::template element_type<I> E;
            if constexpr (E::kind == role::to_one)
              if constexpr (!relation_of<std::remove_cv_t<
                              typename E::member_type>>::lazy)
              {
                typedef typename stored_type<E>::target U;
                if constexpr ((std::is_same_v<U, T> || ... ||
                               std::is_same_v<U, Seen>))
                  r = true;
                else
                  r = r || reaches_seen<U, T, Seen...> ();
              }
          });
        return r;
      }

      // Whether T's objects can be completed in batches: a single-column id
      // (a composite one is read by its own statements, one object at a
      // time) of a class outside any hierarchy (whose objects are read by
      // the hierarchy's statements, as their most derived classes).
      template <class T, class Tr>
      constexpr bool
      batchable ()
      {
        return !row_codec<T, Tr>::composite && !in_hierarchy_v<T>;
      }

      // Whether the objects of T that a query reads are completed in
      // batches: batchable, in a session or without one when T is acyclic.
      template <class T, class Tr>
      bool
      batched (const void* session_map)
      {
        return batchable<T, Tr> () &&
               (session_map != nullptr || acyclic<T> ());
      }

      // The ids of a batch as parameters: n images bound in order.
      template <class T, class Tr>
      struct batch_ids
      {
        typedef row_codec<T, Tr> codec;
        typedef typename codec::id_value id_value;

        // The records are bound before a statement processes its text.
        explicit batch_ids (std::size_t n)
            : img (n), b (n), binding (b.data (), n)
        {
          for (std::size_t i (0); i != n; ++i)
            id_value::bind (img[i], b[i]);
        }

        // ids[from, to) in the first places, the last one in the others.
        void
        set (const std::vector<typename codec::id_t>& ids, std::size_t from,
             std::size_t to)
        {
          for (std::size_t i (0); i != img.size (); ++i)
          {
            std::size_t k (from + i < to ? from + i : to - 1);
            id_value::set (img[i], ids[k]);
            id_value::bind (img[i], b[i]);
          }
        }

        std::vector<typename codec::id_image> img;
        std::vector<typename codec::bind_t> b;
        typename Tr::binding_type binding;
      };

      // T's rows by a batch of ids.
      template <class T, class Tr>
      struct batch_find_entry: cached_statement
      {
        typedef row_codec<T, Tr> codec;

        static std::string
        text (std::size_t n)
        {
          // The find text up to its "=<marker>", then the list.
          std::string t (texts<T, Tr>::find);
          t.erase (t.rfind ('='));
          t += " IN (";
          append_markers<Tr> (t, n);
          t += ')';
          return t;
        }

        batch_find_entry (typename Tr::connection_type& c, std::size_t n)
            : ids (n),
              st ((codec::bind (img, rb, codec::object_columns), c), text (n),
                  true, false, &ids.binding, result)
        {
        }

        batch_ids<T, Tr> ids;
        typename codec::image img;
        typename codec::bind_t rb[codec::n];
        typename Tr::binding_type result {rb, codec::n};
        typename Tr::select_statement st;
      };

      // Container J's rows of a batch of owners, by owner and index.
      template <class T, class Tr, std::size_t J>
      struct batch_container_entry: cached_statement
      {
        typedef container_ops<T, Tr, J> co;

        static std::string
        text (std::size_t n)
        {
          constexpr auto e (desc<T>::template element<J> ());
          std::string t ("SELECT\n");
          append_name<Tr> (t, e.table, e.object_id_);
          t += ",\n";
          append_name<Tr> (t, e.table, e.index_);
          t += ",\n";
          append_name<Tr> (t, e.table, e.value_);
          t += "\nFROM ";
          t += Tr::quote_open;
          t += e.table;
          t += Tr::quote_close;
          t += "\nWHERE ";
          append_name<Tr> (t, e.table, e.object_id_);
          t += " IN (";
          append_markers<Tr> (t, n);
          t += ")\nORDER BY ";
          append_name<Tr> (t, e.table, e.object_id_);
          t += ", ";
          append_name<Tr> (t, e.table, e.index_);
          return t;
        }

        batch_container_entry (typename Tr::connection_type& c, std::size_t n)
            : ids (n),
              st ((bind (), c), text (n), true, false, &ids.binding, result)
        {
        }

        void
        bind () {co::bind_row (img, rb, rb + 1, rb + 2);}

        batch_ids<T, Tr> ids;
        typename co::row_image img;
        typename co::bind_t rb[3];
        typename Tr::binding_type result {rb, 3};
        typename Tr::select_statement st;
      };

      // Many objects of T completed together.
      template <class T, class Tr>
      struct batch
      {
        typedef ops<T, Tr> o;
        typedef row_codec<T, Tr> codec;
        typedef typename codec::id_t id_t;
        typedef typename codec::relations relations;
        typedef object_map<T, Tr> map_type;
        typedef typename Tr::connection_type connection_type;
        typedef sections_and_containers<T, Tr> sc;

        // An object read from a row, not yet complete, and the ids of its
        // relations.
        struct pending
        {
          std::shared_ptr<T> object;
          relations r {};
        };

        static std::uint64_t
        no_joins (std::size_t) {return 0;}

        static void
        nothing () {}

        // Completes the objects of v, none of them in the session map m:
        // enters each in m first (a cycle of relations ends there), runs
        // before () once and joined (i) for each v[i] (the relations it
        // sets from the query's rows, by their bits: those are not loaded
        // again), loads the other relations and the containers in batches,
        // then keeps each object's stored state. On a failure none of v
        // stays in m. Without a session (m null) T is acyclic<T> (): the
        // rows of a batch that refer to one target share one object.
        template <class B = void (*) (), class J = std::uint64_t (*) (std::size_t)>
        static void
        complete (vesk::database& db, std::vector<pending>& v, map_type* m,
                  B&& before = &nothing, J&& joined = &no_joins)
        {
          if (v.empty ())
            return;

          if (m != nullptr)
            for (pending& p: v)
              m->objects[codec::id_of (*p.object)] =
                typename map_type::entry {p.object, typename codec::state {},
                                          false, {}};

          try
          {
            before ();
            std::vector<std::uint64_t> skip (v.size ());
            for (std::size_t i (0); i != v.size (); ++i)
              skip[i] = joined (i);
            relations_of (db, v, skip);
            containers_of (Tr::connection (db), v);
            for (pending& p: v)
              many_relations<T, Tr>::completed (db, p.object);
          }
          catch (...)
          {
            if (m != nullptr)
              for (pending& p: v)
              {
                auto i (m->objects.find (codec::id_of (*p.object)));
                if (i != m->objects.end () && i->second.object == p.object)
                  m->objects.erase (i);
              }
            throw;
          }

          if (m != nullptr)
            for (pending& p: v)
            {
              auto i (m->objects.find (codec::id_of (*p.object)));
              if (i != m->objects.end () && i->second.object == p.object)
              {
                i->second.stored = codec::state_of (*p.object);
                i->second.containers = sc::containers_of (*p.object);
                i->second.known = true;
              }
            }
        }

        // The objects of the ids (distinct, sorted), into r by id: the
        // session's instances, the others read a batch at a time and then
        // completed together. vesk::object_not_persistent for an id
        // without a row.
        static void
        load (vesk::database& db, const std::vector<id_t>& ids,
              std::map<id_t, std::shared_ptr<T>>& r)
        {
          connection_type& c (Tr::connection (db));
          map_type* m (session_map<T, Tr> (db));
          std::vector<id_t> left;
          std::map<id_t, std::shared_ptr<T>> held;
          for (const id_t& id: ids)
          {
            if (m != nullptr)
            {
              auto i (m->objects.find (id));
              if (i != m->objects.end ())
              {
                // An object marked stale reads its row again, into the
                // session's instance.
                if (!m->take_stale (id))
                {
                  r[id] = i->second.object;
                  continue;
                }
                held[id] = i->second.object;
              }
            }
            o::check_cycle (m, id);
            left.push_back (id);
          }

          // Every batch's rows first: completing them may load more
          // objects of T into the session, which a later batch must not
          // read again.
          std::vector<pending> v;
          for (std::size_t from (0); from < left.size (); from += batch_limit)
          {
            std::size_t to (std::min (left.size (), from + batch_limit));
            std::size_t n (batch_size (to - from));
            typedef batch_find_entry<T, Tr> entry;
            entry& e (cached<entry, Tr> (
              c, &batch_key<T, Tr>, 0, n,
              [&c, n] () -> cached_statement* {return new entry (c, n);}));
            e.ids.set (left, from, to);

            e.st.execute ();
            try
            {
              while (fetch_row<codec> (e.st, e.img, e.rb,
                                       codec::object_columns))
              {
                id_t id;
                codec::id_from_image (e.img, id);
                auto h (held.find (id));
                pending p {h != held.end () ? h->second : std::make_shared<T> (),
                           relations ()};
                codec::from_image (*p.object, e.img, codec::object_columns);
                codec::relation_ids (e.img, p.r);
                r[codec::id_of (*p.object)] = p.object;
                v.push_back (std::move (p));
              }
            }
            catch (...)
            {
              e.st.free_result ();
              throw;
            }
            e.st.free_result ();
          }

          for (const id_t& id: left)
            if (r.find (id) == r.end ())
            {
              if (m != nullptr && held.count (id) != 0)
                m->objects.erase (id);
              throw o::template error<vesk::object_not_persistent> (id);
            }
          complete (db, v, m);
        }

        // The relations of the objects of v, those whose bits skip[i]
        // holds aside: a lazy one set to its id, an eager one to its
        // target, the targets of each relation loaded together.
        static void
        relations_of (vesk::database& db, std::vector<pending>& v,
                      const std::vector<std::uint64_t>& skip)
        {
          if constexpr (codec::has_relations)
            each<codec::n> (
              [&db, &v, &skip] (auto k)
              {
                constexpr std::size_t I (decltype (k)::value);
                typedef typename codec::template element_t<I> E;
                if constexpr (E::kind == role::to_one)
                {
                  typedef typename stored_type<E>::target U;
                  typedef std::remove_cv_t<typename E::member_type> P;
                  // A relation to a composite id is its first column's.
                  if constexpr (ready_with<U, Tr> () &&
                                relation_part_of<E>::index == 0)
                    relation<I, U, relation_of<P>::lazy> (db, v, skip);
                }
              });
          else
          {
            (void) db;
            (void) v;
            (void) skip;
          }
        }

        template <std::size_t I, class U, bool Lazy>
        static void
        relation (vesk::database& db, std::vector<pending>& v,
                  const std::vector<std::uint64_t>& skip)
        {
          typedef id_type_t<U> uid_t;
          std::vector<uid_t> ids;
          for (std::size_t i (0); i != v.size (); ++i)
          {
            if ((skip[i] & codec::bit (I)) != 0)
              continue;
            const auto& id (o::template row_relation_id<I, U> (v[i].r));
            T& x (*v[i].object);
            if constexpr (Lazy)
            {
              if (id)
                (x.*codec::template member<I> ())
                  ._reset (db, std::make_shared<const uid_t> (*id),
                           &ops<U, Tr>::load_lazy);
              else
                x.*codec::template member<I> () = nullptr;
            }
            else if (id)
              ids.push_back (*id);
            else
              x.*codec::template member<I> () = nullptr;
          }

          if constexpr (!Lazy)
          {
            if (ids.empty ())
              return;
            std::sort (ids.begin (), ids.end ());
            ids.erase (std::unique (ids.begin (), ids.end ()), ids.end ());
            std::map<uid_t, std::shared_ptr<U>> targets;
            if constexpr (batchable<U, Tr> ())
              batch<U, Tr>::load (db, ids, targets);
            else
              for (const uid_t& id: ids)
                targets[id] = ops<U, Tr>::load (db, id, true);
            for (std::size_t i (0); i != v.size (); ++i)
            {
              const auto& id (o::template row_relation_id<I, U> (v[i].r));
              if ((skip[i] & codec::bit (I)) == 0 && id)
                (*v[i].object).*codec::template member<I> () = targets[*id];
            }
          }
        }

        // The objects' sections marked not loaded and their containers
        // read, a batch of owners per statement.
        static void
        containers_of (connection_type& c, std::vector<pending>& v)
        {
          if constexpr (sc::has_sections)
            for (pending& p: v)
              sc::sections (*p.object,
                            [] (std::size_t, const vesk::section& x)
                            {
                              if (x.loaded () || x.changed ())
                                x.reset ();
                            });

          if constexpr (sc::has_containers)
          {
            std::map<id_t, T*> owners;
            std::vector<id_t> ids;
            for (pending& p: v)
            {
              const id_t& id (codec::id_of (*p.object));
              if (owners.emplace (id, p.object.get ()).second)
                ids.push_back (id);
            }
            std::sort (ids.begin (), ids.end ());

            vesk::transaction& t (vesk::transaction::current ());
            sc::containers (
              [&c, &v, &ids, &owners, &t] (auto j)
              {
                constexpr std::size_t J (decltype (j)::value);
                typedef container_ops<T, Tr, J> co;
                for (pending& p: v)
                  co::elements (*p.object).clear ();
                for (std::size_t from (0); from < ids.size ();
                     from += batch_limit)
                  container (c, ids,
                             from, std::min (ids.size (), from + batch_limit),
                             owners, j);
                for (pending& p: v)
                  co::track (*p.object, t);
              });
          }
          else
            (void) c;
        }

        template <std::size_t J>
        static void
        container (connection_type& c, const std::vector<id_t>& ids,
                   std::size_t from, std::size_t to,
                   const std::map<id_t, T*>& owners,
                   std::integral_constant<std::size_t, J>)
        {
          typedef container_ops<T, Tr, J> co;
          typedef batch_container_entry<T, Tr, J> entry;
          std::size_t n (batch_size (to - from));
          entry& e (cached<entry, Tr> (
            c, &batch_key<T, Tr>, static_cast<unsigned> (1 + J), n,
            [&c, n] () -> cached_statement* {return new entry (c, n);}));
          e.ids.set (ids, from, to);
          e.bind ();

          e.st.execute ();
          try
          {
            T* owner (nullptr);
            id_t last {};
            for (;;)
            {
              typename Tr::select_statement::result x (e.st.fetch ());
              while (x == Tr::select_statement::truncated)
              {
                co::v_value::grow (e.img.value);
                e.bind ();
                x = e.st.refetch ();
              }
              if (x != Tr::select_statement::success)
                break;
              id_t id;
              co::id_value::get (e.img.object_id, id);
              if (owner == nullptr || !(id == last))
              {
                owner = owners.find (id)->second;
                last = id;
              }
              auto& el (co::elements (*owner));
              el.emplace_back ();
              co::v_value::get (e.img.value, el.back ());
            }
          }
          catch (...)
          {
            e.st.free_result ();
            throw;
          }
          e.st.free_result ();
        }
      };
    }
  }
}

#endif // VESK_MAPPING_DETAILS_BATCH_LOADER_HPP
