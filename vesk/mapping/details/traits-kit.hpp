// What the backends' mapping traits share, written once: the text and bytes
// images and values, the value types' canonical forms and their encoded
// images, the column of a type of the application (vesk::value_mapping),
// the std::optional<V> column over V's, the holder of a query's condition
// and parameters, the text rows that describe_schema reads and the column
// made of one of its rows, and the connection and absent entry of the
// traits. A backend's traits header instantiates them with its own bind
// record, statements and query translation:
//
//   typedef vesk::mapping::details::query_params<
//     sqlite::binding, &sqlite::query_text, &sqlite::bind_parameter>
//     query_params;
#ifndef VESK_MAPPING_DETAILS_TRAITS_KIT_HPP
#define VESK_MAPPING_DETAILS_TRAITS_KIT_HPP

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vesk/backend/query-text.hpp>
#include <vesk/database.hpp>
#include <vesk/details/assert.hpp>
#include <vesk/query.hpp>
#include <vesk/transaction.hpp>
#include <vesk/types.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // A scalar (a number, a count, a flag) held as S.
      template <class S>
      struct scalar_image
      {
        S value = S ();
        bool null = false;
      };

      // What every scalar value shares: its image holds S, bound as the
      // backend's record Bind of type K, and never grows. The backend's
      // value adds its sql_type, set and get.
      template <class S, class Bind, typename Bind::buffer_type K>
      struct scalar_base
      {
        typedef scalar_image<S> image_type;

        static void
        bind (image_type& i, Bind& b)
        {
          b = Bind {&i.value, K, nullptr, 0, nullptr, nullptr};
        }

        static bool
        grow (image_type&) {return false;}
      };

      // Text and bytes: a buffer that grows when a value does not fit.
      struct bytes_image
      {
        std::string buffer = std::string (64, '\0');
        std::size_t size = 0;
        bool null = false;
        bool truncated = false;
      };

      // Makes the n bytes at p i's value; the buffer grows when they do
      // not fit, and never shrinks.
      inline void
      put_bytes (bytes_image& i, const void* p, std::size_t n)
      {
        if (i.buffer.size () < n)
          i.buffer.resize (n);
        if (n != 0)
          std::memcpy (&i.buffer[0], p, n);
        i.size = n;
        i.null = false;
      }

      // A text or bytes value V (std::string, std::vector<unsigned char>)
      // bound as the backend's record Bind of type K. The backend's value
      // adds its sql_type.
      template <class V, class Bind, typename Bind::buffer_type K>
      struct bytes_value
      {
        typedef bytes_image image_type;

        static void
        set (image_type& i, const V& v) {put_bytes (i, v.data (), v.size ());}

        static void
        get (const image_type& i, V& v)
        {
          typedef typename V::value_type element;
          const element* p (
            reinterpret_cast<const element*> (i.buffer.data ()));
          v.assign (p, p + i.size);
        }

        static void
        bind (image_type& i, Bind& b)
        {
          b = Bind {&i.buffer[0], K, &i.size, i.buffer.size (), nullptr,
                    &i.truncated};
        }

        static bool
        grow (image_type& i)
        {
          if (!i.truncated)
            return false;
          // The flag stays set: it tells refetch () which entries to copy.
          i.buffer.resize (i.size);
          return true;
        }
      };

      // A value type or instant V through its canonical form
      // (vesk::column_traits<V>): a count (instants, dates, times) or
      // bytes (uuid, decimal, json), so that the columns read and write
      // exactly what the query conditions compare.
      template <class V>
      struct canonical
      {
        typedef vesk::column_traits<V> traits;

        static long long
        count (const V& v)
        {
          vesk::column_value x {};
          traits::to_value (&v, x);
          return x.int_value;
        }

        static void
        from_count (long long c, V& v)
        {
          vesk::column_value x {};
          x.kind = traits::type;
          x.int_value = c;
          traits::from_value (x, &v);
        }

        static void
        encode (const V& v, bytes_image& i)
        {
          vesk::column_value x {};
          traits::to_value (&v, x);
          put_bytes (i, x.data, x.size);
        }

        static void
        decode (const char* p, std::size_t n, V& v)
        {
          vesk::column_value x {};
          x.kind = traits::type;
          x.data = p;
          x.size = n;
          traits::from_value (x, &v);
        }
      };

      // A value V whose image holds the bytes that Codec writes (with
      // put_bytes, say) and reads, bound as the backend's record Bind of
      // type K:
      //
      //   static void encode (const V&, bytes_image&);
      //   static void decode (const char* p, std::size_t n, V&);
      template <class V, class Bind, typename Bind::buffer_type K,
                class Codec>
      struct encoded_value: bytes_value<V, Bind, K>
      {
        typedef bytes_image image_type;

        static void
        set (image_type& i, const V& v)
        {
          Codec::encode (v, i);
          i.null = false;
        }

        static void
        get (const image_type& i, V& v)
        {
          Codec::decode (i.buffer.data (), i.size, v);
        }
      };

      // A type of the application (vesk::value_mapping<V>) through the
      // column Base of its stored type.
      template <class V, class Base>
      struct application_value
      {
        typedef vesk::value_mapping<V> mapping;
        typedef typename mapping::stored_type stored;
        typedef typename Base::image_type image_type;
        static constexpr const char* sql_type = Base::sql_type;

        static void
        set (image_type& i, const V& v)
        {
          Base::set (i, mapping::to_stored (v));
        }

        static void
        get (const image_type& i, V& v)
        {
          stored s;
          Base::get (i, s);
          v = mapping::from_stored (s);
        }

        template <class Bind>
        static void
        bind (image_type& i, Bind& b) {Base::bind (i, b);}

        static bool
        grow (image_type& i) {return Base::grow (i);}
      };

      // An enumeration E stored as its names (a column declared
      // .as_text ()) through Base, the backend's std::string value.
      template <class E, class Base>
      struct enum_text_value
      {
        typedef typename Base::image_type image_type;
        static constexpr const char* sql_type = Base::sql_type;

        static void
        set (image_type& i, const E& v)
        {
          const char* n (vesk::enum_as_text<E>::name (v));
          put_bytes (i, n, std::strlen (n));
        }

        static void
        get (const image_type& i, E& v)
        {
          v = vesk::enum_as_text<E>::value (
            std::string_view (i.buffer.data (), i.size));
        }

        template <class Bind>
        static void
        bind (image_type& i, Bind& b) {Base::bind (i, b);}

        static bool
        grow (image_type& i) {return Base::grow (i);}
      };

      // The std::optional<V> column over Base, V's value: V's column with
      // NULL for an empty value.
      template <class V, class Base, class Bind>
      struct optional_value
      {
        typedef Base base;
        typedef typename base::image_type image_type;
        static constexpr const char* sql_type = base::sql_type;

        static void
        set (image_type& i, const std::optional<V>& v)
        {
          if (v)
            base::set (i, *v);
          else
            i.null = true;
        }

        static void
        get (const image_type& i, std::optional<V>& v)
        {
          if (i.null)
            v.reset ();
          else
            base::get (i, v.emplace ());
        }

        // The NULL flag is bound only for a column that may be NULL:
        // reading it costs a call per column and row.
        static void
        bind (image_type& i, Bind& b)
        {
          base::bind (i, b);
          b.is_null = &i.null;
        }

        static bool
        grow (image_type& i) {return base::grow (i);}
      };

      // The columns that every backend builds alike from its other values,
      // Value being the backend's mapping_value template and Bind its bind
      // record: vesk::text_enum<E> through std::string's column, a type of
      // the application (vesk::value_mapping) through its stored type's,
      // std::optional<V> of a mapped V through V's. A backend's
      // mapping_value takes it for the types where it has an image_type.
      template <template <class, class> class Value, class Bind, class V,
                class = void>
      struct composed_value
      {
      };

      template <template <class, class> class Value, class Bind, class E>
      struct composed_value<Value, Bind, vesk::text_enum<E>>
          : enum_text_value<E, Value<std::string, void>>
      {
      };

      template <template <class, class> class Value, class Bind, class V>
      struct composed_value<
        Value, Bind, V,
        std::enable_if_t<vesk::details::has_value_mapping<V>::value>>
          : application_value<
              V, Value<typename vesk::value_mapping<V>::stored_type, void>>
      {
      };

      template <template <class, class> class Value, class Bind, class V>
      struct composed_value<Value, Bind, std::optional<V>,
                            std::void_t<typename Value<V, void>::image_type>>
          : optional_value<V, Value<V, void>, Bind>
      {
      };

      template <class F>
      struct bind_parameter_signature;

      template <class P, class B, class S>
      struct bind_parameter_signature<void (*) (const P&, B&, S&)>
      {
        typedef P parameter;
        typedef B bind;
        typedef S slot;
      };

      // The condition of a query and its parameters' images, for a backend
      // whose query translation is QueryText (head, q, parameters) and whose
      // parameters are bound by BindParameter (parameter, record, slot).
      template <class Binding, auto QueryText, auto BindParameter>
      class query_params
      {
        typedef bind_parameter_signature<decltype (BindParameter)> signature;

      public:
        // Whether the backend sends an IN list as one array parameter, one
        // text for every length (its parameter names the list's parts).
        static constexpr bool arrays =
          vesk::backend::has_list<typename signature::parameter>::value;

        // Appends q's condition to text on a line of its own: after WHERE,
        // unless it begins with a clause of its own (ORDER BY, LIMIT...).
        // Numbered markers ($1, $2...) follow text order: the heads it
        // follows have none. The parameters are read now: a reference
        // parameter's variable as it is at this call.
        void
        append (std::string& text, const vesk::query_base& q)
        {
          std::string tail (QueryText (std::string (), q, params_));
          if (!tail.empty ())
          {
            text += '\n';
            text.append (tail, 1, std::string::npos);
          }

          slots_.resize (params_.size ());
          binds_.resize (params_.size ());
          for (std::size_t i (0); i != params_.size (); ++i)
          {
            binds_[i] = typename signature::bind ();
            BindParameter (params_[i], binds_[i], slots_[i]);
          }
          binding_ = Binding (binds_.data (), binds_.size ());
        }

        Binding*
        param () {return &binding_;}

        // Notes where each parameter of the last append stands in the
        // clause of its condition q, for rebind.
        void
        locate (const vesk::query_base& q)
        {
          const auto& c (q.clause ());
          std::map<std::size_t, std::size_t> at;
          for (std::size_t i (c.size ()); i-- != 0;)
            if (c[i].kind == vesk::query_base::clause_part::part_value_param ||
                c[i].kind == vesk::query_base::clause_part::part_ref_param)
              at[c[i].data] = i;
          parts_.resize (params_.size ());
          order_.resize (params_.size ());
          for (std::size_t i (0); i != params_.size (); ++i)
          {
            parts_[i] = at.at (reinterpret_cast<std::size_t> (
              params_[i].param));
            order_[i] = i;
          }
          std::sort (order_.begin (), order_.end (),
                     [this] (std::size_t x, std::size_t y)
                     {return parts_[x] < parts_[y];});
        }

        // Binds the parameters of q, a condition of the same structure as
        // the one last appended and located, in the same records: the
        // values of q's own parameters, read now. A list sent as one array
        // may have another length: the parts after it are further on or
        // back by as many, in clause order.
        void
        rebind (const vesk::query_base& q)
        {
          typedef vesk::query_base::clause_part part;
          const auto& c (q.clause ());
          std::ptrdiff_t shift (0);
          for (std::size_t i: order_)
          {
            std::size_t at (static_cast<std::size_t> (
              static_cast<std::ptrdiff_t> (parts_[i]) + shift));
            parts_[i] = at;
            params_[i].param =
              reinterpret_cast<const vesk::query_param*> (c[at].data);
            params_[i].column = c[at].native_info;
            if constexpr (arrays)
              if (params_[i].list != nullptr)
              {
                // The elements run up to the list's part_in.
                std::size_t e (at);
                while (c[e].kind == part::part_value_param ||
                       c[e].kind == part::part_ref_param)
                  ++e;
                VESK_ASSERT (c[e].kind == vesk::query_kind::part_in &&
                             c[e].data == e - at);
                shift += static_cast<std::ptrdiff_t> (e - at) -
                         static_cast<std::ptrdiff_t> (params_[i].count);
                params_[i].list = &c[at];
                params_[i].count = e - at;
              }
            binds_[i] = typename signature::bind ();
            BindParameter (params_[i], binds_[i], slots_[i]);
          }
        }

      private:
        std::vector<std::size_t> parts_;
        std::vector<std::size_t> order_; // the parameters in clause order
        std::vector<typename signature::parameter> params_;
        std::vector<typename signature::slot> slots_;
        std::vector<typename signature::bind> binds_;
        Binding binding_;
      };

      // The rows of a query whose columns are all text (NULL: no value),
      // run as it is on c with the parameters param (null: none), through
      // the traits Tr.
      template <class Tr>
      std::vector<std::vector<std::optional<std::string>>>
      text_rows (typename Tr::connection_type& c, const std::string& text,
                 typename Tr::binding_type* param, std::size_t columns)
      {
        typedef typename Tr::template value<std::string> value;
        typedef typename Tr::select_statement select;
        std::vector<typename value::image_type> img (columns);
        std::vector<typename Tr::bind_type> rb (columns);
        auto bind_all = [&img, &rb] ()
        {
          for (std::size_t i (0); i != img.size (); ++i)
          {
            value::bind (img[i], rb[i]);
            rb[i].is_null = &img[i].null;
          }
        };
        bind_all ();
        typename Tr::binding_type result (rb.data (), rb.size ());

        std::vector<std::vector<std::optional<std::string>>> r;
        select st (c, text, param, result);
        st.execute ();
        for (;;)
        {
          typename select::result x (st.fetch ());
          while (x == select::truncated)
          {
            for (typename value::image_type& i: img)
              value::grow (i);
            bind_all ();
            x = st.refetch ();
          }
          if (x != select::success)
            break;

          r.emplace_back ();
          for (typename value::image_type& i: img)
          {
            if (i.null)
              r.back ().emplace_back ();
            else
              r.back ().emplace_back (i.buffer.substr (0, i.size));
            i.truncated = false;
          }
        }
        st.free_result ();
        return r;
      }

      // The structure of a column from a row of the text rows that a
      // describe_schema reads: name, type, NOT NULL ("1" or "true"),
      // default, position in the primary key (NULL or 0: none).
      template <class Column>
      Column
      column_of_row (const std::vector<std::optional<std::string>>& x)
      {
        Column c;
        c.name = *x[0];
        c.type = x[1].value_or (std::string ());
        c.not_null = x[2] && *x[2] != "0" && *x[2] != "false";
        c.default_value = x[3];
        c.primary_key = x[4] ? std::stoul (*x[4]) : 0;
        return c;
      }

      // The indexes of a table from the text rows that a describe_schema
      // reads, one per key column in the order of the index's columns, the
      // rows of one index together: index name, unique ("1" or "true"),
      // column name (NULL for an expression), descending ("1").
      template <class Index>
      void
      indexes_of_rows (
        std::vector<Index>& r,
        const std::vector<std::vector<std::optional<std::string>>>& rows)
      {
        for (const auto& x: rows)
        {
          if (r.empty () || r.back ().name != *x[0])
          {
            r.push_back (Index ());
            r.back ().name = *x[0];
            r.back ().unique = x[1] && (*x[1] == "1" || *x[1] == "true");
          }
          r.back ().columns.push_back (x[2].value_or (std::string ()) +
                                       (x[3] && *x[3] == "1" ? " DESC" : ""));
        }
      }

      // The members of the traits that are the same on every backend whose
      // connection type is Connection and whose bind record is Bind.
      template <class Connection, class Bind>
      struct traits_base
      {
        // The connection of the calling thread's current transaction on
        // db; vesk::not_in_transaction without one.
        static Connection&
        connection (vesk::database& db)
        {
          return static_cast<Connection&> (
            vesk::transaction::current ().connection (db));
        }

        // Makes b an absent entry.
        static void
        absent (Bind& b) {b.buffer = nullptr;}
      };
    }
  }
}

#endif // VESK_MAPPING_DETAILS_TRAITS_KIT_HPP
