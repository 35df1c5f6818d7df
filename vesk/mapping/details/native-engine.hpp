// The machinery of native queries: the markers of a text, the images of
// its parameters, its statements cached per text, and the reading of its
// rows into mapped objects or into values.
#ifndef VESK_MAPPING_DETAILS_NATIVE_ENGINE_HPP
#define VESK_MAPPING_DETAILS_NATIVE_ENGINE_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <vesk/database.hpp>
#include <vesk/mapping/select.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // Whether text is a statement of its own (it begins, after blanks
      // and opening parentheses, with the word SELECT, WITH or VALUES in
      // any case) rather than a condition.
      inline bool
      is_statement (const char* text)
      {
        while (*text == ' ' || *text == '\t' || *text == '\n' ||
               *text == '\r' || *text == '(')
          ++text;
        auto word = [text] (const char* w)
        {
          std::size_t i (0);
          for (; w[i] != '\0'; ++i)
            if ((text[i] | 0x20) != w[i])
              return false;
          char c (text[i]);
          return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                   (c >= '0' && c <= '9') || c == '_' || c == '$' ||
                   static_cast<unsigned char> (c) >= 0x80);
        };
        return word ("select") || word ("with") || word ("values");
      }

      // text with its ? markers (outside quotes and comments) written as
      // the dialect writes them: ? again, or $1, $2... when numbered.
      // Returns the number of markers. In a numbered dialect a text
      // without ? that numbers its own markers ($1, $2...) is kept as it
      // is, its number of parameters the highest marker's.
      inline std::size_t
      native_markers (const char* text, bool numbered, std::string& out)
      {
        std::size_t n (0), highest (0);
        out.clear ();
        for (const char* p (text); *p != '\0'; ++p)
        {
          char c (*p);
          if (c == '\'' || c == '"')
          {
            // A quoted literal or name; a doubled quote stays inside.
            out += c;
            for (++p; *p != '\0'; ++p)
            {
              out += *p;
              if (*p == c)
              {
                if (p[1] != c)
                  break;
                out += *++p;
              }
            }
            if (*p == '\0')
              break;
          }
          else if (c == '-' && p[1] == '-')
          {
            for (; *p != '\0' && *p != '\n'; ++p)
              out += *p;
            if (*p == '\0')
              break;
            out += *p;
          }
          else if (c == '/' && p[1] == '*')
          {
            out += "/*";
            for (p += 2; *p != '\0' && !(*p == '*' && p[1] == '/'); ++p)
              out += *p;
            if (*p == '\0')
              break;
            out += "*/";
            ++p;
          }
          else if (c == '$' && numbered && p[1] >= '0' && p[1] <= '9')
          {
            std::size_t k (0);
            for (; p[1] >= '0' && p[1] <= '9'; ++p)
            {
              out += c;
              c = p[1];
              k = k * 10 + static_cast<std::size_t> (c - '0');
            }
            out += c;
            highest = k > highest ? k : highest;
          }
          else if (c == '?')
          {
            ++n;
            if (numbered)
            {
              out += '$';
              out += std::to_string (n);
            }
            else
              out += c;
          }
          else
            out += c;
        }
        return n == 0 ? highest : n;
      }

      // A parameter as it is bound: a text as a std::string.
      template <class P>
      using parameter_t = std::conditional_t<
        std::is_convertible_v<const P&, std::string_view> &&
          !std::is_same_v<P, std::string>,
        std::string, P>;

      // The images of parameters of the types P..., bound as Tr's records.
      template <class Tr, class... P>
      struct native_params
      {
        static constexpr std::size_t n = sizeof... (P);

        // Set to v: a statement declares its parameters' types from the
        // records when it is prepared.
        explicit native_params (const std::tuple<P...>& v)
        {
          std::apply ([this] (const P&... x) {set (x...);}, v);
        }

        template <std::size_t I>
        using value_t = typename Tr::template value<
          std::tuple_element_t<I, std::tuple<P...>>>;

        template <class... A>
        void
        set (const A&... a)
        {
          set (std::index_sequence_for<A...> (), a...);
        }

        template <std::size_t... I, class... A>
        void
        set (std::index_sequence<I...>, const A&... a)
        {
          (value_t<I>::set (std::get<I> (img), P (a)), ...);
          (value_t<I>::bind (std::get<I> (img), rb[I]), ...);
        }

        std::tuple<typename Tr::template value<P>::image_type...> img;
        typename Tr::bind_type rb[n == 0 ? 1 : n];
        typename Tr::binding_type binding {rb, n};
      };

      // The row of a mapped class T as a native query reads it: the
      // class's columns but those of its sections, in its order.
      template <class T, class Tr>
      struct object_row
      {
        typedef row_codec<T, Tr> codec;

        object_row () {bind ();}

        void
        bind () {codec::bind (img, rb, codec::object_columns);}

        void
        grow () {codec::grow (img);}

        template <class Statement>
        bool
        next (Statement& st) {return next_row (st, *this);}

        typename codec::image img;
        typename Tr::bind_type rb[codec::n];
        typename Tr::binding_type result {rb, codec::n};
      };

      // A native query prepared for one text.
      template <class Tr, class Row, class Params>
      struct native_entry: cached_statement
      {
        template <class V, class... A>
        native_entry (typename Tr::connection_type& c, const std::string& t,
                      const std::string& processed, const V& values,
                      const A&... a)
            : text (t), params (values), row (a...),
              st (c, processed, &params.binding, row.result)
        {
        }

        std::string text;
        Params params;
        Row row;
        typename Tr::select_statement st;
      };

      // The entry of text on c among the native queries of cls, its
      // parameters set to p.
      template <class E, class Tr, class... P, class... A>
      E&
      native_entry_of (typename Tr::connection_type& c, const void* cls,
                       const char* text, const std::tuple<P...>& p,
                       const A&... a)
      {
        std::uint64_t h (14695981039346656037ULL);
        for (const char* s (text); *s != '\0'; ++s)
          h = (h ^ static_cast<unsigned char> (*s)) * 1099511628211ULL;
        bool made (false);
        auto make = [&] () -> cached_statement*
        {
          std::string processed;
          std::size_t n (native_markers (text, numbered_markers<Tr>::value,
                                         processed));
          if (n != sizeof... (P))
            throw std::invalid_argument (
              "vesk::mapping: the query has " + std::to_string (n) +
              " parameter markers for " + std::to_string (sizeof... (P)) +
              " parameters");
          made = true;
          return new E (c, text, processed, p, a...);
        };
        E* e (&cached<E, Tr> (c, cls, 0, h, make));
        if (e->text != text)
        {
          cache_of<Tr> (c).drop (statement_key {cls, 0, h});
          e = &cached<E, Tr> (c, cls, 0, h, make);
        }
        if (!made)
          std::apply ([e] (const P&... x) {e->params.set (x...);}, p);
        return *e;
      }

      // Checks the result of st against the records b (row: the row just
      // read), throwing result_mismatch.
      template <class Tr>
      void
      check_native (typename Tr::select_statement& st,
                    const typename Tr::binding_type& b, bool row)
      {
        if (!row)
        {
          std::size_t present (0);
          for (std::size_t i (0); i != b.count; ++i)
            present += b.bind[i].buffer != nullptr;
          std::size_t n (Tr::result_columns (st));
          if (n != present)
            throw column_count_mismatch (n, present);
        }
        if (std::size_t c = Tr::unreadable_column (st, b, row))
          throw column_type_mismatch (c);
      }

      template <class T, class Tr, class... P>
      struct native_key
      {
        static constexpr char value = 0;
      };

      template <class R, class Tr>
      struct native_ops
      {
        template <class... P>
        static auto
        run (vesk::database& db, const char* text, const P&... p)
        {
          typename Tr::connection_type& c (Tr::connection (db));
          std::tuple<parameter_t<P>...> values (p...);
          typedef native_params<Tr, parameter_t<P>...> params;
          if constexpr (has_mapping<R>::value)
          {
            typedef native_entry<Tr, object_row<R, Tr>, params> entry;
            entry& e (native_entry_of<entry, Tr> (
              c, &native_key<R, Tr, parameter_t<P>...>::value, text,
              values));
            return objects (db, e.st, e.row);
          }
          else
          {
            typedef typename result_types<R>::type read;
            typedef typename row_of<Tr, read>::type row_type;
            typedef native_entry<Tr, row_type, params> entry;
            std::array<bool, row_type::n> check;
            check.fill (true);
            entry& e (native_entry_of<entry, Tr> (
              c, &native_key<R, Tr, parameter_t<P>...>::value, text,
              values, check));
            std::vector<R> r;
            e.st.execute ();
            try
            {
              check_native<Tr> (e.st, e.row.result, false);
              while (e.row.next (e.st))
              {
                check_native<Tr> (e.st, e.row.result, true);
                r.push_back (result_of<R> (e.row.get ()));
              }
            }
            catch (...)
            {
              e.st.free_result ();
              throw;
            }
            e.st.free_result ();
            return r;
          }
        }

        // The objects of the rows, as a query of objects makes them: the
        // session's instances where it has them, the others completed
        // (their relations loaded) once the rows are read.
        template <class Statement>
        static std::vector<std::shared_ptr<R>>
        objects (vesk::database& db, Statement& st, object_row<R, Tr>& row)
        {
          typedef ops<R, Tr> o;
          typedef typename o::codec codec;
          typename o::map_type* m (session_map<R, Tr> (db));
          struct fresh
          {
            std::shared_ptr<R> object;
            typename o::relations r;
          };
          std::vector<fresh> rows;
          std::vector<std::shared_ptr<R>> r;

          st.execute ();
          try
          {
            check_native<Tr> (st, row.result, false);
            while (row.next (st))
            {
              check_native<Tr> (st, row.result, true);
              typename o::id_t id;
              o::id_value::get (details::at<codec::id> (row.img), id);
              if (m != nullptr)
              {
                auto i (m->objects.find (id));
                if (i != m->objects.end ())
                {
                  r.push_back (i->second.object);
                  continue;
                }
              }
              o::check_cycle (m, id);
              fresh x {std::make_shared<R> (), typename o::relations ()};
              codec::from_image (*x.object, row.img, codec::object_columns);
              codec::relation_ids (row.img, x.r);
              r.push_back (x.object);
              rows.push_back (std::move (x));
            }
          }
          catch (...)
          {
            st.free_result ();
            throw;
          }
          st.free_result ();

          // Their relations and containers in batches, as a query's.
          if constexpr (batchable<R, Tr> ())
            if (batched<R, Tr> (m))
            {
              std::vector<typename batch<R, Tr>::pending> v;
              for (fresh& x: rows)
                v.push_back (typename batch<R, Tr>::pending {x.object, x.r});
              batch<R, Tr>::complete (db, v, m);
              return r;
            }
          for (fresh& x: rows)
            o::complete (db, x.object, x.r, m);
          return r;
        }
      };
    }
  }
}

#endif // VESK_MAPPING_DETAILS_NATIVE_ENGINE_HPP
