// The row codec of a mapped class: its image (one backend image per
// column), the image's binding, the state of the columns as stored, the
// comparisons that tell which columns changed, and the fetch of a row.
#ifndef VESK_MAPPING_DETAILS_ROW_CODEC_HPP
#define VESK_MAPPING_DETAILS_ROW_CODEC_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <vesk/mapping/details/noinline.hpp>
#include <vesk/mapping/errors.hpp>
#include <vesk/mapping/texts.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // Values by index, one base each: the image and the stored state of a
      // class, cheaper to instantiate than a std::tuple of as many.
      template <std::size_t I, class V>
      struct value_leaf
      {
        V value;
      };

      template <class S, class... V>
      struct flat;

      template <std::size_t... I, class... V>
      struct flat<std::index_sequence<I...>, V...>: value_leaf<I, V>...
      {
        flat () = default;
        explicit flat (std::in_place_t, V... v)
            : value_leaf<I, V> {std::move (v)}...
        {
        }
      };

      template <std::size_t I, class V>
      V&
      at (value_leaf<I, V>& l)
      {
        return l.value;
      }

      template <std::size_t I, class V>
      const V&
      at (const value_leaf<I, V>& l)
      {
        return l.value;
      }

      // What a column keeps of an object: the member's value, or for a
      // relation the target's id (empty for a null pointer).
      template <class E>
      struct stored_type
      {
        typedef std::remove_cv_t<typename E::member_type> type;
      };

      template <class C, class M>
      struct stored_type<to_one_element<C, M>>
      {
        typedef typename relation_of<std::remove_cv_t<M>>::target target;
        typedef std::optional<id_type_t<target>> type;
      };

      template <std::size_t K, std::size_t N, class C, class M>
      struct stored_type<relation_part<K, N, to_one_element<C, M>>>
      {
        typedef typename relation_of<std::remove_cv_t<M>>::target target;
        typedef std::optional<std::tuple_element_t<K, id_type_t<target>>> type;
      };

      template <class T, class Tr>
      struct row_codec;

      // The image of a composite id, one backend image per part, bound to
      // id_count consecutive records: the id columns' description that the
      // statements keyed by id use, as Tr::value<id_t> is for a single id.
      template <class T, class Tr,
                class S = std::make_index_sequence<desc<T>::id_count>>
      struct composite_id_value;

      template <class T, class Tr, std::size_t... K>
      struct composite_id_value<T, Tr, std::index_sequence<K...>>
      {
        typedef row_codec<T, Tr> codec;
        typedef typename codec::id_t id_t;
        typedef typename codec::bind_t bind_t;

        template <std::size_t k>
        using part_value = typename codec::template value_t<desc<T>::id_at (k)>;

        typedef flat<std::index_sequence<K...>,
                     typename part_value<K>::image_type...>
          image_type;

        static void
        set (image_type& i, const id_t& id)
        {
          (part_value<K>::set (details::at<K> (i), std::get<K> (id)), ...);
        }

        // first is the first of id_count consecutive records.
        static void
        bind (image_type& i, bind_t& first)
        {
          bind_t* b (&first);
          (part_value<K>::bind (details::at<K> (i), b[K]), ...);
        }

        static void
        get (const image_type& i, id_t& id)
        {
          (part_value<K>::get (details::at<K> (i), std::get<K> (id)), ...);
        }
      };

      // How T's row passes between an object and its backend images, over
      // the constant description: the image (one backend image per column),
      // its binding, the stored state, the comparisons.
      template <class T, class Tr>
      struct row_codec
      {
        typedef desc<T> d;
        static constexpr std::size_t n = d::size;
        static constexpr std::size_t id = d::id_index;
        static constexpr std::size_t version = d::version_index;
        static constexpr bool has_version = d::has_version;
        static_assert (n <= 64, "vesk::mapping: a class maps at most 64 "
                                "columns");

        typedef id_type_t<T> id_t;
        typedef typename Tr::bind_type bind_t;

        // The id columns: one, or the parts of a composite id (a std::tuple
        // id_t), which every statement keyed by id binds in their order.
        static constexpr std::size_t id_count = d::id_count;
        static constexpr bool composite = id_count > 1;

        static constexpr bool
        is_id (std::size_t i)
        {
          return d::types::roles[i] == role::id;
        }

        template <std::size_t I>
        using element_t = typename d::template element_type<I>;

        template <std::size_t I>
        using stored_t = typename stored_type<element_t<I>>::type;

        template <std::size_t I>
        using value_t =
          typename Tr::template value<value_type_t<T, I, stored_t<I>>>;

        typedef std::conditional_t<composite, composite_id_value<T, Tr>,
                                   typename Tr::template value<id_t>>
          id_value;
        typedef typename id_value::image_type id_image;

        // Whether persist may leave the id to the database: a single
        // integral id not declared .assigned ().
        static constexpr bool
        auto_ids ()
        {
          if constexpr (composite)
            return false;
          else
            return !d::template element<id> ().assigned_ &&
                   std::is_integral_v<id_t>;
        }

        struct no_relation
        {
        };

        template <std::size_t I>
        using relation_t = std::conditional_t<
          element_t<I>::kind == role::to_one, stored_t<I>, no_relation>;

        template <class S>
        struct tuples;

        template <std::size_t... I>
        struct tuples<std::index_sequence<I...>>
        {
          typedef flat<std::index_sequence<I...>,
                       typename value_t<I>::image_type...>
            image;
          typedef flat<std::index_sequence<I...>, stored_t<I>...> state;
          typedef flat<std::index_sequence<I...>, relation_t<I>...> relations;
        };

        typedef typename tuples<std::make_index_sequence<n>>::image image;
        typedef typename tuples<std::make_index_sequence<n>>::state state;

        static constexpr bool has_relations = d::count (role::to_one) != 0;

        // What a row gives of the relations before they are loaded.
        typedef std::conditional_t<
          has_relations,
          typename tuples<std::make_index_sequence<n>>::relations,
          flat<std::index_sequence<>>>
          relations;

        template <std::size_t I>
        static constexpr auto
        member ()
        {
          return d::template element<I> ().member;
        }

        // The id member, or a composite id's parts as a value.
        static std::conditional_t<composite, id_t, id_t&>
        id_of (T& o)
        {
          return id_of (o, std::make_index_sequence<id_count> ());
        }

        static std::conditional_t<composite, id_t, const id_t&>
        id_of (const T& o)
        {
          return id_of (o, std::make_index_sequence<id_count> ());
        }

        template <class O, std::size_t... K>
        static decltype (auto)
        id_of (O& o, std::index_sequence<K...>)
        {
          if constexpr (composite)
            return id_t (o.*member<d::id_at (K)> ()...);
          else
            return (o.*member<id> ());
        }

        // The id read into the row image i.
        static void
        id_from_image (const image& i, id_t& r)
        {
          if constexpr (composite)
            each<id_count> (
              [&i, &r] (auto k)
              {
                constexpr std::size_t K (decltype (k)::value);
                value_t<d::id_at (K)>::get (details::at<d::id_at (K)> (i),
                                            std::get<K> (r));
              });
          else
            value_t<id>::get (details::at<id> (i), r);
        }

        static constexpr std::uint64_t
        bit (std::size_t i)
        {
          return std::uint64_t (1) << i;
        }

        // Every column an update may leave out: all but the id and the
        // version, which every update has.
        static constexpr std::uint64_t
        every_column ()
        {
          std::uint64_t r (0);
          for (std::size_t i (0); i != n; ++i)
            if (!is_id (i) && i != version)
              r |= bit (i);
          return r;
        }

        // The section (an index among the class's sections) of column I,
        // or npos.
        template <std::size_t I>
        static constexpr std::size_t section_index =
          section_of<element_t<I>>::value;

        static constexpr std::size_t sections = d::count (role::section);

        template <std::size_t... I>
        static constexpr std::array<std::size_t, n>
        section_indexes (std::index_sequence<I...>)
        {
          return {{section_of<element_t<I>>::value...}};
        }

        static constexpr std::array<std::size_t, n> column_sections =
          section_indexes (std::make_index_sequence<n> ());

        // The columns of section k, or with npos the columns outside every
        // section.
        static constexpr std::uint64_t
        section_columns (std::size_t k)
        {
          std::uint64_t r (0);
          for (std::size_t i (0); i != n; ++i)
            if (column_sections[i] == k)
              r |= bit (i);
          return r;
        }

        // The columns an update writes when it writes the object whole:
        // every column but the id and those of the sections.
        static constexpr std::uint64_t all_columns =
          every_column () & section_columns (npos);

        // The columns an object load reads: the id and every column
        // outside the sections.
        static constexpr std::uint64_t object_columns = section_columns (npos);

        // Position of column i among the update's entries: every column but
        // the ids and the version in order, then the ids, then the version.
        static constexpr std::size_t
        update_position (std::size_t i)
        {
          if (has_version && i == version)
            return n - 1;
          std::size_t others (0), ids (0);
          for (std::size_t j (0); j != i; ++j)
            if (is_id (j))
              ++ids;
            else if (!has_version || j != version)
              ++others;
          return is_id (i) ? n - id_count - has_version + ids : others;
        }

        // The object's version member (for a class that has one).
        template <class O>
        static auto&
        version_of (O& o)
        {
          return o.*member<version> ();
        }

        // The version a persist writes, in the image.
        static void
        first_version (image& i)
        {
          if constexpr (has_version)
            value_t<version>::set (details::at<version> (i),
                                   stored_t<version> (1));
          else
            static_cast<void> (i);
        }

        // Throws relation_not_persistent for a relation among the columns
        // in present whose object was never persisted: its id is
        // auto-assigned and still 0, so that the row would refer to no row.
        static void
        check_relations (const T& o, std::uint64_t present)
        {
          if constexpr (d::count (role::to_one) != 0)
            each<n> (
              [&o, present] (auto k)
              {
                constexpr std::size_t I (decltype (k)::value);
                if constexpr (element_t<I>::kind == role::to_one)
                {
                  typedef typename stored_type<element_t<I>>::target U;
                  typedef desc<U> du;
                  typedef typename du::template element_type<du::id_index> UE;
                  if constexpr (std::is_integral_v<typename UE::member_type> &&
                                du::id_count == 1)
                    if (!du::template element<du::id_index> ().assigned_ &&
                        (present & bit (I)) != 0)
                    {
                      stored_t<I> r (relation_id<I> (o));
                      if (r && *r == id_type_t<U> ())
                        throw relation_not_persistent (
                          d::value.name, d::template element<I> ().name,
                          du::value.name);
                    }
                }
              });
          else
          {
            static_cast<void> (o);
            static_cast<void> (present);
          }
        }

        template <std::size_t I>
        static stored_t<I>
        relation_id (const T& o)
        {
          typedef typename stored_type<element_t<I>>::target U;
          const auto& p (o.*member<I> ());
          typedef std::remove_cv_t<std::remove_reference_t<decltype (p)>> P;
          if constexpr (relation_of<P>::lazy)
          {
            if (const void* id = p._id ())
              return stored_t<I> (
                relation_part_value<I> (*static_cast<const id_type_t<U>*> (id)));
            if (p.get () == nullptr)
              return std::nullopt;
            return stored_t<I> (
              relation_part_value<I> (row_codec<U, Tr>::id_of (*p.get ())));
          }
          else
          {
            if (p == nullptr)
              return std::nullopt;
            return stored_t<I> (
              relation_part_value<I> (row_codec<U, Tr>::id_of (*p)));
          }
        }

        // What column I of a relation stores of the target's id: the whole
        // id, or the column's part of a composite one.
        template <std::size_t I, class Id>
        static decltype (auto)
        relation_part_value (const Id& id)
        {
          typedef relation_part_of<element_t<I>> part;
          if constexpr (part::count == 1)
            return (id);
          else
            return (std::get<part::index> (id));
        }

        template <std::size_t I>
        static stored_t<I>
        stored_value (const T& o)
        {
          if constexpr (element_t<I>::kind == role::to_one)
            return relation_id<I> (o);
          else
            return o.*member<I> ();
        }

        VESK_MAPPING_NOINLINE static void
        to_image (image& i, const T& o)
        {
          each<n> (
            [&i, &o] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              if constexpr (element_t<I>::kind == role::to_one)
                value_t<I>::set (details::at<I> (i), relation_id<I> (o));
              else
                value_t<I>::set (details::at<I> (i), o.*member<I> ());
            });
        }

        // The image's columns to b, in declaration order.
        VESK_MAPPING_NOINLINE static void
        bind (image& i, bind_t* b)
        {
          each<n> (
            [&i, b] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              value_t<I>::bind (details::at<I> (i), b[I]);
            });
        }

        // As bind, with the columns outside present absent.
        static void
        bind (image& i, bind_t* b, std::uint64_t present)
        {
          bind (i, b);
          if (present != all_bits)
            for (std::size_t k (0); k != n; ++k)
              if ((present & bit (k)) == 0)
                Tr::absent (b[k]);
        }

        static constexpr std::uint64_t all_bits =
          n == 64 ? ~std::uint64_t (0) : (std::uint64_t (1) << n) - 1;

        VESK_MAPPING_NOINLINE static void
        bind_update (image& i, bind_t* b, std::uint64_t present)
        {
          each<n> (
            [&i, b, present] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              constexpr std::size_t p (update_position (I));
              bind_t& x (b[p]);
              value_t<I>::bind (details::at<I> (i), x);
              if (!is_id (I) && I != version && (present & bit (I)) == 0)
                Tr::absent (x);
            });
        }

        // After a truncated fetch: grows the buffers that were too small.
        VESK_MAPPING_NOINLINE static void
        grow (image& i)
        {
          each<n> (
            [&i] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              value_t<I>::grow (details::at<I> (i));
            });
        }

        // The columns of the row that are in present, relations aside.
        static void
        from_image (T& o, const image& i, std::uint64_t present)
        {
          each<n> (
            [&i, &o, present] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              if constexpr (element_t<I>::kind != role::to_one)
                if (sections == 0 || (present & bit (I)) != 0)
                  value_t<I>::get (details::at<I> (i), o.*member<I> ());
            });
        }

        static void
        relation_ids (const image& i, relations& r)
        {
          if constexpr (has_relations)
            each<n> (
              [&i, &r] (auto k)
              {
                constexpr std::size_t I (decltype (k)::value);
                if constexpr (element_t<I>::kind == role::to_one)
                  value_t<I>::get (details::at<I> (i), details::at<I> (r));
              });
        }

        template <std::size_t... I>
        static state
        state_of (const T& o, std::index_sequence<I...>)
        {
          return state (std::in_place, stored_value<I> (o)...);
        }

        VESK_MAPPING_NOINLINE static state
        state_of (const T& o)
        {
          return state_of (o, std::make_index_sequence<n> ());
        }

        template <std::size_t I>
        static bool
        equal (const T& o, const stored_t<I>& s)
        {
          typedef element_t<I> E;
          if constexpr (E::kind == role::to_one)
            return relation_id<I> (o) == s;
          else if constexpr (d::template element<I> ().always_)
            return false;
          else if constexpr (d::template element<I> ().compared_)
            return d::template element<I> ().compare_ (o.*member<I> (), s);
          else
            return o.*member<I> () == s;
        }

        // The columns (bit per column index) whose values differ from s.
        VESK_MAPPING_NOINLINE static std::uint64_t
        changed (const T& o, const state& s)
        {
          std::uint64_t r (0);
          each<n> (
            [&o, &s, &r] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              if constexpr (!is_id (I) && I != version &&
                            section_index<I> == npos)
                if (!equal<I> (o, details::at<I> (s)))
                  r |= bit (I);
            });
          return r;
        }
      };

      // Reads the rows of st into i; false at the end. Text and blob
      // buffers that were too small grow and the row is copied again.
      template <class M, class S>
      bool
      fetch_row (S& st, typename M::image& i, typename M::bind_t* b,
                 std::uint64_t present = M::all_bits)
      {
        typename S::result r (st.fetch ());
        while (r == S::truncated)
        {
          M::grow (i);
          M::bind (i, b, present);
          r = st.refetch ();
        }
        return r == S::success;
      }
    }
  }
}

#endif // VESK_MAPPING_DETAILS_ROW_CODEC_HPP
