// The queries of the object engine: the joined relations that a query
// reads beside the class's columns, and ops<T, Tr>'s query, count and
// erase_query.
#ifndef VESK_MAPPING_DETAILS_QUERY_ENGINE_HPP
#define VESK_MAPPING_DETAILS_QUERY_ENGINE_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vesk/backend/query-text.hpp>
#include <vesk/mapping/details/batch-loader.hpp>
#include <vesk/mapping/details/object-engine.hpp>
#include <vesk/query.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // The targets of T's joined relations as a query reads them: one
      // image per joined relation, bound after T's columns.
      template <class T, class Tr>
      struct joins
      {
        typedef row_codec<T, Tr> codec;
        typedef typename codec::bind_t bind_t;

        struct none
        {
        };

        template <std::size_t I, bool = is_joined<T, I> ()>
        struct part
        {
          typedef none image;
          typedef none row;
          static constexpr std::size_t size = 0;
        };

        template <std::size_t I>
        struct part<I, true>
        {
          typedef typename stored_type<
            typename codec::template element_t<I>>::target U;
          typedef row_codec<U, Tr> target_codec;
          typedef typename target_codec::image image;
          struct row
          {
            std::shared_ptr<U> object;
            typename target_codec::relations r {};
            bool fresh = false;
          };
          static constexpr std::size_t size = target_codec::n;
        };

        template <class S>
        struct lists;

        template <std::size_t... I>
        struct lists<std::index_sequence<I...>>
        {
          typedef flat<std::index_sequence<I...>, typename part<I>::image...>
            image;
          typedef flat<std::index_sequence<I...>, typename part<I>::row...>
            row;
          static constexpr std::size_t size =
            (std::size_t (0) + ... + part<I>::size);
        };

        typedef lists<std::make_index_sequence<codec::n>> l;
        typedef typename l::image image;
        typedef typename l::row row;
        static constexpr std::size_t size = l::size;

        // Completing an object of class C runs no statement: it has no
        // container and no relation loaded apart (eager and not joined),
        // and the same holds for its joined targets (which have no
        // relations of their own).
        template <class C>
        static constexpr bool
        alone (bool target)
        {
          typedef desc<C> target_desc;
          if (target_desc::count (role::container) != 0 ||
              target_desc::count (role::to_many) != 0 ||
              target_desc::count (role::many_to_many) != 0)
            return false;
          bool r (true);
          each<target_desc::size> (
            [&r, target] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              typedef typename target_desc::template element_type<I> E;
              if constexpr (E::kind == role::to_one)
              {
                if (target)
                  r = false;
                else if constexpr (is_joined<C, I> ())
                  r = r && alone<typename stored_type<E>::target> (true);
                else if constexpr (!relation_of<std::remove_cv_t<
                                     typename E::member_type>>::lazy)
                  r = false;
              }
            });
          return r;
        }

        static constexpr bool completes_alone = alone<T> (false);

        // The targets' columns to b, each without its sections.
        static void
        bind (image& i, bind_t* b)
        {
          std::size_t off (0);
          each<codec::n> (
            [&i, b, &off] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              if constexpr (is_joined<T, I> ())
              {
                typedef typename part<I>::target_codec target_codec;
                target_codec::bind (details::at<I> (i), b + off,
                                    target_codec::object_columns);
                off += target_codec::n;
              }
            });
        }

        static void
        grow (image& i)
        {
          each<codec::n> (
            [&i] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              if constexpr (is_joined<T, I> ())
                part<I>::target_codec::grow (details::at<I> (i));
            });
        }

        // The row's targets: the session's instances, or new objects read
        // from the row (completed later: that runs statements).
        static void
        read (vesk::database& db, image& i, row& r,
              const typename codec::relations& ids)
        {
          each<codec::n> (
            [&db, &i, &r, &ids] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              if constexpr (is_joined<T, I> ())
              {
                typedef typename part<I>::U U;
                typedef typename part<I>::target_codec target_codec;
                const auto& id (details::at<I> (ids));
                auto& x (details::at<I> (r));
                if (!id)
                  return;
                if (object_map<U, Tr>* m = session_map<U, Tr> (db))
                {
                  auto f (m->objects.find (*id));
                  if (f != m->objects.end ())
                  {
                    x.object = f->second.object;
                    return;
                  }
                }
                x.object = std::make_shared<U> ();
                x.fresh = true;
                target_codec::from_image (*x.object, details::at<I> (i),
                                target_codec::object_columns);
                target_codec::relation_ids (details::at<I> (i), x.r);
              }
            });
        }

        // Completes the row's new targets and sets them in o; the bits of
        // the relations set.
        static std::uint64_t
        complete (vesk::database& db, T& o, row& r)
        {
          std::uint64_t set (0);
          each<codec::n> (
            [&db, &o, &r, &set] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              if constexpr (is_joined<T, I> ())
              {
                typedef typename part<I>::U U;
                typedef typename part<I>::target_codec target_codec;
                auto& x (details::at<I> (r));
                if (x.object == nullptr)
                  return;
                if (x.fresh)
                {
                  // An earlier row may have completed the same target.
                  object_map<U, Tr>* m (session_map<U, Tr> (db));
                  bool known (false);
                  if (m != nullptr)
                  {
                    auto f (m->objects.find (target_codec::id_of (*x.object)));
                    if (f != m->objects.end ())
                    {
                      x.object = f->second.object;
                      known = true;
                    }
                  }
                  if (!known)
                    ops<U, Tr>::complete (db, x.object, x.r, m);
                  x.fresh = false;
                }
                o.*codec::template member<I> () = x.object;
                set |= codec::bit (I);
              }
            });
          return set;
        }

        // The new targets of the rows (each R has its joined row), completed
        // together per relation (batch<U, Tr>): rows that hold one target
        // share its object. A target class completed only one by one
        // (batched<U, Tr> () false) is left to complete ().
        template <class R>
        static void
        complete_targets (vesk::database& db, std::vector<R>& rows)
        {
          each<codec::n> (
            [&db, &rows] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              if constexpr (is_joined<T, I> ())
              {
                typedef typename part<I>::U U;
                object_map<U, Tr>* m (session_map<U, Tr> (db));
                if constexpr (batchable<U, Tr> ())
                  if (batched<U, Tr> (m))
                    complete_targets<I, U> (db, rows, m);
              }
            });
        }

        // Relation I's new targets, of class U, completed together.
        template <std::size_t I, class U, class R>
        static void
        complete_targets (vesk::database& db, std::vector<R>& rows,
                          object_map<U, Tr>* m)
        {
          typedef typename part<I>::target_codec target_codec;
          std::map<id_type_t<U>, std::shared_ptr<U>> seen;
          std::vector<typename batch<U, Tr>::pending> v;
          for (R& row: rows)
          {
            auto& x (details::at<I> (row.joined));
            if (x.object == nullptr || !x.fresh)
              continue;
            x.fresh = false;
            const auto& id (target_codec::id_of (*x.object));
            if (m != nullptr)
            {
              auto f (m->objects.find (id));
              if (f != m->objects.end ())
              {
                x.object = f->second.object;
                continue;
              }
            }
            auto s (seen.emplace (id, x.object));
            if (s.second)
              v.push_back (typename batch<U, Tr>::pending {x.object, x.r});
            else
              x.object = s.first->second;
          }
          batch<U, Tr>::complete (db, v, m);
        }
      };

      // The structure of a condition: its parts' kinds and data, their
      // columns by name, type and conversion (a column object may be gone
      // when another one takes its address), and its native texts, without
      // the parameters' values (a reference parameter is a parameter like
      // any other). Two conditions of one structure translate to one text,
      // with their parameters in the same places. For a backend that sends
      // an IN list as one array parameter (arrays), such a list is one
      // parameter of the structure whatever its length (the empty list,
      // written as a constant, stays a structure of its own).
      class condition_shape
      {
      public:
        typedef vesk::query_base::clause_part part;

        // Conditions of more parts are not kept: a long list of values
        // (an IN of many ids, each count a structure of its own where the
        // list is not one array) would only push the statements that run
        // again out of the cache.
        static constexpr std::size_t max_parts = 64;

        condition_shape (const vesk::query_base& q, bool arrays)
            : arrays_ (arrays), strings_ (q.strings ())
        {
          each_part (q, arrays, [this] (const part& p, std::size_t data)
          {
            const vesk::native_column_info* c (p.native_info);
            parts_.push_back (
              shape_part {kind (p), data,
                          c != nullptr, c != nullptr ? c->type
                                                     : vesk::column_value::
                                                         null_value,
                          c != nullptr ? c->to_value : nullptr,
                          c != nullptr ? c->from_value : nullptr,
                          name (c != nullptr ? c->table : nullptr),
                          name (c != nullptr ? c->column : nullptr)});
            return true;
          });
        }

        // The hash of q's structure; parts receives the number of parts
        // it is made of (once beyond max_parts, max_parts + 1 and no hash).
        static std::uint64_t
        hash (const vesk::query_base& q, bool arrays, std::size_t& parts)
        {
          std::uint64_t h (14695981039346656037ULL);
          auto mix = [&h] (std::uint64_t x)
          {
            h ^= x;
            h *= 1099511628211ULL;
          };
          auto text = [&mix] (const char* s)
          {
            if (s != nullptr)
              for (; *s != '\0'; ++s)
                mix (static_cast<unsigned char> (*s));
            mix (256);
          };
          parts = 0;
          each_part (q, arrays, [&] (const part& p, std::size_t data)
          {
            if (++parts > max_parts)
              return false; // not kept: the hash is not needed
            mix (kind (p));
            mix (data);
            if (const vesk::native_column_info* c = p.native_info)
            {
              text (c->table);
              text (c->column);
            }
            return true;
          });
          for (const std::string& s: q.strings ())
          {
            mix (s.size ());
            for (char x: s)
              mix (static_cast<unsigned char> (x));
          }
          return h;
        }

        bool
        same (const vesk::query_base& q) const
        {
          if (q.strings () != strings_)
            return false;
          std::size_t i (0);
          return each_part (
                   q, arrays_,
                   [this, &i] (const part& p, std::size_t data)
                   {
                     if (i == parts_.size ())
                       return false;
                     const shape_part& x (parts_[i++]);
                     const vesk::native_column_info* n (p.native_info);
                     if (kind (p) != x.kind || data != x.data ||
                         (n != nullptr) != x.column)
                       return false;
                     return n == nullptr ||
                            (n->type == x.type && n->to_value == x.to_value &&
                             n->from_value == x.from_value &&
                             same (n->table, x.table) &&
                             same (n->column, x.name));
                   }) &&
                 i == parts_.size ();
        }

      private:
        // Calls f (part, data) for each part that q's structure is made of,
        // in order, while f returns true; data is the part's own (0 for a
        // parameter). A list sent as one array (arrays) is its first
        // element alone, then its part_in of data none, whatever its
        // length; the index that an operator's data holds counts the list
        // as those two parts. False when f stopped.
        template <class F>
        static bool
        each_part (const vesk::query_base& q, bool arrays, F f)
        {
          const std::vector<part>& c (q.clause ());

          // The lists left out so far: the index of each one's part_in and
          // the elements left out up to it.
          std::vector<std::pair<std::size_t, std::size_t>> lists;
          std::size_t run (0); // the end of the parameters from i on
          for (std::size_t i (0); i != c.size (); ++i)
          {
            const part& p (c[i]);
            if (arrays && parameter (p))
            {
              if (run <= i)
                for (run = i; run != c.size () && parameter (c[run]); ++run)
                  ;
              if (run != c.size () && run - c[run].data == i &&
                  vesk::backend::in_list_as_array (q, run))
              {
                std::size_t left (
                  (lists.empty () ? 0 : lists.back ().second) +
                  c[run].data - 1);
                lists.emplace_back (run, left);
                if (!f (p, 0) || !f (c[run], none))
                  return false;
                i = run;
                continue;
              }
            }

            std::size_t data (parameter (p) ? 0 : p.data);
            if (index_kind (p.kind) && !lists.empty ())
            {
              // Less the elements left out before it.
              std::size_t k (lists.size ());
              while (k != 0 && lists[k - 1].first > data)
                --k;
              if (k != 0)
                data -= lists[k - 1].second;
            }
            if (!f (p, data))
              return false;
          }
          return true;
        }

        // Whether a part of kind k holds a clause index in its data.
        static bool
        index_kind (part::kind_type k)
        {
          return k == part::part_concat || k == part::part_and ||
                 k == part::part_or || k == part::part_equal ||
                 (k >= part::part_ext_16 && k <= part::part_ext_20);
        }

        static constexpr std::size_t none = static_cast<std::size_t> (-1);

        struct shape_part
        {
          unsigned kind;
          std::size_t data;
          bool column;
          vesk::column_value::kind_type type;
          void (*to_value) (const void*, vesk::column_value&);
          void (*from_value) (const vesk::column_value&, void*);
          std::optional<std::string> table;
          std::optional<std::string> name;
        };

        static bool
        parameter (const part& p)
        {
          return p.kind == part::part_value_param ||
                 p.kind == part::part_ref_param;
        }

        static unsigned
        kind (const part& p)
        {
          return parameter (p) ? part::part_value_param : p.kind;
        }

        static std::optional<std::string>
        name (const char* s)
        {
          return s != nullptr ? std::optional<std::string> (s) : std::nullopt;
        }

        static bool
        same (const char* s, const std::optional<std::string>& x)
        {
          return s == nullptr ? !x : x && *x == s;
        }

        bool arrays_;
        std::vector<shape_part> parts_;
        std::vector<std::string> strings_;
      };

      // head followed by q's condition, its parameters bound in qp and
      // located for the next condition of q's structure.
      template <class QueryParams>
      std::string
      condition_text (const char* head, QueryParams& qp,
                      const vesk::query_base& q)
      {
        std::string r (head);
        qp.append (r, q);
        qp.locate (q);
        return r;
      }

      // The entry E (made by E (c, q)) of q's structure among the cached
      // statements of (cls, kind) on c, bound to q's parameters; for a
      // condition too long to keep, a new one held by own.
      template <class E, class Tr>
      E&
      entry_of (typename Tr::connection_type& c, const void* cls,
                unsigned kind, const vesk::query_base& q,
                std::unique_ptr<E>& own)
      {
        std::size_t parts;
        std::uint64_t h (
          condition_shape::hash (q, Tr::query_params::arrays, parts));
        if (parts > condition_shape::max_parts)
        {
          own.reset (new E (c, q));
          return *own;
        }

        auto make = [&c, &q] () -> cached_statement* {return new E (c, q);};
        E* e (&cached<E, Tr> (c, cls, kind, h, make));
        if (e->shape.same (q))
          e->qp.rebind (q);
        else
        {
          // Another structure with the same hash: q's takes its place.
          cache_of<Tr> (c).drop (statement_key {cls, kind, h});
          e = &cached<E, Tr> (c, cls, kind, h, make);
        }
        return *e;
      }

      // The count of T's rows that satisfy a condition of one structure.
      template <class T, class Tr>
      struct count_entry: cached_statement
      {
        typedef typename Tr::template value<long long> count_value;

        count_entry (typename Tr::connection_type& c,
                     const vesk::query_base& q)
            : shape (q, Tr::query_params::arrays),
              st ((count_value::bind (n, rb[0]), c),
                  condition_text (texts<T, Tr>::count, qp, q), true, true,
                  qp.param (), result)
        {
        }

        condition_shape shape;
        typename Tr::query_params qp;
        typename count_value::image_type n {};
        typename Tr::bind_type rb[1];
        typename Tr::binding_type result {rb, 1};
        typename Tr::select_statement st;
      };

      // A query of T prepared for one structure of condition, with its
      // parameters' and result's records; run again with the parameters of
      // another condition of that structure.
      template <class T, class Tr>
      struct query_entry: cached_statement
      {
        typedef row_codec<T, Tr> codec;
        typedef details::joins<T, Tr> join;
        typedef typename codec::bind_t bind_t;
        typedef typename Tr::binding_type binding_t;

        query_entry (typename Tr::connection_type& c,
                     const vesk::query_base& q)
            : shape (q, Tr::query_params::arrays),
              st ((bind (), c), condition_text (texts<T, Tr>::query, qp, q),
                  true, true, qp.param (), result)
        {
        }


        void
        bind ()
        {
          codec::bind (img, rb, codec::object_columns);
          join::bind (jimg, rb + codec::n);
        }

        // The next row of st (this entry's statement, or another read into
        // its images) into the images, grown as it needs; false at the end.
        template <class S>
        bool
        next (S& st)
        {
          typename S::result x (st.fetch ());
          while (x == S::truncated)
          {
            codec::grow (img);
            join::grow (jimg);
            bind ();
            x = st.refetch ();
          }
          return x == S::success;
        }

        condition_shape shape;
        typename Tr::query_params qp;
        typename codec::image img;
        typename join::image jimg;
        bind_t rb[codec::n + join::size];
        binding_t result {rb, codec::n + join::size};
        typename Tr::select_statement st;
      };

      // Sets nothing beside the joined relations (a plain query).
      struct sets_nothing
      {
        template <class T, class R>
        std::uint64_t
        operator() (T&, const R&) const {return 0;}
      };

      // The objects of a query's rows as they are read (query_entry's
      // images after each fetch), completed together by finish (). set
      // (object, relation ids) sets relations of a new object from what
      // the caller knows (a to-many relation's children point back to
      // their owner) and returns their bits, which are then not loaded.
      template <class T, class Tr, class F = sets_nothing>
      struct query_reader
      {
        typedef ops<T, Tr> o;
        typedef row_codec<T, Tr> codec;
        typedef details::joins<T, Tr> join;
        typedef typename codec::id_t id_t;
        typedef typename codec::relations relations;
        typedef object_map<T, Tr> map_type;

        struct row
        {
          std::shared_ptr<T> object;
          relations r {};
          bool fresh;
          typename join::row joined {};
        };

        static constexpr bool sets = !std::is_same_v<F, sets_nothing>;

        explicit query_reader (vesk::database& d, F s = F ())
            : db (d), m (session_map<T, Tr> (d)), set (std::move (s))
        {
        }

        // The relations of a new object that the query's row and set give.
        std::uint64_t
        given (row& x)
        {
          return join::complete (db, *x.object, x.joined) |
                 set (*x.object, x.r);
        }

        // The row just fetched into e's images.
        void
        add (query_entry<T, Tr>& e, std::vector<std::shared_ptr<T>>& out)
        {
          id_t id;
          codec::id_from_image (e.img, id);
          std::shared_ptr<T> held;
          if (m != nullptr)
          {
            auto i (m->objects.find (id));
            if (i != m->objects.end () && !m->take_stale (id))
            {
              if constexpr (join::completes_alone)
                out.push_back (i->second.object);
              else
                rows.push_back (row {i->second.object, relations (), false, {}});
              return;
            }
            // Marked stale: the row is read into the session's instance.
            if (i != m->objects.end ())
              held = i->second.object;
          }

          o::check_cycle (m, id);
          row x {held != nullptr ? std::move (held) : new_object<T> (),
                 relations (), true, {}};
          codec::from_image (*x.object, e.img, codec::object_columns);
          codec::relation_ids (e.img, x.r);
          if constexpr (join::size != 0)
            join::read (db, e.jimg, x.joined, x.r);
          if constexpr (join::completes_alone)
          {
            // Nothing that completing the object does runs a statement: it
            // is done while the rows are read.
            o::complete (db, x.object, x.r, m,
                         [this, &x] () {return given (x);});
            out.push_back (std::move (x.object));
          }
          else
            rows.push_back (std::move (x));
        }

        // Completes the new objects of the rows added since the last call,
        // in batches (batch<T, Tr>) where batched<T, Tr> (), and appends
        // them all to out in row order.
        void
        finish (std::vector<std::shared_ptr<T>>& out)
        {
          if (!completed_together ())
            for (row& x: rows)
              if (x.fresh)
              {
                if constexpr (join::size != 0 || sets)
                  o::complete (db, x.object, x.r, m,
                               [this, &x] () {return given (x);});
                else
                  o::complete (db, x.object, x.r, m);
              }

          out.reserve (out.size () + rows.size ());
          for (row& x: rows)
            out.push_back (std::move (x.object));
          rows.clear ();
        }

        // Completes the new objects together when batched<T, Tr> ().
        bool
        completed_together ()
        {
          if constexpr (batchable<T, Tr> ())
          {
            if (!batched<T, Tr> (m))
              return false;
            std::vector<typename batch<T, Tr>::pending> v;
            std::vector<row*> fresh;
            for (row& x: rows)
              if (x.fresh)
              {
                v.push_back (typename batch<T, Tr>::pending {x.object, x.r});
                fresh.push_back (&x);
              }
            if constexpr (join::size != 0)
              batch<T, Tr>::complete (
                db, v, m,
                [this] () {join::complete_targets (db, rows);},
                [this, &fresh] (std::size_t i) {return given (*fresh[i]);});
            else if constexpr (sets)
              batch<T, Tr>::complete (
                db, v, m, &batch<T, Tr>::nothing,
                [this, &fresh] (std::size_t i) {return given (*fresh[i]);});
            else
              batch<T, Tr>::complete (db, v, m);
            return true;
          }
          else
            return false;
        }

        vesk::database& db;
        map_type* m;
        std::vector<row> rows;
        F set;
      };

      template <class T, class Tr>
      std::vector<std::shared_ptr<T>> ops<T, Tr>::
      query (vesk::database& db, const vesk::query_base& q)
      {
        return query_with (db, q, sets_nothing ());
      }

      template <class T, class Tr>
      template <class F>
      std::vector<std::shared_ptr<T>> ops<T, Tr>::
      query_with (vesk::database& db, const vesk::query_base& q, F&& set)
      {
        connection_type& c (connection (db));
        std::unique_ptr<query_entry<T, Tr>> own;
        query_entry<T, Tr>* e (
          &entry_of<query_entry<T, Tr>, Tr> (c, key (), kind_erase + 1, q,
                                             own));
        select_statement& st (e->st);

        // The rows first: completing the objects runs statements of its
        // own.
        query_reader<T, Tr, std::decay_t<F>> rd (db, std::forward<F> (set));
        std::vector<std::shared_ptr<T>> r;

        // The to-many relations of the query's owners are read together,
        // a statement per relation, when the scope ends.
        typename many_relations<T, Tr>::scope owners (db);

        // A failure while the rows are read leaves the statement ready to
        // run again.
        st.execute ();
        try
        {
          while (e->next (st))
            rd.add (*e, r);
        }
        catch (...)
        {
          st.free_result ();
          throw;
        }
        st.free_result ();

        rd.finish (r);
        owners.flush ();
        return r;
      }

      template <class T, class Tr>
      std::size_t ops<T, Tr>::
      count (vesk::database& db, const vesk::query_base& q)
      {
        connection_type& c (connection (db));
        typedef count_entry<T, Tr> entry;
        std::unique_ptr<entry> own;
        entry& e (entry_of<entry, Tr> (c, key (), kind_erase + 2, q, own));

        e.st.execute ();
        long long r (0);
        if (e.st.fetch () == select_statement::success)
          entry::count_value::get (e.n, r);
        e.st.free_result ();
        return static_cast<std::size_t> (r);
      }

      // The SELECT of the ids of T's rows that satisfy q, the JOINs that
      // q does not use dropped, to follow IN in a statement that changes
      // those rows; q's parameters bound in qp.
      template <class T, class Tr>
      std::string
      ids_text (typename Tr::query_params& qp, const vesk::query_base& q)
      {
        typedef row_codec<T, Tr> codec;
        std::string text (texts<T, Tr>::ids);
        qp.append (text, q);

        typename codec::id_image idi;
        typename codec::bind_t rb[codec::id_count];
        codec::id_value::bind (idi, rb[0]);
        std::string r;
        vesk::statement::process_select (
          r, text.c_str (), reinterpret_cast<const void* const*> (rb),
          codec::id_count, sizeof (rb[0]), Tr::quote_open, Tr::quote_close,
          true, Tr::alias_with_as);
        return r;
      }

      template <class T, class Tr>
      std::size_t ops<T, Tr>::
      erase_query (vesk::database& db, const vesk::query_base& q)
      {
        connection_type& c (connection (db));
        std::string text (class_texts::ids);
        typename Tr::query_params qp;
        qp.append (text, q);

        typename codec::id_image idi;
        bind_t rb[codec::id_count];
        id_value::bind (idi, rb[0]);
        binding_t result (rb, codec::id_count);

        // The session forgets the objects whose rows go.
        map_type* m (session_map<T, Tr> (db));
        if (m != nullptr && !m->objects.empty ())
        {
          select_statement st (c, text, true, true, qp.param (), result);
          st.execute ();
          while (st.fetch () == select_statement::success)
          {
            id_t id;
            id_value::get (idi, id);
            m->objects.erase (id);
          }
          st.free_result ();
        }

        std::string sql (
          details::text_of<T, Tr, details::text_erase_all>::value.data);
        std::string ids;
        if (!q.empty ())
        {
          vesk::statement::process_select (
            ids, text.c_str (), reinterpret_cast<const void* const*> (rb),
            codec::id_count, sizeof (bind_t), Tr::quote_open, Tr::quote_close, true,
            Tr::alias_with_as);
          sql = details::text_of<T, Tr, details::text_erase_in>::value.data;
          sql += ids;
          sql += ')';
        }

        // The containers' rows of those objects go first.
        sections_and_containers::containers (
          [&c, &q, &ids, &qp] (auto j)
          {
            constexpr std::size_t J (decltype (j)::value);
            std::string t;
            if (q.empty ())
              t = container_text_of<T, Tr, J, container_clear_all>::value.data;
            else
            {
              t = container_text_of<T, Tr, J, container_clear_in>::value.data;
              t += ids;
              t += ')';
            }
            typename Tr::delete_statement st (c, t, *qp.param ());
            st.execute ();
          });

        // And the links of their many-to-many relations.
        many_relations<T, Tr>::erasing_query (c, q.empty () ? nullptr : &ids,
                                              *qp.param ());

        typename Tr::delete_statement st (c, sql, *qp.param ());
        return st.execute ();
      }
    }
  }
}

#endif // VESK_MAPPING_DETAILS_QUERY_ENGINE_HPP
