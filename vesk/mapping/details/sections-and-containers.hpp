// What a mapped object has beside its row: its sections (columns loaded
// and updated apart) and its containers (one side-table row per
// element), read, written and cleared with the object.
#ifndef VESK_MAPPING_DETAILS_SECTIONS_AND_CONTAINERS_HPP
#define VESK_MAPPING_DETAILS_SECTIONS_AND_CONTAINERS_HPP

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include <vesk/mapping/details/sessions.hpp>
#include <vesk/mapping/details/statement-cache.hpp>
#include <vesk/mapping/vector.hpp>
#include <vesk/section.hpp>
#include <vesk/statement.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // Withdraws the container's registration on t, if any, and arms it
      // there again: vesk::vector_base::_arm registers whether or not the
      // container is armed already.
      inline void
      arm (const vesk::vector_base& v, vesk::transaction& t)
      {
        // The cast is needed because callers hold the object as const while the registration is
        // withdrawn by a non-const pointer. Withdrawing first is what keeps a repeated arm from
        // leaving two registrations on t.
        t.callback_unregister (const_cast<vesk::vector_base*> (&v));
        v._arm (t);
      }

      // A container that tells which positions it changed and on which
      // transaction it is armed (vesk::mapping::vector does).
      template <class M, class = void>
      struct has_changed_range: std::false_type
      {
      };

      // Matches only if both members can be called on a const M. A tracked container that lacks
      // either one still works, but container_ops::update then looks at every position and track
      // arms it anew each time.
      template <class M>
      struct has_changed_range<
        M, std::void_t<decltype (std::declval<const M&> ()._changed_begin ()),
                       decltype (std::declval<const M&> ()._armed_on ())>>
          : std::true_type
      {
      };

      // Whether two values of V compare with ==.
      template <class V, class = void>
      struct equality_comparable: std::false_type
      {
      };

      // The result of == must also convert to bool. When this does not match,
      // sections_and_containers::updated cannot compare and rewrites a plain container every time.
      template <class V>
      struct equality_comparable<
        V, std::void_t<decltype (bool (std::declval<const V&> () ==
                                       std::declval<const V&> ()))>>
          : std::true_type
      {
      };

      // The side table of T's container J: its rows read into the member,
      // written position by position or whole, cleared.
      template <class T, class Tr, std::size_t J>
      struct container_ops
      {
        typedef row_codec<T, Tr> codec;
        typedef typename desc<T>::template element_type<J> E;
        // Stripped of const so that elements can hand out a writable reference even to a member
        // declared const.
        typedef std::remove_cv_t<typename E::member_type> M;
        typedef container_traits<M> member_traits;
        typedef typename member_traits::value_type V;
        typedef std::vector<V> elements_type;
        typedef typename codec::id_t id_t;
        typedef typename codec::id_value id_value;
        typedef typename Tr::template value<V> v_value;
        typedef typename Tr::template value<long long> i_value;
        typedef typename codec::bind_t bind_t;
        typedef typename Tr::binding_type binding_t;
        typedef typename Tr::connection_type connection_type;

        // The object id columns of the side table: one per id column of T.
        static constexpr std::size_t ids = codec::id_count;

        template <container_text_kind K>
        static constexpr const char*
        text ()
        {
          return container_text_of<T, Tr, J, K>::value.data;
        }

        // Each container gets a block of eight statement kinds, starting at 16: J = 2 owns 32 to
        // 39 and J = 3 owns 40 to 47. A container_text_kind of 8 or more would run into the next
        // container's block.
        static constexpr unsigned
        kind (container_text_kind k)
        {
          return 16 + static_cast<unsigned> (J) * 8 + k;
        }

        // The same key serves all containers of T under Tr, so only kind tells their cached
        // statements apart.
        static const void*
        key () {return &class_key<T, Tr>;}

        static constexpr auto
        member ()
        {
          return desc<T>::template element<J> ().member;
        }

        // The plain vector behind the member, whether tracked or not. Writing through it changes
        // the elements without going through the tracking container's own interface, which is what
        // load wants. An untracked member must itself bind to std::vector<V>&. The cast lets the
        // const paths share this function; of the callers here only load modifies the result, and
        // it has a non-const object.
        static elements_type&
        elements (const T& o)
        {
          M& v (const_cast<M&> (o.*member ()));
          if constexpr (member_traits::tracked)
            return v._base ();
          else
            return v;
        }

        // The buffers that a statement's binds point into. Each entry holds its own, so the bound
        // addresses last as long as the statement does.
        struct row_image
        {
          typename codec::id_image object_id;
          typename i_value::image_type index;
          typename v_value::image_type value;
        };

        // Binds the row's object id, index and value in the order given.
        static void
        bind_row (row_image& i, bind_t* oid, bind_t* index, bind_t* value)
        {
          // A null bind means that the statement lacks this column, or that its bind is to stay as
          // it is: the deletes have no value, and a refetch in load leaves the object id alone.
          if (oid != nullptr)
            id_value::bind (i.object_id, *oid);
          if (index != nullptr)
            i_value::bind (i.index, *index);
          if (value != nullptr)
            v_value::bind (i.value, *value);
        }

        struct select_entry: cached_statement
        {
          // The comma expression fills the binds and then yields c, so they are ready when the
          // statement's constructor receives them. This relies on members being initialized in
          // declaration order: the image, the bind arrays and both bindings have to stay declared
          // before st.
          explicit select_entry (connection_type& c)
              : st ((bind_row (img, pb, rb, rb + 1), c),
                    text<container_select> (), true, false, &param, result)
          {
          }

          row_image img;
          bind_t pb[ids];
          binding_t param {pb, ids};
          // Two result columns, the index and then the value, in the order the select text must
          // list them.
          bind_t rb[2];
          binding_t result {rb, 2};
          typename Tr::select_statement st;
        };

        struct insert_entry: cached_statement
        {
          // Binds in the order object id, index, value. With one id column that is b[0], b[1] and
          // b[2], and the insert text must have its parameters in the same order.
          explicit insert_entry (connection_type& c)
              : st ((bind_row (img, b, b + ids, b + ids + 1), c),
                    text<container_insert> (), true, binding)
          {
          }

          row_image img;
          bind_t b[ids + 2];
          binding_t binding {b, ids + 2};
          typename Tr::insert_statement st;
        };

        struct update_entry: cached_statement
        {
          // The value comes first here, ahead of the object id and index that pick the row. With
          // one id column, b[0] is the value, b[1] the id and b[2] the index, so the binds of
          // insert_entry cannot be reused.
          explicit update_entry (connection_type& c)
              : st ((bind_row (img, b + 1, b + ids + 1, b), c),
                    text<container_update> (), true, binding)
          {
          }

          row_image img;
          bind_t b[ids + 2];
          binding_t binding {b, ids + 2};
          typename Tr::update_statement st;
        };

        // Serves two deletes: container_erase removes the row at one position, container_clear all
        // rows of an object.
        template <container_text_kind K>
        struct delete_entry: cached_statement
        {
          explicit delete_entry (connection_type& c)
              : st ((bind_row (img, b, K == container_erase ? b + ids : nullptr,
                               nullptr),
                     c),
                    text<K> (), binding)
          {
          }

          row_image img;
          bind_t b[ids + 1];
          // For container_clear the last slot of b stays unbound, and the count of ids keeps the
          // statement from looking at it.
          binding_t binding {b, K == container_erase ? ids + 1 : ids};
          typename Tr::delete_statement st;
        };

        // X and k have to belong together, since the kind is what identifies the cached statement:
        // asking for one kind with two different entry types would mix them up.
        template <class X>
        static X&
        entry (connection_type& c, container_text_kind k)
        {
          return cached<X, Tr> (
            c, key (), kind (k), 0,
            [&c] () -> cached_statement* {return new X (c);});
        }

        // Replaces the elements of o's container by the rows stored for its id, so the id must be
        // set before this is called.
        static void
        load (connection_type& c, T& o)
        {
          select_entry& e (entry<select_entry> (c, container_select));
          id_value::set (e.img.object_id, codec::id_of (o));
          // Bound again after the id is set, so that the binds describe the images as they are now
          // and not as they were on the previous run.
          bind_row (e.img, e.pb, e.rb, e.rb + 1);

          elements_type& v (elements (o));
          // Without this, loading into an object that already has elements would append to them.
          v.clear ();
          e.st.execute ();
          for (;;)
          {
            typename Tr::select_statement::result r (e.st.fetch ());
            // The value did not fit its buffer. The buffer is enlarged, the result columns are
            // bound again because the old binds describe the old buffer, and the same row is
            // fetched once more, until it fits.
            while (r == Tr::select_statement::truncated)
            {
              v_value::grow (e.img.value);
              bind_row (e.img, nullptr, e.rb, e.rb + 1);
              r = e.st.refetch ();
            }
            if (r != Tr::select_statement::success)
              break;
            // An element's position is the order in which its row arrives; the fetched index is
            // not consulted, so the select text has to return the rows in index order. V must be
            // default constructible, as its value is decoded in place.
            v.emplace_back ();
            v_value::get (e.img.value, v.back ());
          }
          // The statement stays cached and will run again for other objects, so its result is
          // released here.
          e.st.free_result ();
        }

        // Runs the one statement that brings the row at position i in line with state s. For an
        // inserted or updated position i must lie within the vector, as its element is read.
        static void
        write (connection_type& c, const T& o, std::size_t i,
               vesk::vector_impl::element_state_type s)
        {
          const elements_type& v (elements (o));
          switch (s)
          {
          case vesk::vector_impl::element_unchanged:
            break;
          case vesk::vector_impl::element_inserted:
            {
              insert_entry& e (entry<insert_entry> (c, container_insert));
              id_value::set (e.img.object_id, codec::id_of (o));
              i_value::set (e.img.index, static_cast<long long> (i));
              v_value::set (e.img.value, v[i]);
              bind_row (e.img, e.b, e.b + ids, e.b + ids + 1);
              e.st.execute ();
              break;
            }
          case vesk::vector_impl::element_updated:
            {
              update_entry& e (entry<update_entry> (c, container_update));
              id_value::set (e.img.object_id, codec::id_of (o));
              i_value::set (e.img.index, static_cast<long long> (i));
              v_value::set (e.img.value, v[i]);
              bind_row (e.img, e.b + 1, e.b + ids + 1, e.b);
              e.st.execute ();
              break;
            }
          case vesk::vector_impl::element_erased:
            {
              typedef delete_entry<container_erase> X;
              X& e (entry<X> (c, container_erase));
              // The element is not read here: an erased position may lie beyond the vector's
              // present end. If five elements shrank to three, positions 3 and 4 are such.
              id_value::set (e.img.object_id, codec::id_of (o));
              i_value::set (e.img.index, static_cast<long long> (i));
              bind_row (e.img, e.b, e.b + ids, nullptr);
              e.st.execute ();
              break;
            }
          }
        }

        // Every element as a new row.
        static void
        insert (connection_type& c, const T& o)
        {
          std::size_t n (elements (o).size ());
          for (std::size_t i (0); i != n; ++i)
            write (c, o, i, vesk::vector_impl::element_inserted);
        }

        // Takes the id and not the object, so that erasing can use it with no object at hand.
        static void
        clear (connection_type& c, const id_t& id)
        {
          typedef delete_entry<container_clear> X;
          X& e (entry<X> (c, container_clear));
          id_value::set (e.img.object_id, id);
          bind_row (e.img, e.b, nullptr, nullptr);
          e.st.execute ();
        }

        // Position by position while the container is tracked, else the
        // rows cleared and every element written anew.
        static void
        update (connection_type& c, const T& o)
        {
          if constexpr (member_traits::tracked)
          {
            const M& v (o.*member ());
            const vesk::vector_impl& impl (v._impl ());
            if (impl.tracking ())
            {
              // The bound is the size kept by the tracking state, not that of the vector, so that
              // erased positions past the vector's end are visited too.
              std::size_t i (0), n (impl.size ());
              if constexpr (has_changed_range<M>::value)
              {
                // Only the positions the container says it changed.
                if (v._changed_end () < n)
                  n = v._changed_end ();
                // The range is half open: with 10 positions, a begin of 4 and an end of 7, only 4,
                // 5 and 6 are looked at. If begin is not below n, the loop ends at once, which is
                // why it tests with < and not !=.
                i = v._changed_begin ();
              }
              for (; i < n; ++i)
              {
                vesk::vector_impl::element_state_type s (impl.state (i));
                if (s != vesk::vector_impl::element_unchanged)
                  write (c, o, i, s);
              }
              return;
            }
          }
          // The order matters: the clear goes by object id alone, so running it after the insert
          // would delete the new rows as well.
          clear (c, codec::id_of (o));
          insert (c, o);
        }

        // The container as now stored: tracked from here, and dropped
        // back to a whole rewrite by a rollback of t.
        static void
        track (const T& o, vesk::transaction& t)
        {
          if constexpr (member_traits::tracked)
          {
            const M& v (o.*member ());
            // Tracking starts afresh from the present size, so this must follow the load or the
            // writes. Called before update, it would discard the states that update reads.
            v._impl ().start (v._base ().size ());
            if constexpr (has_changed_range<M>::value)
            {
              v._tracked ();
              // Armed on another transaction, or on none, the container goes on to arm below.
              if (v._armed_on () == &t)
                return; // armed already, and never twice
            }
            arm (v, t);
          }
          else
          {
            (void) o;
            (void) t;
          }
        }
      };

      // What T has beside its row: its sections and the side tables of its
      // containers.
      template <class T, class Tr>
      struct sections_and_containers
      {
        typedef desc<T> d;
        typedef row_codec<T, Tr> codec;
        typedef typename codec::id_t id_t;
        typedef typename Tr::connection_type connection_type;
        typedef typename stored_containers<T>::type containers_state;

        static constexpr bool has_sections = d::count (role::section) != 0;
        static constexpr bool has_containers =
          d::count (role::container) != 0;

        // Calls f (integral_constant<J>) for each container J.
        template <class F>
        static void
        containers (F&& f)
        {
          // J is the member's index among all elements of T, not a count of containers: containers
          // at elements 2 and 5 are visited as 2 and 5. This is the J that container_ops and
          // details::at expect.
          if constexpr (has_containers)
            each<d::total> (
              [&f] (auto i)
              {
                // Read from the type of i, since a function parameter is not itself a constant
                // expression.
                constexpr std::size_t I (decltype (i)::value);
                if constexpr (d::types::roles[I] == role::container)
                  f (i);
              });
        }

        // Calls f (k, section) for each section k of o.
        template <class F>
        static void
        sections (const T& o, F&& f)
        {
          if constexpr (has_sections)
          {
            // Unlike the index used for containers, k counts sections only: sections at elements 3
            // and 6 get 0 and 1. It is the number that codec::section_columns takes.
            std::size_t k (0);
            each<d::total> (
              [&f, &o, &k] (auto i)
              {
                constexpr std::size_t I (decltype (i)::value);
                if constexpr (d::types::roles[I] == role::section)
                  f (k++, o.*(d::template element<I> ().member));
              });
          }
        }

        // The index of s among o's sections; npos when it is none of them.
        static std::size_t
        section_index (const T& o, const vesk::section& s)
        {
          std::size_t r (npos);
          sections (o, [&r, &s] (std::size_t k, const vesk::section& x)
                    {
                      // Compared by address, so s must be the member of this very object; a copy
                      // of the section gives npos.
                      if (&x == &s)
                        r = k;
                    });
          return r;
        }

        // The columns of the sections that an update of o writes: those
        // loaded and changed.
        static std::uint64_t
        changed_sections (const T& o)
        {
          std::uint64_t r (0);
          sections (o, [&r] (std::size_t k, const vesk::section& x)
                    {
                      // A section that is changed but not loaded is left out, as its members need
                      // not hold what is stored. The masks are joined: if two such sections have
                      // masks 0110 and 1000, the result is 1110, or 1000 when only the second
                      // qualifies.
                      if (x.loaded () && x.changed ())
                        r |= codec::section_columns (k);
                    });
          return r;
        }

        // The sections whose columns an update wrote are as stored: a
        // rollback of t marks them changed again.
        static void
        sections_written (const T& o, std::uint64_t present,
                          vesk::transaction& t)
        {
          sections (o, [present, &t] (std::size_t k, const vesk::section& x)
                    {
                      // One shared bit is enough to count the section as written. Sections with no
                      // bit in present keep their state, so unwritten changes are not forgotten.
                      if ((present & codec::section_columns (k)) != 0)
                        x.reset (true, false, &t);
                    });
        }

        // For an object stored for the first time: its sections become loaded and unchanged, and
        // its container elements go in as new rows. Nothing is cleared beforehand, so the side
        // tables must not yet hold rows for this id.
        static void
        persisted (connection_type& c, const T& o)
        {
          // A T with neither sections nor containers does not even ask for the current
          // transaction.
          if constexpr (has_sections || has_containers)
          {
            vesk::transaction& t (vesk::transaction::current ());
            sections (o, [&t] (std::size_t, const vesk::section& x)
                      {
                        x.reset (true, false, &t);
                      });
            containers ([&c, &o, &t] (auto j)
                        {
                          typedef container_ops<T, Tr, decltype (j)::value> co;
                          co::insert (c, o);
                          co::track (o, t);
                        });
          }
        }

        // After o's row was read: its containers read, its sections not
        // loaded.
        static void
        loaded (connection_type& c, T& o)
        {
          if constexpr (has_sections || has_containers)
          {
            sections (o, [] (std::size_t, const vesk::section& x)
                      {
                        // Needed when a row is read into an object used before, whose sections may
                        // still carry their old state. No transaction is passed, so this reset is
                        // not tied to a rollback.
                        if (x.loaded () || x.changed ())
                          x.reset ();
                      });
            // Only containers have to be armed, so a T with sections alone needs no current
            // transaction here.
            if constexpr (has_containers)
            {
              vesk::transaction& t (vesk::transaction::current ());
              containers ([&c, &o, &t] (auto j)
                          {
                            typedef container_ops<T, Tr, decltype (j)::value>
                              co;
                            // Loaded before tracking, which takes the number of elements just read
                            // as its starting size.
                            co::load (c, o);
                            co::track (o, t);
                          });
            }
          }
        }

        // The elements of o's plain containers as they are now.
        static containers_state
        containers_of (const T& o)
        {
          // Slots of tracked containers stay value-initialized, as those containers know their own
          // changes. The result can later be handed to updated as its stored argument.
          containers_state r {};
          containers ([&o, &r] (auto j)
                      {
                        typedef container_ops<T, Tr, decltype (j)::value> co;
                        if constexpr (!co::member_traits::tracked)
                          details::at<decltype (j)::value> (r) =
                            co::elements (o);
                      });
          (void) o;
          return r;
        }

        // After o's row was updated: a change-tracked container writes the
        // positions it changed; a plain one is rewritten whole unless stored
        // (the rows as stored, null when unknown) holds the same elements.
        // True when a plain container was written.
        static bool
        updated (connection_type& c, const T& o,
                 const containers_state* stored)
        {
          bool r (false);
          if constexpr (has_containers)
          {
            vesk::transaction& t (vesk::transaction::current ());
            containers ([&c, &o, &t, &r, stored] (auto j)
                        {
                          constexpr std::size_t J (decltype (j)::value);
                          typedef container_ops<T, Tr, J> co;
                          if constexpr (!co::member_traits::tracked)
                          {
                            // The comparison is by element and order: stored {1, 2} against {1, 2}
                            // runs no statement, while {2, 1} clears the rows and inserts both
                            // again. The return leaves only the lambda, so the next container is
                            // still handled.
                            if constexpr (equality_comparable<
                                            typename co::V>::value)
                              if (stored != nullptr &&
                                  details::at<J> (*stored) ==
                                    co::elements (o))
                                return;
                            // Set for plain containers only, so false does not mean that no side
                            // table was written: a tracked container may have written rows.
                            r = true;
                          }
                          co::update (c, o);
                          // Has to come after the update, since it restarts the tracking whose
                          // states the update has just used.
                          co::track (o, t);
                        });
          }
          else
          {
            (void) c;
            (void) o;
            (void) stored;
          }
          return r;
        }

        // Only the id is needed, so the containers' rows can be removed without loading the
        // object. Sections need nothing here, being columns and not rows of a side table.
        static void
        erasing (connection_type& c, const id_t& id)
        {
          containers ([&c, &id] (auto j)
                      {
                        container_ops<T, Tr, decltype (j)::value>::clear (c,
                                                                          id);
                      });
        }
      };
    }
  }
}

#endif // VESK_MAPPING_DETAILS_SECTIONS_AND_CONTAINERS_HPP
