// A row of values of chosen C++ types read through a backend's traits: the
// images and bind records of a projection, an aggregate or a native query,
// and the failures of a result that does not fit them.
#ifndef VESK_MAPPING_DETAILS_RESULT_ROW_HPP
#define VESK_MAPPING_DETAILS_RESULT_ROW_HPP

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <vesk/exceptions.hpp>
#include <vesk/mapping/description.hpp>

namespace vesk
{
  namespace mapping
  {
    // A result that the C++ types it is read into cannot hold: another
    // number of columns, a column of a type the element's C++ type cannot
    // read, or a NULL where the element is not a std::optional. what ()
    // begins with "vesk::mapping:" and names the column by its position,
    // from 1. Raised before the row is used; the statement is left ready to
    // run again. A plain value, copied with its text.
    class result_mismatch: public vesk::exception
    {
    public:
      explicit result_mismatch (std::string what): what_ (std::move (what))
      {
      }

      const char*
      what () const noexcept override {return what_.c_str ();}

      result_mismatch*
      clone () const override {return new result_mismatch (*this);}

    private:
      std::string what_;
    };

    namespace details
    {
      inline result_mismatch
      column_count_mismatch (std::size_t returned, std::size_t read)
      {
        return result_mismatch (
          "vesk::mapping: the query returns " + std::to_string (returned) +
          " columns and the result reads " + std::to_string (read));
      }

      inline result_mismatch
      column_type_mismatch (std::size_t position)
      {
        return result_mismatch (
          "vesk::mapping: result column " + std::to_string (position) +
          " has a type that its C++ type cannot read");
      }

      inline result_mismatch
      column_null (std::size_t position)
      {
        return result_mismatch (
          "vesk::mapping: result column " + std::to_string (position) +
          " is NULL; read it into a std::optional");
      }

      // The next row of st into the images of row (grown and bound again
      // while a value does not fit): false past the last one.
      template <class Statement, class Row>
      bool
      next_row (Statement& st, Row& row)
      {
        typename Statement::result x (st.fetch ());
        while (x == Statement::truncated)
        {
          row.grow ();
          row.bind ();
          x = st.refetch ();
        }
        return x == Statement::success;
      }

      // The images of a row of the types E..., bound as the records of the
      // traits Tr. A column whose check flag is set has its NULL flag
      // bound, and a NULL in it is a result_mismatch unless its type is a
      // std::optional (which binds the flag itself).
      template <class Tr, class... E>
      struct result_row
      {
        static constexpr std::size_t n = sizeof... (E);
        typedef typename Tr::bind_type bind_t;
        typedef std::tuple<E...> value_type;

        template <std::size_t I>
        using value_t =
          typename Tr::template value<std::tuple_element_t<I, value_type>>;

        explicit result_row (const std::array<bool, n>& checked)
            : check (checked)
        {
          bind ();
        }

        void
        bind ()
        {
          each<n> (
            [this] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              value_t<I>::bind (std::get<I> (img), rb[I]);
              if (check[I])
                rb[I].is_null = &std::get<I> (img).null;
            });
        }

        void
        grow ()
        {
          each<n> (
            [this] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              value_t<I>::grow (std::get<I> (img));
            });
        }

        template <class Statement>
        bool
        next (Statement& st) {return next_row (st, *this);}

        value_type
        get () const
        {
          value_type r;
          get (r);
          return r;
        }

        // The row's values into r.
        void
        get (value_type& r) const
        {
          each<n> (
            [this, &r] (auto k)
            {
              constexpr std::size_t I (decltype (k)::value);
              typedef std::tuple_element_t<I, value_type> X;
              const auto& i (std::get<I> (img));
              if constexpr (!is_optional<X>::value)
                if (check[I] && i.null)
                  throw column_null (I + 1);
              value_t<I>::get (i, std::get<I> (r));
            });
        }

        std::tuple<typename Tr::template value<E>::image_type...> img;
        bind_t rb[n];
        typename Tr::binding_type result {rb, n};
        std::array<bool, n> check;
      };

      // Converts to the member type of a plain struct that a row is read
      // into: to std::optional<W> (empty for NULL) or to W itself (a NULL
      // is a result_mismatch naming the column).
      template <class V>
      struct row_value
      {
        const std::optional<V>& v;
        std::size_t position;

        template <class U>
        operator U () const
        {
          if constexpr (is_optional<U>::value)
          {
            if (!v)
              return U ();
            return U (typename is_optional<U>::value_type (*v));
          }
          else
          {
            if (!v)
              throw column_null (position);
            return U (*v);
          }
        }
      };

      // Converts to anything: counts the members of a plain struct.
      struct any_value
      {
        template <class U>
        operator U () const;
      };

      template <class R, class L, class = void>
      struct brace_from: std::false_type
      {
      };

      template <class R, class... A>
      struct brace_from<R, std::tuple<A...>,
                        std::void_t<decltype (R {std::declval<A> ()...})>>
          : std::true_type
      {
      };

      // Whether the plain struct R has exactly the members that values of
      // the types V... initialise, in order.
      template <class R, class... V>
      constexpr bool
      struct_fits ()
      {
        return brace_from<R, std::tuple<row_value<V>...>>::value &&
               !brace_from<R, std::tuple<row_value<V>..., any_value>>::value;
      }

      template <class R, class... V, std::size_t... I>
      R
      struct_of (const std::tuple<std::optional<V>...>& t,
                 std::index_sequence<I...>)
      {
        return R {row_value<V> {std::get<I> (t), I + 1}...};
      }
    }
  }
}

#endif // VESK_MAPPING_DETAILS_RESULT_ROW_HPP
