// The operations on objects of a class hierarchy (hierarchy.hpp):
// hierarchy_ops<S, Tr> over the per-table operations of ops<X, Tr>, the
// polymorphic statements of S, the checks of a hierarchy's declaration, and
// engine_t, which the front calls for every class.
#ifndef VESK_MAPPING_DETAILS_HIERARCHY_HPP
#define VESK_MAPPING_DETAILS_HIERARCHY_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <vesk/exceptions.hpp>
#include <vesk/mapping/details/hierarchy-hooks.hpp>
#include <vesk/mapping/details/query-engine.hpp>
#include <vesk/query.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // The mistakes of a hierarchy's declaration, for its class T.
      template <class T, class Tr>
      struct hierarchy_checks
      {
        // The declaration is found by a pointer conversion from T, so it is also found for a class
        // that merely derives from a listed one. That is why T's own presence in the list is
        // checked below.
        typedef hierarchy_info<typename hierarchy_of<T>::type> info;
        typedef typename info::root R;

        // The root passes too, since std::is_base_of_v holds for a class and itself.
        template <std::size_t... K>
        static constexpr bool
        derive (std::index_sequence<K...>)
        {
          return (std::is_base_of_v<R, typename info::template at<K>> && ...);
        }

        // base[i][j] with j after i means that a base is listed after a class derived from it, or
        // that a class is listed twice. With <B, E, D> and E derived from D, i = 1 and j = 2 finds
        // it; <B, D, D> fails at the same pair.
        static constexpr bool
        ordered ()
        {
          for (std::size_t i (0); i != info::size; ++i)
            for (std::size_t j (i + 1); j != info::size; ++j)
              if (info::base[i][j])
                return false;
          return true;
        }

        // A class without a vesk_mapping of its own can pick up its base's, because const D*
        // converts to const B*. The table's class_type then names the base and the comparison
        // fails.
        template <class X>
        static constexpr bool
        own_table ()
        {
          return std::is_same_v<typename desc<X>::table_type::class_type, X>;
        }

        // The id of X's table must be the very member that the root uses. A member declared in D
        // has the type M D::*, so the types already differ. Only equal types are compared by
        // value, as the comparison of others may not compile.
        template <class X>
        static constexpr bool
        base_id ()
        {
          typedef desc<X> d;
          typedef desc<R> r;
          typedef std::remove_cv_t<decltype (
            d::template element<d::id_index> ().member)>
            M;
          typedef std::remove_cv_t<decltype (
            r::template element<r::id_index> ().member)>
            N;
          if constexpr (!std::is_same_v<M, N>)
            return false;
          else
            return d::template element<d::id_index> ().member ==
                   r::template element<r::id_index> ().member;
        }

        // Runs the ordinary class checks on the whole list, so a mistake in one class is found
        // whichever class of the hierarchy is used.
        template <std::size_t... K>
        static constexpr bool
        all_ready (std::index_sequence<K...>)
        {
          return (ready_with<typename info::template at<K>, Tr> () && ...);
        }

        template <std::size_t... K>
        static constexpr bool
        all_own (std::index_sequence<K...>)
        {
          return (own_table<typename info::template at<K>> () && ...);
        }

        template <std::size_t... K>
        static constexpr bool
        all_base_id (std::index_sequence<K...>)
        {
          return (base_id<typename info::template at<K>> () && ...);
        }

        template <std::size_t... K>
        static constexpr bool
        no_version (std::index_sequence<K...>)
        {
          return (!desc<typename info::template at<K>>::has_version && ...);
        }

        typedef std::make_index_sequence<info::size> all;

        // The constants below form a chain: each is true only if the one before is, and each
        // assertion is silent when the one before failed. For an unlisted class listed is false,
        // c1 is false as well, but !listed satisfies its assertion, and a single message is left.
        static constexpr bool listed = info::template index_of<T> () != npos;
        static_assert (listed,
                       "vesk::mapping: this class derives from the base of "
                       "an m::hierarchy that does not list it");

        static constexpr bool c1 = listed && derive (all ());
        static_assert (!listed || c1,
                       "vesk::mapping: every class of m::hierarchy<B, D...> "
                       "derives from B");

        // The order matters beyond the declaration: info::parent, make_order, most_derived and
        // table_of take the last match as the most derived class, which holds only when bases come
        // first.
        static constexpr bool c2 = c1 && ordered ();
        static_assert (!c1 || c2,
                       "vesk::mapping: m::hierarchy lists each class once, "
                       "after its bases");

        // The joins and the find statement use one id column and one parameter, so an id of
        // several members does not fit.
        static constexpr bool c2i = c2 && desc<R>::id_count == 1;
        static_assert (!c2 || c2i,
                       "vesk::mapping: the base of an m::hierarchy has an id "
                       "of one member");

        // table_of needs typeid and dynamic_cast to see the object's real class, and both need a
        // polymorphic base.
        static constexpr bool c3 = c2i && std::is_polymorphic_v<R>;
        static_assert (!c2i || c3,
                       "vesk::mapping: the base of an m::hierarchy is "
                       "polymorphic: give it a virtual destructor");

        static constexpr bool c4 = c3 && all_own (all ());
        static_assert (!c3 || c4,
                       "vesk::mapping: each class of an m::hierarchy "
                       "declares a table of its own: constexpr auto "
                       "vesk_mapping (const D*)");

        // No message is given here; when it is false, !c5 keeps the following assertions silent.
        static constexpr bool c5 = c4 && all_ready (all ());

        // With one shared id member, root_codec can read the id of an object of whatever listed
        // class, and one id value finds its rows in all its tables.
        static constexpr bool c6 = c5 && all_base_id (all ());
        static_assert (!c5 || c6,
                       "vesk::mapping: the table of a derived class has its "
                       "base's id: m::id (&B::id, name)");

        static constexpr bool c7 = c6 && no_version (all ());
        static_assert (!c6 || c7,
                       "vesk::mapping: the classes of an m::hierarchy have "
                       "no m::version");

        // Read by engine_of to choose between hierarchy_ops and refused_ops.
        static constexpr bool ok = c7;
      };

      // Whether a relation of T read from the query's row (.joined ())
      // targets a class of a hierarchy.
      template <class T>
      constexpr bool
      joins_a_hierarchy ()
      {
        bool r (false);
        each<desc<T>::size> (
          [&r] (auto i)
          {
            // each passes the index as a type, so it can be used as a template argument. The
            // target is looked up only for joined elements, since other elements need not be
            // relations at all.
            constexpr std::size_t I (decltype (i)::value);
            if constexpr (is_joined<T, I> ())
              r = r || in_hierarchy_v<typename relation_of<std::remove_cv_t<
                         typename desc<T>::template element_type<I>::
                           member_type>>::target>;
          });
        return r;
      }

      // An abstract class is stored only through the classes derived from
      // it, which only a hierarchy names; a joined relation's target would
      // be read as an object of the base alone.
      template <class T>
      constexpr bool
      concrete_or_hierarchy ()
      {
        constexpr bool concrete (!std::is_abstract_v<T>);
        static_assert (concrete,
                       "vesk::mapping: an abstract class is stored only as "
                       "the base of an m::hierarchy that lists its derived "
                       "classes");
        // An abstract class makes r false but leaves the second assertion satisfied, so only the
        // first message appears.
        constexpr bool r (concrete && !joins_a_hierarchy<T> ());
        static_assert (!concrete || r,
                       "vesk::mapping: a relation to a class of an "
                       "m::hierarchy is not .joined (): its target is loaded "
                       "as its most derived class");
        return r;
      }

      // The operations of a class whose mistake is reported: nothing.
      template <class T>
      struct refused_ops
      {
        // These names and variadic parameters cover what the front calls on an engine, so the
        // calls made for a refused class still compile and the reported mistake is not buried
        // under others. An operation added to the engines is needed here too.
        template <class... A>
        static void persist (A&&...) {}
        template <class... A>
        static void persist_all (A&&...) {}
        template <class... A>
        static std::shared_ptr<T> load (A&&...) {return nullptr;}
        template <class... A>
        static void reload (A&&...) {}
        template <class... A>
        static void update (A&&...) {}
        template <class... A>
        static void load_section (A&&...) {}
        template <class... A>
        static void update_section (A&&...) {}
        template <class... A>
        static void erase (A&&...) {}
        template <class... A>
        static void erase_object (A&&...) {}
        template <class... A>
        static std::vector<std::shared_ptr<T>> query (A&&...) {return {};}
        template <class... A>
        static std::size_t count (A&&...) {return 0;}
        template <class... A>
        static std::size_t erase_query (A&&...) {return 0;}
      };

      // std::conditional_t only names both types. The one not chosen is never instantiated, so a
      // refused class does not pull in the code of ops.
      template <class T, class Tr, bool = in_hierarchy_v<T>>
      struct engine_of
      {
        typedef std::conditional_t<concrete_or_hierarchy<T> (), ops<T, Tr>,
                                   refused_ops<T>>
          type;
      };

      // Taken for any class for which a hierarchy is found, including an unlisted derived class,
      // which hierarchy_checks then refuses.
      template <class T, class Tr>
      struct engine_of<T, Tr, true>
      {
        typedef std::conditional_t<hierarchy_checks<T, Tr>::ok,
                                   hierarchy_ops<T, Tr>, refused_ops<T>>
          type;
      };

      // The operations the front calls for T: ops<T, Tr> for a class of
      // its own, hierarchy_ops<T, Tr> for a class of a hierarchy.
      template <class T, class Tr>
      using engine_t = typename engine_of<T, Tr>::type;

      // Only its address is used: each pair of T and Tr has its own variable, and inline makes
      // that address the same in every translation unit.
      template <class T, class Tr>
      inline constexpr char hierarchy_key = 0;

      // The operations on objects of class S of a hierarchy, through the
      // backend traits Tr. The tables of S's statements are S's bases' and
      // S's own (every object of S has rows in them), then those of the
      // classes derived from S (an object has rows in some), in the order
      // of the declaration: the base's table first.
      template <class S, class Tr>
      struct hierarchy_ops
      {
        typedef hierarchy_info<typename hierarchy_of<S>::type> info;
        typedef typename info::root R;
        typedef row_codec<R, Tr> root_codec;
        // The root's id type serves all tables, because the checks require every class to use the
        // root's id member.
        typedef typename root_codec::id_t id_t;
        typedef typename root_codec::id_value id_value;
        // Reads an id column that may be NULL, as the columns of a LEFT JOIN without a match are.
        typedef typename Tr::template value<std::optional<id_t>> present_value;
        typedef typename Tr::bind_type bind_t;
        typedef typename Tr::binding_type binding_t;
        typedef typename Tr::connection_type connection_type;
        typedef typename Tr::select_statement select_statement;

        // S's place in the declaration. It is not npos, since engine_of chooses this class only
        // after hierarchy_checks has found S in the list.
        static constexpr std::size_t self = info::template index_of<S> ();

        // First S's bases and S, then the classes derived from S. For <B, D1, D2, E> with E
        // derived from D1 and S = D1, the first loop adds 0 and 1, the second adds 3, and D2 is
        // left out. The result is {0, 1, 3, 0}, whose last element is unused.
        static constexpr std::array<std::size_t, info::size>
        make_order ()
        {
          std::array<std::size_t, info::size> r {};
          std::size_t n (0);
          for (std::size_t j (0); j != info::size; ++j)
            if (info::base[self][j])
              r[n++] = j;
          for (std::size_t j (0); j != info::size; ++j)
            if (info::base[j][self] && j != self)
              r[n++] = j;
          return r;
        }

        // The length of one of the two parts of make_order. In the example above it is 2 with
        // below false (B and D1) and 1 with below true (E).
        static constexpr std::size_t
        count_of (bool below)
        {
          std::size_t n (0);
          for (std::size_t j (0); j != info::size; ++j)
            n += below ? info::base[j][self] && j != self
                       : info::base[self][j];
          return n;
        }

        // Only the first tables elements mean anything; the rest are zeros left from the
        // initialization.
        static constexpr std::array<std::size_t, info::size> order =
          make_order ();

        // Tables 0 to chain - 1 hold every object's rows, S's last.
        static constexpr std::size_t chain = count_of (false);
        // Position chain - 1 is S itself, and positions chain to tables - 1 are the classes
        // derived from it.
        static constexpr std::size_t tables = chain + count_of (true);

        template <std::size_t I>
        using table_t = typename info::template at<order[I]>;

        template <std::size_t I>
        using codec_t = row_codec<table_t<I>, Tr>;

        template <class Seq>
        struct lists;

        template <std::size_t... I>
        struct lists<std::index_sequence<I...>>
        {
          // One image and one set of relation ids for each table, in statement order, so
          // std::get<I> goes with table_t<I>.
          typedef std::tuple<typename codec_t<I>::image...> images;
          typedef std::tuple<typename codec_t<I>::relations...> relations;
          static constexpr std::array<std::size_t, sizeof... (I)> sizes {
            {codec_t<I>::n...}};
          // True when no table has a to-one relation or a container. One such element in any
          // derived class makes it false for the whole statement, as a row may turn out to be of
          // that class.
          static constexpr bool alone =
            ((desc<table_t<I>>::count (role::to_one) == 0 &&
              desc<table_t<I>>::count (role::container) == 0) &&
             ...);
        };

        typedef lists<std::make_index_sequence<tables>> l;
        typedef typename l::images images;
        typedef typename l::relations relations;

        // Completing the objects of a row runs no statement.
        static constexpr bool alone = l::alone;

        // Where table i's columns start in the array of binds. With tables of 3, 2 and 4 columns
        // the offsets are 0, 3 and 5, and offset (tables) is 9, the size of the whole array.
        static constexpr std::size_t
        offset (std::size_t i)
        {
          std::size_t r (0);
          for (std::size_t k (0); k != i; ++k)
            r += l::sizes[k];
          return r;
        }

        static constexpr std::size_t binds = offset (tables);

        static connection_type&
        connection (vesk::database& db) {return Tr::connection (db);}

        // Keyed by S and not by the root, because the statements of two classes of one hierarchy
        // join different tables.
        static const void*
        key () {return &hierarchy_key<S, Tr>;}

        // B is the exception to throw. The message names S's table, the class that was asked for,
        // even when another class of the hierarchy has that id.
        template <class B>
        static object_error<B>
        error (const id_t& id)
        {
          return object_error<B> (desc<S>::value.name, id_text (id));
        }

        // The statements' texts.
        enum kind
        {
          // The values serve three purposes: they select the text in write, index the array in
          // text_of and tell the cached statements of one key apart.
          kind_find,
          kind_query,
          kind_count
        };

        // Selects from S's own table, so only objects of S or of a derived class are found. For S
        // = D1 with base B and derived class E the text is: columns of B, D1 and E, FROM D1, INNER
        // JOIN B, LEFT JOIN E, each joined on the id. Conditions of queries and counts are added
        // later by condition_text.
        static void
        write (writer& w, kind k)
        {
          const char* table (desc<S>::value.name);
          const char* id (desc<S>::template element<desc<S>::id_index> ().name);
          w.put ("SELECT\n");
          if (k == kind_count)
            w.put ("count(*)");
          else
          {
            bool first (true);
            // The columns must come table by table in statement order, since bind and offset lay
            // out the result the same way.
            each<tables> (
              [&w, &first] (auto i)
              {
                typedef table_t<decltype (i)::value> X;
                for (const column_record& c: records<X>::value)
                {
                  if (!first)
                    w.put (",\n");
                  first = false;
                  w.qualified (desc<X>::value.name, c.name);
                }
              });
          }
          w.put ("\nFROM ");
          w.name (table);
          each<tables> (
            [&w, k, table, id] (auto i)
            {
              constexpr std::size_t I (decltype (i)::value);
              typedef table_t<I> X;
              // S's table is already in FROM. A count also skips the derived tables, as their
              // joins would only supply columns that it does not select.
              if (order[I] == self || (I >= chain && k == kind_count))
                return;
              // Every object of S has a row in each base's table, so these can be inner joins. A
              // derived table has a row for some objects only; an inner join there would lose the
              // others.
              w.put (I < chain ? "\nINNER JOIN " : "\nLEFT JOIN ");
              w.name (desc<X>::value.name);
              w.put (" ON ");
              w.qualified (desc<X>::value.name,
                           desc<X>::template element<desc<X>::id_index> ()
                             .name);
              w.put ('=');
              w.qualified (table, id);
            });
          if (k == kind_find)
          {
            w.put ("\nWHERE ");
            w.qualified (table, id);
            w.put ('=');
            w.marker ();
          }
        }

        // Runs write twice: with a null buffer, which only counts the characters, and then into a
        // string of exactly that length. Both runs must therefore produce the same text.
        static std::string
        text (kind k)
        {
          constexpr dialect dl {Tr::quote_open, Tr::quote_close,
                                Tr::param_marker, Tr::alias_with_as,
                                numbered_markers<Tr>::value, nullptr,
                                nullptr, nullptr};
          writer n {nullptr, 0, dl};
          write (n, k);
          std::string r (n.n, '\0');
          writer w {&r[0], 0, dl};
          write (w, k);
          return r;
        }

        // Built on the first call and kept for the program's life. The order of the initializers
        // must follow the enumerators of kind.
        static const std::string&
        text_of (kind k)
        {
          static const std::string t[] = {text (kind_find), text (kind_query),
                                          text (kind_count)};
          return t[k];
        }

        // The tables' columns to b; a derived class's id with its NULL
        // flag, which tells whether the object has a row there.
        static void
        bind (images& i, bind_t* b)
        {
          each<tables> (
            [&i, b] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              typedef codec_t<I> codec;
              auto& img (std::get<I> (i));
              // The codec binds all columns of the table, the id included. The id's bind is then
              // replaced below, so the two calls cannot change places.
              codec::bind (img, b + offset (I), codec::object_columns);
              if constexpr (I >= chain)
                present_value::bind (details::at<codec::id> (img),
                                     b[offset (I) + codec::id]);
            });
        }

        // Enlarges the buffers after a truncated fetch. The caller must bind again afterwards,
        // because a grown buffer may have moved.
        static void
        grow (images& i)
        {
          each<tables> (
            [&i] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              codec_t<I>::grow (std::get<I> (i));
            });
        }

        // The rows of st, which was bound to i and b, in turn; false at the
        // end.
        static bool
        fetch (select_statement& st, images& i, bind_t* b)
        {
          typename select_statement::result r (st.fetch ());
          // The same row is fetched again into larger buffers until it fits. The binds are renewed
          // in between, so that the statement writes to the new buffers.
          while (r == select_statement::truncated)
          {
            grow (i);
            bind (i, b);
            r = st.refetch ();
          }
          return r == select_statement::success;
        }

        // The cached statement that finds one object by id, with the buffers it reads from and
        // writes to. The statement keeps using these members, so they live as long as it does.
        struct find_entry: cached_statement
        {
          // The comma expression fills the result and parameter binds before it yields the
          // connection, so both are ready when the statement's constructor runs.
          explicit find_entry (connection_type& c)
              : st ((hierarchy_ops::bind (imgs, rb), id_value::bind (id, pb[0]),
                     c),
                    text_of (kind_find), true, false, &param, result)
          {
          }

          images imgs;
          bind_t rb[binds];
          binding_t result {rb, binds};
          typename root_codec::id_image id;
          bind_t pb[1];
          binding_t param {pb, 1};
          // Declared last: members are initialized in order of declaration, so the images and
          // binds exist before the statement that uses them, and are destroyed after it.
          select_statement st;
        };

        // Like find_entry, but the text has q's condition added and the parameters live in qp.
        // Here too the statement comes last, after everything it refers to.
        struct query_entry: cached_statement
        {
          query_entry (connection_type& c, const vesk::query_base& q)
              : shape (q, Tr::query_params::arrays),
                st ((hierarchy_ops::bind (imgs, rb), c),
                    condition_text (text_of (kind_query).c_str (), qp, q),
                    true, true, qp.param (), result)
          {
          }

          condition_shape shape;
          typename Tr::query_params qp;
          images imgs;
          bind_t rb[binds];
          binding_t result {rb, binds};
          select_statement st;
        };

        // The result is a single number, so there are no images: n alone is bound to the one
        // column. The order of the members matters as in query_entry.
        struct count_entry: cached_statement
        {
          typedef typename Tr::template value<long long> count_value;

          count_entry (connection_type& c, const vesk::query_base& q)
              : shape (q, Tr::query_params::arrays),
                st ((count_value::bind (n, rb[0]), c),
                    condition_text (text_of (kind_count).c_str (), qp, q),
                    true, true, qp.param (), result)
          {
          }

          condition_shape shape;
          typename Tr::query_params qp;
          typename count_value::image_type n {};
          bind_t rb[1];
          binding_t result {rb, 1};
          select_statement st;
        };

        // The table (among 0 to tables - 1) of the most derived class that
        // has a row in the images: the last one present.
        static std::size_t
        most_derived (const images& i)
        {
          // Starts at S, whose row is certain, and moves on with each derived table whose id is
          // not NULL. With B, D1 and E at positions 0 to 2, a NULL id in E leaves 1, and a present
          // one gives 2. Bases precede derived classes, so the last one present is the most
          // derived.
          std::size_t r (chain - 1);
          each<tables> (
            [&i, &r] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              if constexpr (I >= chain)
              {
                std::optional<id_t> x;
                present_value::get (
                  details::at<codec_t<I>::id> (std::get<I> (i)), x);
                if (x)
                  r = I;
              }
            });
          return r;
        }

        // Taken from position 0, the root's table, which is inner joined or is S's own, so its id
        // is not NULL.
        static id_t
        row_id (const images& i)
        {
          id_t r;
          id_value::get (details::at<root_codec::id> (std::get<0> (i)), r);
          return r;
        }

        // A new object read from a row, not complete yet.
        struct row
        {
          std::shared_ptr<S> object;
          std::size_t table = 0; // of its class
          // The ids of related objects found in the row. They are kept here because the
          // statement's images are overwritten by the next row, perhaps before complete uses them.
          relations r {};
          // False once the object is complete, or when it came from the session; query then does
          // not complete it.
          bool fresh = true;
        };

        // Calls f (P) for table p, one of S's or of a class derived from
        // S.
        template <class F>
        static void
        at_class (std::size_t p, F&& f)
        {
          // Turns a position known at run time into a type. Only positions from chain - 1 on are
          // compiled, as a base of S could not be held as a std::shared_ptr<S>. For other values
          // of p, npos included, f is not called.
          each<tables> (
            [p, &f] (auto k)
            {
              constexpr std::size_t P (decltype (k)::value);
              if constexpr (P + 1 >= chain)
                if (P == p)
                  f (k);
            });
        }

        // Creates the object as the class its row shows, not as S, and fills it from the images.
        // Related objects are not loaded here; their ids are left in x.r for complete.
        static void
        read (const images& i, row& x)
        {
          x.table = most_derived (i);
          at_class (x.table,
                    [&i, &x] (auto k)
                    {
                      typedef table_t<decltype (k)::value> C;
                      // Throws vesk::abstract_class when the most derived row belongs to an
                      // abstract class.
                      std::shared_ptr<C> o (new_object<C> ());
                      each<tables> (
                        [&i, &x, &o] (auto j)
                        {
                          constexpr std::size_t J (decltype (j)::value);
                          typedef codec_t<J> codec;
                          // Only the tables of C and its bases are read. The tables of other
                          // derived classes were joined as well, but their columns do not belong
                          // to this object.
                          if constexpr (std::is_base_of_v<table_t<J>, C>)
                          {
                            codec::from_image (*o, std::get<J> (i),
                                               codec::object_columns);
                            codec::relation_ids (std::get<J> (i),
                                                 std::get<J> (x.r));
                          }
                        });
                      // Handed over only when all tables have been read, so an exception leaves
                      // x.object empty.
                      x.object = std::move (o);
                    });
        }

        // The object of x completed table by table, the base's first: its
        // entries in the session's maps (the base's keeps its identity),
        // its relations and containers.
        static void
        complete (vesk::database& db, row& x)
        {
          at_class (x.table,
                    [&db, &x] (auto k)
                    {
                      typedef table_t<decltype (k)::value> C;
                      // The cast needs no check, because read created the object as the class of
                      // x.table.
                      std::shared_ptr<C> o (
                        std::static_pointer_cast<C> (x.object));
                      try
                      {
                        each<tables> (
                          [&db, &x, &o] (auto j)
                          {
                            constexpr std::size_t J (decltype (j)::value);
                            typedef table_t<J> X;
                            // Every table's operations see the same object through a pointer to
                            // their own class, sharing its ownership.
                            if constexpr (std::is_base_of_v<X, C>)
                              ops<X, Tr>::complete (
                                db, std::shared_ptr<X> (o), std::get<J> (x.r),
                                session_map<X, Tr> (db));
                          });
                      }
                      catch (...)
                      {
                        // No half-loaded object stays in the session.
                        id_t id (root_codec::id_of (*o));
                        // The failure may come at any table, after earlier ones have entered the
                        // object in their maps, so the id is removed from the map of every table
                        // of C.
                        each<tables> (
                          [&db, &id] (auto j)
                          {
                            typedef table_t<decltype (j)::value> X;
                            if constexpr (std::is_base_of_v<X, C>)
                              if (object_map<X, Tr>* m =
                                    session_map<X, Tr> (db))
                                m->objects.erase (id);
                          });
                        throw;
                      }
                    });
          x.fresh = false;
        }

        // The session's object of that id, when it has one of S.
        static std::shared_ptr<S>
        in_session (object_map<R, Tr>* m, const id_t& id, bool& found)
        {
          // There are three outcomes: found false, the session does not know the id; found true
          // with a pointer, it is an object of S; found true with null, the id belongs to an
          // object of another class of the hierarchy. Callers must test found as well as the
          // pointer.
          found = false;
          if (m == nullptr)
            return nullptr;
          auto i (m->objects.find (id));
          if (i == m->objects.end ())
            return nullptr;
          found = true;
          // The map holds objects as the root class, so the cast decides whether this one is an S.
          return std::dynamic_pointer_cast<S> (i->second.object);
        }

        // Without a session, an object whose relations are being loaded,
        // through any of its tables, cannot be loaded again.
        template <std::size_t... K>
        static bool
        loading (const void* cls, std::index_sequence<K...>)
        {
          return ((cls == ops<typename info::template at<K>, Tr>::key ()) ||
                  ...);
        }

        static void
        check_cycle (object_map<R, Tr>* m, const id_t& id)
        {
          // With a session, an object being loaded is found in the map, so a cycle ends there.
          if (m != nullptr)
            return;
          // The class is compared before the id: only a frame of this hierarchy is known to hold
          // an id_t, so f->id may be cast only after loading has said yes.
          for (load_frame* f (load_top ()); f != nullptr; f = f->prev)
            if (loading (f->cls, std::make_index_sequence<info::size> ()) &&
                *static_cast<const id_t*> (f->id) == id)
              throw vesk::session_required ();
        }

        // Looks in the session first, then runs the find statement, and completes the object last.
        // The result may be of a class derived from S.
        static std::shared_ptr<S>
        load (vesk::database& db, const id_t& id, bool must)
        {
          object_map<R, Tr>* m (session_map<R, Tr> (db));
          bool known;
          std::shared_ptr<S> p (in_session (m, id, known));
          // The session's answer is final and no statement runs. An object of another class with
          // that id counts as missing: an exception when must is set, else null.
          if (known)
          {
            if (p == nullptr && must)
              throw error<vesk::object_not_persistent> (id);
            return p;
          }
          check_cycle (m, id);

          row x;
          if (find_row (connection (db), id, &x) == npos)
          {
            if (must)
              throw error<vesk::object_not_persistent> (id);
            return nullptr;
          }
          // find_row has freed the result by now. Completing may load related objects of this same
          // class, which use the same cached statement and images.
          complete (db, x);
          return x.object;
        }

        // Reads the row of id: into x, or with a null x only its class's
        // table; npos when there is none.
        static std::size_t
        find_row (connection_type& c, const id_t& id, row* x)
        {
          find_entry& e (cached<find_entry, Tr> (
            c, key (), kind_find, 0,
            [&c] () -> cached_statement* {return new find_entry (c);}));
          id_value::set (e.id, id);
          // Bound again after the new id is set, so that the parameter's bind describes this value
          // and not that of the previous call.
          id_value::bind (e.id, e.pb[0]);

          e.st.execute ();
          std::size_t r (npos);
          try
          {
            // The id selects at most one row, so a single fetch is enough; no row leaves r at
            // npos.
            if (fetch (e.st, e.imgs, e.rb))
            {
              if (x != nullptr)
              {
                read (e.imgs, *x);
                r = x->table;
              }
              else
                r = most_derived (e.imgs);
            }
          }
          catch (...)
          {
            // The statement is cached and will be used again, so its result is released on this
            // path too.
            e.st.free_result ();
            throw;
          }
          e.st.free_result ();
          return r;
        }

        // The table of o's class: its dynamic type when the hierarchy
        // lists it, else the most derived listed class it is of.
        static std::size_t
        table_of (const S& o)
        {
          std::size_t r (npos);
          each<tables> (
            [&o, &r] (auto k)
            {
              // The first pass looks for the exact class. Positions below chain - 1 are skipped,
              // since an object passed as S is not of a mere base of S.
              constexpr std::size_t P (decltype (k)::value);
              if constexpr (P + 1 >= chain)
                if (r == npos && typeid (o) == typeid (table_t<P>))
                  r = P;
            });
          // The second pass is for a class that is not listed. For an object of X derived from D1,
          // only the cast to D1 succeeds and its position is returned. The last match wins, which
          // is the most derived one. S itself always matches, so the result is never npos.
          if (r == npos)
            each<tables> (
              [&o, &r] (auto k)
              {
                constexpr std::size_t P (decltype (k)::value);
                if constexpr (P + 1 >= chain)
                  if (dynamic_cast<const table_t<P>*> (&o) != nullptr)
                    r = P;
              });
          return r;
        }

        // Calls f (J, x) for each table J of o's class, the base's first,
        // as x the object as its class. An object of an abstract class (of
        // a class the hierarchy does not list, derived from an abstract
        // one) has no rows of its own: vesk::abstract_class.
        template <class O, class F>
        static void
        each_table (O& o, F&& f)
        {
          at_class (table_of (o),
                    [&o, &f] (auto k)
                    {
                      typedef table_t<decltype (k)::value> C;
                      if constexpr (std::is_abstract_v<C>)
                        throw vesk::abstract_class ();
                      // table_of has established that o is a C or derived from it, so a static
                      // cast is enough.
                      C& c (static_cast<C&> (o));
                      each<tables> (
                        [&c, &f] (auto j)
                        {
                          // f receives the position as a type and the object as C; the callbacks
                          // below cast it to the class of the table they work on.
                          if constexpr (std::is_base_of_v<
                                          table_t<decltype (j)::value>, C>)
                            f (j, c);
                        });
                    });
        }

        // Every table's row, the base's first.
        static void
        persist (connection_type& c, S& o)
        {
          // The order is required: a derived class's table refers to its parent's by the id, so
          // the parent's row has to exist first.
          each_table (o,
                      [&c] (auto j, auto& x)
                      {
                        typedef table_t<decltype (j)::value> X;
                        ops<X, Tr>::persist (c, static_cast<X&> (x));
                      });
        }

        // An object passed by reference is stored but does not enter the session, as there is no
        // shared ownership to give it.
        static void
        persist (vesk::database& db, S& o)
        {
          persist (connection (db), o);
        }

        // The object enters the session, in the base's map and in those of
        // its tables.
        static void
        enter (vesk::database& db, const std::shared_ptr<S>& p)
        {
          // Also the guard for the dereference of session_map below, which is null without a
          // session.
          if (session_map<R, Tr> (db) == nullptr)
            return;
          each_table (*p,
                      [&db, &p] (auto j, auto& x)
                      {
                        typedef table_t<decltype (j)::value> X;
                        // The aliasing constructor: the new pointer addresses the X part of the
                        // object but shares p's ownership, so the map's entry keeps the whole
                        // object alive.
                        ops<X, Tr>::enter (*session_map<X, Tr> (db),
                                           std::shared_ptr<X> (
                                             p, static_cast<X*> (&x)));
                      });
        }

        // Stores first, so that an object whose insertion fails never enters the session. p must
        // not be null.
        static void
        persist (vesk::database& db, const std::shared_ptr<S>& p)
        {
          persist (connection (db), *p);
          enter (db, p);
        }

        // One object after the other (an object's tables take a statement
        // each); the failures are collected by position, the others go on.
        static void
        persist_all (vesk::database& db, const std::vector<S*>& os,
                     const std::vector<std::shared_ptr<S>>* shared)
        {
          connection_type& c (connection (db));
          vesk::multiple_exceptions mex (
            typeid (vesk::object_already_persistent));
          // os[i] must not be null: each pointer is dereferenced to store its object.
          persist_each (os.size (),
                        [&c, &os] (std::size_t i) {persist (c, *os[i]);}, mex);
          // Runs before the exception is thrown, so the objects that were stored are in the
          // session even when others failed. Only attempted positions are looked at: if 3 were
          // attempted and the one at position 1 failed, 0 and 2 enter.
          if (shared != nullptr)
            for (std::size_t i (0); i != mex.attempted (); ++i)
              if (mex[i] == nullptr)
                enter (db, (*shared)[i]);
          if (!mex.empty ())
          {
            mex.prepare ();
            throw mex;
          }
        }

        // Reads the object again table by table, each through the operations of its own class, so
        // the members of derived classes are renewed even when o is given as a base.
        static void
        reload (vesk::database& db, S& o)
        {
          each_table (o,
                      [&db] (auto j, auto& x)
                      {
                        typedef table_t<decltype (j)::value> X;
                        ops<X, Tr>::reload (db, static_cast<X&> (x));
                      });
        }

        // Each table's changed columns, the base's first.
        static void
        update (vesk::database& db, S& o)
        {
          each_table (o,
                      [&db] (auto j, auto& x)
                      {
                        typedef table_t<decltype (j)::value> X;
                        ops<X, Tr>::update (db, static_cast<X&> (x));
                      });
        }

        // Works on S's own table alone, not on each table of the object: the section is looked for
        // among those of the class the caller named.
        static void
        load_section (vesk::database& db, S& o, const vesk::section& s)
        {
          ops<S, Tr>::load_section (db, o, s);
        }

        static void
        update_section (vesk::database& db, S& o, const vesk::section& s)
        {
          ops<S, Tr>::update_section (db, o, s);
        }

        // The rows of the object of class table p, the most derived
        // class's first.
        static void
        erase_tables (vesk::database& db, const id_t& id, std::size_t p)
        {
          at_class (p,
                    [&db, &id] (auto k)
                    {
                      typedef table_t<decltype (k)::value> C;
                      each<tables> (
                        [&db, &id] (auto j)
                        {
                          // Counts the positions backwards: with 3 tables, j = 0, 1, 2 gives K =
                          // 2, 1, 0. A derived table refers to its parent's row, so that row is
                          // deleted after those that refer to it.
                          constexpr std::size_t K (tables - 1 -
                                                   decltype (j)::value);
                          typedef table_t<K> X;
                          // Tables of classes that the object is not of hold no row for it and are
                          // skipped.
                          if constexpr (std::is_base_of_v<X, C>)
                            ops<X, Tr>::erase (db, id);
                        });
                    });
        }

        static void
        erase_object (vesk::database& db, const S& o)
        {
          std::size_t t (table_of (o));
          // Done before the first deletion, so that an object with no rows of its own is refused
          // with nothing erased.
          at_class (t,
                    [] (auto k)
                    {
                      if constexpr (std::is_abstract_v<
                                      table_t<decltype (k)::value>>)
                        throw vesk::abstract_class ();
                    });
          erase_tables (db, root_codec::id_of (o), t);
        }

        static void
        erase (vesk::database& db, const id_t& id)
        {
          bool known;
          std::shared_ptr<S> p (in_session (session_map<R, Tr> (db), id,
                                            known));
          // An object of S in the session tells its class without a statement. An id known there
          // as another class gives npos and so an exception. Otherwise the row is looked up, and
          // the null argument makes find_row report only the class, without creating an object.
          std::size_t t (p != nullptr ? table_of (*p)
                                      : known ? npos
                                              : find_row (connection (db), id,
                                                          nullptr));
          if (t == npos)
            throw error<vesk::object_not_persistent> (id);
          erase_tables (db, id, t);
        }

        static std::vector<std::shared_ptr<S>>
        query (vesk::database& db, const vesk::query_base& q)
        {
          connection_type& c (connection (db));
          // Declared before e, and alive until the end of the call, because the entry that e
          // refers to may be held here.
          std::unique_ptr<query_entry> own;
          query_entry& e (
            entry_of<query_entry, Tr> (c, key (), kind_query, q, own));
          object_map<R, Tr>* m (session_map<R, Tr> (db));

          // The rows first when completing the objects runs statements of
          // its own.
          std::vector<row> rows;
          std::vector<std::shared_ptr<S>> r;
          e.st.execute ();
          try
          {
            while (fetch (e.st, e.imgs, e.rb))
            {
              // The id is read before an object is made, so that one the session already has is
              // returned instead of a second copy.
              id_t id (row_id (e.imgs));
              bool known;
              std::shared_ptr<S> p (in_session (m, id, known));
              if (p != nullptr)
              {
                // The session's object is used as it is; the row's values are not written into it.
                // When rows are collected, it takes its place among them with fresh false, so the
                // result keeps the order of the query.
                if constexpr (alone)
                  r.push_back (std::move (p));
                else
                  rows.push_back (row {std::move (p), 0, relations (), false});
                continue;
              }
              check_cycle (m, id);
              row x;
              read (e.imgs, x);
              if constexpr (alone)
              {
                // No statement runs here, so the result being fetched is not disturbed. With a
                // session the object also enters it at once, and a later row with the same id
                // finds it.
                complete (db, x);
                r.push_back (std::move (x.object));
              }
              else
                rows.push_back (std::move (x));
            }
          }
          catch (...)
          {
            e.st.free_result ();
            throw;
          }
          // Released before the loop below, whose calls of complete may run further statements,
          // this one among them.
          e.st.free_result ();

          r.reserve (rows.size ());
          for (row& x: rows)
          {
            // Objects from the session are already complete and are only moved to the result.
            if (x.fresh)
              complete (db, x);
            r.push_back (std::move (x.object));
          }
          return r;
        }

        static std::size_t
        count (vesk::database& db, const vesk::query_base& q)
        {
          connection_type& c (connection (db));
          std::unique_ptr<count_entry> own;
          count_entry& e (
            entry_of<count_entry, Tr> (c, key (), kind_count, q, own));
          e.st.execute ();
          long long r (0);
          // Without a row r stays 0.
          if (e.st.fetch () == select_statement::success)
            count_entry::count_value::get (e.n, r);
          e.st.free_result ();
          return static_cast<std::size_t> (r);
        }

        // The objects' rows, each object's tables in turn: which tables
        // hold an object's rows is known only from its row.
        static std::size_t
        erase_query (vesk::database& db, const vesk::query_base& q)
        {
          connection_type& c (connection (db));
          std::unique_ptr<query_entry> own;
          query_entry& e (
            entry_of<query_entry, Tr> (c, key (), kind_query, q, own));
          // The ids and class positions are collected first and the deletions follow once the
          // result is freed, so no row is deleted while the query is still being fetched.
          std::vector<std::pair<id_t, std::size_t>> found;
          e.st.execute ();
          try
          {
            while (fetch (e.st, e.imgs, e.rb))
              found.emplace_back (row_id (e.imgs), most_derived (e.imgs));
          }
          catch (...)
          {
            e.st.free_result ();
            throw;
          }
          e.st.free_result ();
          for (const auto& x: found)
            erase_tables (db, x.first, x.second);
          // Counts objects, not rows: an object stored in three tables adds one.
          return found.size ();
        }
      };
    }
  }
}

#endif // VESK_MAPPING_DETAILS_HIERARCHY_HPP
