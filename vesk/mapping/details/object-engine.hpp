// The object engine: ops<T, Tr>, the operations on objects of a mapped
// class through a backend's traits (persist, load, reload, update,
// erase, sections), over the row codec, the statement cache and the
// session's object map.
#ifndef VESK_MAPPING_DETAILS_OBJECT_ENGINE_HPP
#define VESK_MAPPING_DETAILS_OBJECT_ENGINE_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <vesk/exceptions.hpp>
#include <vesk/mapping/errors.hpp>
#include <vesk/mapping/details/hierarchy-hooks.hpp>
#include <vesk/mapping/details/sections-and-containers.hpp>
#include <vesk/query.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // T's to-many relations (owner-batch.hpp).
      template <class T, class Tr>
      struct many_relations;

      // The cached erase of an object of a class with a version, by id and
      // version; made only for such a class.
      template <class T, class Tr>
      struct erase_version_entry: cached_statement
      {
        typedef row_codec<T, Tr> codec;
        typedef typename codec::id_value id_value;
        typedef typename codec::template value_t<codec::version> version_value;

        explicit erase_version_entry (typename Tr::connection_type& c)
            : st ((bind (), c), texts<T, Tr>::erase_version, binding)
        {
        }

        void
        bind ()
        {
          id_value::bind (id, b[0]);
          version_value::bind (version, b[codec::id_count]);
        }

        typename codec::id_image id;
        typename version_value::image_type version;
        typename codec::bind_t b[codec::id_count + 1];
        typename Tr::binding_type binding {b, codec::id_count + 1};
        typename Tr::delete_statement st;
      };

      // Runs f (i) for each position i below n, each failure collected in
      // mex at its position, and records how many were attempted.
      template <class F>
      void
      persist_each (std::size_t n, F&& f, vesk::multiple_exceptions& mex)
      {
        std::size_t i (0);
        for (; i != n; ++i)
        {
          try
          {
            f (i);
          }
          catch (const vesk::recoverable& x)
          {
            mex.insert (i, x, true);
            ++i;
            break;
          }
          catch (const vesk::exception& x)
          {
            // A failure that left the transaction able only to roll back
            // (any failed statement on PostgreSQL) fails every later
            // element too: it is the last one attempted.
            const vesk::database_error* d (vesk::database_error::of (x));
            bool fatal (d != nullptr && d->rollback_only ());
            mex.insert (i, x, fatal);
            if (fatal)
            {
              ++i;
              break;
            }
          }
        }
        mex.attempted (i);
      }

      // The operations on objects of T through the backend traits Tr.
      // The writes that write-behind holds (details/write-behind.hpp).
      template <class T, class Tr>
      struct write_behind_ops;

      template <class T, class Tr>
      struct ops
      {
        typedef row_codec<T, Tr> codec;
        typedef texts<T, Tr> class_texts;
        typedef object_map<T, Tr> map_type;
        typedef typename codec::image image;
        typedef typename codec::state state;
        typedef typename codec::relations relations;
        typedef typename codec::id_t id_t;
        typedef typename codec::id_value id_value;
        typedef typename codec::bind_t bind_t;
        typedef typename Tr::binding_type binding_t;
        typedef typename Tr::connection_type connection_type;
        typedef typename Tr::select_statement select_statement;

        enum kind
        {
          kind_insert,
          kind_find,
          kind_update,
          kind_erase
        };

        static const void*
        key () {return &class_key<T, Tr>;}

        static connection_type&
        connection (vesk::database& db) {return Tr::connection (db);}

        // The cached statements: each prepared, over its image and bind
        // records, when the entry is made. The records are bound (and the
        // absent ones marked) before the statement processes its text.
        struct insert_entry: cached_statement
        {
          insert_entry (connection_type& c, bool auto_id)
              : st ((bind_insert (img, b, auto_id), c), class_texts::insert,
                    true, binding)
          {
          }

          image img;
          bind_t b[codec::n];
          binding_t binding {b, codec::n};
          typename Tr::insert_statement st;
        };

        struct find_entry: cached_statement
        {
          find_entry (connection_type& c, std::uint64_t p)
              : present (p),
                st ((codec::bind (img, rb, p), id_value::bind (id, pb[0]), c),
                    class_texts::find, true, false, &param, result)
          {
          }

          std::uint64_t present;
          image img;
          bind_t rb[codec::n];
          binding_t result {rb, codec::n};
          typename codec::id_image id;
          bind_t pb[codec::id_count];
          binding_t param {pb, codec::id_count};
          select_statement st;
        };

        struct update_entry: cached_statement
        {
          update_entry (connection_type& c, std::uint64_t present)
              : st ((codec::bind_update (img, b, present), c),
                    class_texts::update, true, binding)
          {
          }

          image img;
          bind_t b[codec::n];
          binding_t binding {b, codec::n};
          typename Tr::update_statement st;
        };

        struct erase_entry: cached_statement
        {
          explicit erase_entry (connection_type& c)
              : st ((id_value::bind (id, b[0]), c), class_texts::erase, binding)
          {
          }

          typename codec::id_image id;
          bind_t b[codec::id_count];
          binding_t binding {b, codec::id_count};
          typename Tr::delete_statement st;
        };

        // The layer's exception B for the object with that id.
        template <class B>
        static object_error<B>
        error (const id_t& id)
        {
          return object_error<B> (desc<T>::value.name, id_text (id));
        }

        // An update or an erase that matched no row.
        static void
        no_row (const id_t& id)
        {
          if constexpr (codec::has_version)
            throw error<vesk::object_changed> (id);
          else
            throw error<vesk::object_not_persistent> (id);
        }

        static void
        bind_insert (image& i, bind_t* b, bool auto_id)
        {
          codec::bind (i, b);
          if (auto_id)
            Tr::absent (b[codec::id]);
        }

        // Whether persisting o leaves its id to the database.
        static bool
        auto_id (const T& o)
        {
          if constexpr (!codec::auto_ids ())
            return false;
          else
            return codec::id_of (o) == id_t ();
        }

        static void
        fill (insert_entry& e, const T& o, bool auto_id);

        static insert_entry&
        insert_for (connection_type& c, bool auto_id);

        static void
        persist (connection_type& c, T& o);

        // As persist, but false, changing nothing, when a row with o's id
        // exists.
        static bool
        insert (connection_type& c, T& o);

        static void
        persist (vesk::database& db, T& o);

        static void
        enter (map_type& m, const std::shared_ptr<T>& p);

        static void
        persist (vesk::database& db, const std::shared_ptr<T>& p);

        // Every object of os in turn; the failures are collected by
        // position, the others go on. shared, when not null, holds the
        // same objects to enter in the session.
        static void
        persist_all (vesk::database& db, const std::vector<T*>& os,
                     const std::vector<std::shared_ptr<T>>* shared);

        // Whether o's relations can be written (check_relations).
        static bool
        relations_written (const T& o);

        // The failures of a bulk insert, raw, into r, each
        // vesk::object_already_persistent naming its object.
        static void
        name_failures (const vesk::multiple_exceptions& raw,
                       const std::vector<T*>& os,
                       vesk::multiple_exceptions& r);

        static find_entry&
        find_for (connection_type& c, std::uint64_t present);

        // Reads the columns in present of the row of id into o, and the ids
        // of its relations into r; false when there is none.
        static bool
        select_row (connection_type& c, const id_t& id, T& o, relations& r,
                    std::uint64_t present = codec::object_columns);

        typedef details::sections_and_containers<T, Tr>
          sections_and_containers;

        static void
        load_section (vesk::database& db, T& o, const vesk::section& s);

        static void
        update_section (vesk::database& db, T& o, const vesk::section& s);

        static void
        load_relations (vesk::database& db, T& o, const relations& r,
                        std::uint64_t skip = 0);

        static std::uint64_t
        no_joins () {return 0;}

        // The target's id that the row gave relation I, empty for a null
        // relation: its column's value, or a composite id from its
        // columns, I and the next ones.
        template <std::size_t I, class U, std::size_t... K>
        static std::optional<id_type_t<U>>
        relation_parts (const relations& r, std::index_sequence<K...>)
        {
          if (!details::at<I> (r))
            return std::nullopt;
          return id_type_t<U> (*details::at<I + K> (r)...);
        }

        template <std::size_t I, class U>
        static decltype (auto)
        row_relation_id (const relations& r)
        {
          typedef typename codec::template element_t<I> E;
          if constexpr (relation_part_of<E>::count == 1)
            return (details::at<I> (r));
          else
            return relation_parts<I, U> (
              r, std::make_index_sequence<relation_part_of<E>::count> ());
        }

        // Completes a new object read from a row: enters it in the session
        // map m first (a cycle of relations ends there), loads its
        // relations, then keeps its stored state. joined (), run once the
        // object is in the map, sets the relations read from the query's
        // row and returns their bits: those are not loaded again.
        template <class J = std::uint64_t (*) ()>
        static void
        complete (vesk::database& db, const std::shared_ptr<T>& o,
                  const relations& r, map_type* m, J&& joined = &no_joins);

        // Without a session, an object whose relations are being loaded
        // cannot be loaded again: its relations would never end.
        static void
        check_cycle (map_type* m, const id_t& id);

        // The object of a class of a hierarchy is its most derived one
        // (hierarchy_ops), a relation's target included.
        static std::shared_ptr<T>
        load (vesk::database& db, const id_t& id, bool must);

        static std::shared_ptr<T>
        load_one (vesk::database& db, const id_t& id, bool must);

        // A lazy_ptr's load: the id is an id_t.
        static std::shared_ptr<T>
        load_lazy (vesk::database& db, const void* id)
        {
          return load (db, *static_cast<const id_t*> (id), true);
        }

        static void
        reload (vesk::database& db, T& o);

        // With a version, the object's version member is the stored one + 1
        // after the write, and as it was after a failure.
        static void
        update (vesk::database& db, T& o);

        static void
        erase (vesk::database& db, const id_t& id);

        // The erase of o: by its id, and its version when the class has one.
        static void
        erase_object (vesk::database& db, const T& o);

        static std::vector<std::shared_ptr<T>>
        query (vesk::database& db, const vesk::query_base& q);

        // The same, with set (object, relation ids) run for each new object
        // once it is in the session: it sets relations itself and returns
        // their bits, which are not loaded then.
        template <class F>
        static std::vector<std::shared_ptr<T>>
        query_with (vesk::database& db, const vesk::query_base& q, F&& set);

        static std::size_t
        count (vesk::database& db, const vesk::query_base& q);

        static std::size_t
        erase_query (vesk::database& db, const vesk::query_base& q);
      };

      template <class T, class Tr>
      void ops<T, Tr>::
      fill (insert_entry& e, const T& o, bool auto_id)
      {
        codec::to_image (e.img, o);
        codec::first_version (e.img);
        codec::bind (e.img, e.b);
        if (auto_id)
          Tr::absent (e.b[codec::id]);
      }

      template <class T, class Tr>
      typename ops<T, Tr>::insert_entry& ops<T, Tr>::
      insert_for (connection_type& c, bool auto_id)
      {
        return cached<insert_entry, Tr> (
          c, key (), kind_insert, auto_id,
          [&c, auto_id] () -> cached_statement*
          {
            return new insert_entry (c, auto_id);
          });
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      persist (connection_type& c, T& o)
      {
        if (!insert (c, o))
          throw error<vesk::object_already_persistent> (codec::id_of (o));
      }

      template <class T, class Tr>
      bool ops<T, Tr>::
      insert (connection_type& c, T& o)
      {
        codec::check_relations (o, codec::all_bits);
        bool a (auto_id (o));
        insert_entry& e (insert_for (c, a));
        fill (e, o, a);
        if (!e.st.execute ())
          return false;
        if constexpr (std::is_integral_v<id_t>)
          if (a)
            codec::id_of (o) = static_cast<id_t> (e.st.id ());
        if constexpr (codec::has_version)
          codec::version_of (o) = 1;
        sections_and_containers::persisted (c, o);
        many_relations<T, Tr>::persisted (c, o);
        return true;
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      persist (vesk::database& db, T& o)
      {
        if (write_behind_ops<T, Tr>::persist (db, o))
          return;
        persist (connection (db), o);
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      enter (map_type& m, const std::shared_ptr<T>& p)
      {
        const id_t& id (codec::id_of (*p));
        m.objects[id] =
          typename map_type::entry {p, codec::state_of (*p), true,
                                    sections_and_containers::containers_of (
                                      *p)};
        m.written (vesk::transaction::current (), id, true);
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      persist (vesk::database& db, const std::shared_ptr<T>& p)
      {
        if (write_behind_ops<T, Tr>::persist (db, *p))
          return;
        persist (connection (db), *p);
        if (map_type* m = session_map<T, Tr> (db))
          enter (*m, p);
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      persist_all (vesk::database& db, const std::vector<T*>& os,
                   const std::vector<std::shared_ptr<T>>* shared)
      {
        connection_type& c (connection (db));
        vesk::multiple_exceptions mex (
          typeid (vesk::object_already_persistent));

        // An element whose id the database assigns, or whose relation
        // cannot be written, takes the path of one element at a time.
        bool one_by_one (false);
        for (const T* o: os)
          one_by_one = one_by_one || auto_id (*o) || !relations_written (*o);

        if (!one_by_one)
        {
          insert_entry& e (insert_for (c, false));
          vesk::multiple_exceptions raw (
            typeid (vesk::object_already_persistent));
          e.st.execute (
            os.size (), [&e, &os] (std::size_t i) {fill (e, *os[i], false);},
            raw);
          name_failures (raw, os, mex);
          for (std::size_t i (0); i != mex.attempted (); ++i)
            if (mex[i] == nullptr)
            {
              if constexpr (codec::has_version)
                codec::version_of (*os[i]) = 1;
              if constexpr (sections_and_containers::has_sections ||
                            sections_and_containers::has_containers)
                sections_and_containers::persisted (c, *os[i]);
              many_relations<T, Tr>::persisted (c, *os[i]);
            }
        }
        else
        {
          // Each element's own statement form: with or without its id.
          persist_each (os.size (),
                        [&c, &os] (std::size_t i) {persist (c, *os[i]);}, mex);
        }

        if (shared != nullptr)
          if (map_type* m = session_map<T, Tr> (db))
            for (std::size_t i (0); i != mex.attempted (); ++i)
              if (mex[i] == nullptr)
                enter (*m, (*shared)[i]);

        if (!mex.empty ())
        {
          mex.prepare ();
          throw mex;
        }
      }

      template <class T, class Tr>
      bool ops<T, Tr>::
      relations_written (const T& o)
      {
        try
        {
          codec::check_relations (o, codec::all_bits);
          return true;
        }
        catch (const relation_not_persistent&)
        {
          return false;
        }
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      name_failures (const vesk::multiple_exceptions& raw,
                     const std::vector<T*>& os, vesk::multiple_exceptions& r)
      {
        for (const vesk::multiple_exceptions::value_type& x: raw)
        {
          const vesk::exception& e (x.exception ());
          if (typeid (e) == typeid (vesk::object_already_persistent))
            r.insert (x.position (), x.maybe (),
                      error<vesk::object_already_persistent> (
                        codec::id_of (*os[x.position ()])));
          else
            r.insert (x.position (), x.maybe (), e);
        }
        r.fatal (raw.fatal ());
        r.attempted (raw.attempted ());
      }

      template <class T, class Tr>
      typename ops<T, Tr>::find_entry& ops<T, Tr>::
      find_for (connection_type& c, std::uint64_t present)
      {
        return cached<find_entry, Tr> (
          c, key (), kind_find, present,
          [&c, present] () -> cached_statement*
          {
            return new find_entry (c, present);
          });
      }

      template <class T, class Tr>
      bool ops<T, Tr>::
      select_row (connection_type& c, const id_t& id, T& o, relations& r,
                  std::uint64_t present)
      {
        // The entry's binding is kept as it was made or last grown.
        find_entry& e (find_for (c, present));
        id_value::set (e.id, id);
        id_value::bind (e.id, e.pb[0]);

        e.st.execute ();
        bool found (fetch_row<codec> (e.st, e.img, e.rb, present));
        e.st.free_result ();
        if (found)
        {
          codec::from_image (o, e.img, present);
          codec::relation_ids (e.img, r);
        }
        return found;
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      load_section (vesk::database& db, T& o, const vesk::section& s)
      {
        std::size_t k (sections_and_containers::section_index (o, s));
        if (k == npos)
          throw vesk::section_not_in_object ();

        relations r {};
        if (!select_row (connection (db), codec::id_of (o), o, r,
                         codec::section_columns (k)))
          throw error<vesk::object_not_persistent> (codec::id_of (o));
        s.reset (true, false, nullptr);
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      update_section (vesk::database& db, T& o, const vesk::section& s)
      {
        std::size_t k (sections_and_containers::section_index (o, s));
        if (k == npos)
          throw vesk::section_not_in_object ();
        if (!s.loaded ())
          throw vesk::section_not_loaded ();

        connection_type& c (connection (db));
        std::uint64_t present (codec::section_columns (k));
        update_entry& u (cached<update_entry, Tr> (
          c, key (), kind_update, present,
          [&c, present] () -> cached_statement*
          {
            return new update_entry (c, present);
          }));

        codec::to_image (u.img, o);
        codec::bind_update (u.img, u.b, present);
        if (u.st.execute () == 0)
          no_row (codec::id_of (o));
        if constexpr (codec::has_version)
          ++codec::version_of (o);
        s.reset (true, false, &vesk::transaction::current ());
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      load_relations (vesk::database& db, T& o, const relations& r,
                      std::uint64_t skip)
      {
        if constexpr (codec::has_relations)
        {
          const id_t& oid (codec::id_of (o));
          load_guard g (key (), &oid);
          each<codec::n> (
            [&db, &o, &r, skip] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              typedef typename codec::template element_t<I> E;
              if ((skip & codec::bit (I)) != 0)
                return;
              if constexpr (E::kind == role::to_one)
              {
                typedef typename stored_type<E>::target U;
                typedef std::remove_cv_t<typename E::member_type> P;
                if constexpr (ready_with<U, Tr> () &&
                              relation_part_of<E>::index == 0)
                {
                  const auto& id (row_relation_id<I, U> (r));
                  if constexpr (relation_of<P>::lazy)
                  {
                    if (id)
                      (o.*codec::template member<I> ())
                        ._reset (db,
                                 std::make_shared<const id_type_t<U>> (*id),
                                 &ops<U, Tr>::load_lazy);
                    else
                      o.*codec::template member<I> () = nullptr;
                  }
                  else
                    o.*codec::template member<I> () =
                      id ? ops<U, Tr>::load (db, *id, true) : nullptr;
                }
              }
            });
        }
      }

      template <class T, class Tr>
      template <class J>
      void ops<T, Tr>::
      complete (vesk::database& db, const std::shared_ptr<T>& o,
                const relations& r, map_type* m, J&& joined)
      {
        id_t id (codec::id_of (*o));
        if (m != nullptr)
          m->objects[id] =
            typename map_type::entry {o, typename codec::state {}, false, {}};

        if constexpr (codec::has_relations)
        {
          try
          {
            load_relations (db, *o, r, joined ());
          }
          catch (...)
          {
            if (m != nullptr)
              m->objects.erase (id);
            throw;
          }
        }

        if constexpr (sections_and_containers::has_sections ||
                      sections_and_containers::has_containers)
          sections_and_containers::loaded (connection (db), *o);
        many_relations<T, Tr>::completed (db, o);

        if (m != nullptr)
        {
          auto i (m->objects.find (id));
          if (i != m->objects.end () && i->second.object == o)
          {
            i->second.stored = codec::state_of (*o);
            i->second.containers = sections_and_containers::containers_of (*o);
            i->second.known = true;
          }
        }
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      check_cycle (map_type* m, const id_t& id)
      {
        if (m != nullptr)
          return;
        for (load_frame* f (load_top ()); f != nullptr; f = f->prev)
          if (f->cls == key () && *static_cast<const id_t*> (f->id) == id)
            throw vesk::session_required ();
      }

      template <class T, class Tr>
      std::shared_ptr<T> ops<T, Tr>::
      load (vesk::database& db, const id_t& id, bool must)
      {
        if constexpr (in_hierarchy_v<T>)
          return hierarchy_ops<T, Tr>::load (db, id, must);
        else
          return load_one (db, id, must);
      }

      template <class T, class Tr>
      std::shared_ptr<T> ops<T, Tr>::
      load_one (vesk::database& db, const id_t& id, bool must)
      {
        connection_type& c (connection (db));
        map_type* m (session_map<T, Tr> (db));
        std::shared_ptr<T> o;
        if (m != nullptr)
        {
          auto i (m->objects.find (id));
          if (i != m->objects.end ())
          {
            // An object marked stale reads its row again, into the
            // session's instance.
            if (!m->take_stale (id))
              return i->second.object;
            o = i->second.object;
          }
        }
        check_cycle (m, id);

        if (o == nullptr)
          o = new_object<T> ();
        relations r {};
        if (!select_row (c, id, *o, r))
        {
          if (m != nullptr)
            m->objects.erase (id);
          if (must)
            throw error<vesk::object_not_persistent> (id);
          return nullptr;
        }
        complete (db, o, r, m);
        return o;
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      reload (vesk::database& db, T& o)
      {
        connection_type& c (connection (db));
        map_type* m (session_map<T, Tr> (db));
        relations r {};
        id_t id (codec::id_of (o));
        if (!select_row (c, id, o, r))
          throw error<vesk::object_not_persistent> (id);
        load_relations (db, o, r);
        sections_and_containers::loaded (c, o);
        many_relations<T, Tr>::reloaded (db, o);

        if (m != nullptr)
        {
          auto i (m->objects.find (id));
          if (i != m->objects.end () && i->second.object.get () == &o)
          {
            i->second.stored = codec::state_of (o);
            i->second.containers = sections_and_containers::containers_of (o);
            i->second.known = true;
            m->take_stale (id);
          }
        }
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      update (vesk::database& db, T& o)
      {
        if (write_behind_ops<T, Tr>::update (db, o))
          return;
        connection_type& c (connection (db));
        map_type* m (session_map<T, Tr> (db));
        typename map_type::entry* e (nullptr);
        const id_t& id (codec::id_of (o));
        if (m != nullptr)
        {
          // Another instance of the session's object: what the session
          // stored no longer describes the row.
          auto i (m->objects.find (id));
          if (i != m->objects.end ())
          {
            if (i->second.object.get () == &o)
              e = &i->second;
            else
              i->second.known = false;
          }
        }

        bool known (e != nullptr && e->known);
        std::uint64_t present (known ? codec::changed (o, e->stored)
                                     : codec::all_columns);
        if constexpr (sections_and_containers::has_sections)
          present |= sections_and_containers::changed_sections (o);

        if (present != 0)
        {
          codec::check_relations (o, present);
          update_entry& u (cached<update_entry, Tr> (
            c, key (), kind_update, present,
            [&c, present] () -> cached_statement*
            {
              return new update_entry (c, present);
            }));

          codec::to_image (u.img, o);
          codec::bind_update (u.img, u.b, present);
          if (u.st.execute () == 0)
            no_row (id);
          if constexpr (codec::has_version)
            ++codec::version_of (o);

          if constexpr (sections_and_containers::has_sections)
            sections_and_containers::sections_written (o, present,
                                     vesk::transaction::current ());

          if (e != nullptr)
          {
            e->stored = codec::state_of (o);
            e->known = true;
            m->written (vesk::transaction::current (), id, false);
          }
        }

        if constexpr (sections_and_containers::has_containers)
        {
          // A container write that fails half-way leaves rows that no state
          // describes: unknown until written whole again.
          try
          {
            bool written (sections_and_containers::updated (
              c, o, known ? &e->containers : nullptr));
            if (e != nullptr)
            {
              e->containers = sections_and_containers::containers_of (o);
              if (written)
                m->written (vesk::transaction::current (), id, false);
            }
          }
          catch (...)
          {
            if (e != nullptr)
              e->known = false;
            throw;
          }
        }
        many_relations<T, Tr>::updated (c, o);
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      erase (vesk::database& db, const id_t& id)
      {
        if (write_behind_ops<T, Tr>::erase (db, id))
          return;
        connection_type& c (connection (db));
        many_relations<T, Tr>::refusing (db, id);
        many_relations<T, Tr>::erasing (db, id);
        sections_and_containers::erasing (c, id);
        erase_entry& e (cached<erase_entry, Tr> (
          c, key (), kind_erase, 0,
          [&c] () -> cached_statement* {return new erase_entry (c);}));

        id_value::set (e.id, id);
        id_value::bind (e.id, e.b[0]);
        if (e.st.execute () == 0)
          throw error<vesk::object_not_persistent> (id);

        if (map_type* m = session_map<T, Tr> (db))
          m->objects.erase (id);
      }

      template <class T, class Tr>
      void ops<T, Tr>::
      erase_object (vesk::database& db, const T& o)
      {
        const id_t& id (codec::id_of (o));
        if constexpr (!codec::has_version)
          erase (db, id);
        else
        {
          // The row goes first, so that a version that no longer matches
          // leaves the containers' rows too (their references to it are
          // checked at commit).
          typedef erase_version_entry<T, Tr> entry;
          connection_type& c (connection (db));
          many_relations<T, Tr>::refusing (db, id);
          entry& e (cached<entry, Tr> (
            c, key (), kind_erase, 1,
            [&c] () -> cached_statement* {return new entry (c);}));

          id_value::set (e.id, id);
          entry::version_value::set (e.version, codec::version_of (o));
          e.bind ();
          if (e.st.execute () == 0)
            throw error<vesk::object_changed> (id);
          many_relations<T, Tr>::erasing (db, id);
          sections_and_containers::erasing (c, id);

          if (map_type* m = session_map<T, Tr> (db))
            m->objects.erase (id);
        }
      }
    }
  }
}

#include <vesk/mapping/details/write-behind.hpp>

#endif // VESK_MAPPING_DETAILS_OBJECT_ENGINE_HPP
