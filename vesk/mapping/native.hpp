// Native SQL into objects: a query written by hand whose rows are read, by
// position, into objects of a mapped class, into std::tuple rows or into
// single values, its parameters bound at ? markers.
//
//   std::vector<std::shared_ptr<book>> old (m::query<book> (
//     db, "SELECT * FROM \"book\" WHERE \"year\" < ?", 1900));
//   std::vector<std::tuple<std::string, long long>> n (
//     m::query<std::tuple<std::string, long long>> (
//       db, "SELECT \"name\", count(*) FROM \"author\" GROUP BY \"name\""));
#ifndef VESK_MAPPING_NATIVE_HPP
#define VESK_MAPPING_NATIVE_HPP

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <vesk/mapping/details/native-engine.hpp>
#include <vesk/mapping/operations.hpp>
#include <vesk/mapping/order.hpp>
#include <vesk/query.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      template <class T>
      using native_result_t =
        std::conditional_t<has_mapping<T>::value,
                           std::vector<std::shared_ptr<T>>, std::vector<T>>;

      template <class T, class DB, class... P>
      native_result_t<T>
      native_query (DB& db, const char* text, const P&... p)
      {
        VESK_ASSERT (text != nullptr);
        if constexpr (!database_checks<DB>::ok)
          return {};
        else
        {
          typedef typename traits_of<DB>::type Tr;
          if constexpr (has_mapping<T>::value)
          {
            if constexpr (!ready_with<T, Tr> ())
              return {};
            else
            {
              // A text that is no statement of its own is a condition, as
              // m::query<T> (db, q) has always taken it.
              if (sizeof... (P) == 0 && !is_statement (text))
                return front<Tr>::template query<T> (
                  db, vesk::query_base (text));
              return native_ops<T, Tr>::run (db, text, p...);
            }
          }
          else
            return native_ops<T, Tr>::run (db, text, p...);
        }
      }
    }

    // The rows of the query text (a statement: SELECT, WITH or VALUES),
    // run as it is written, its ? markers (outside quotes and comments)
    // bound to the parameters p, in order, each as its C++ type binds
    // (texts as std::string); never written into the text. For a mapped
    // class T each row is an object: its columns are the class's, those
    // of its sections aside, in the order of its declaration (the
    // relations' ids where the relations are); the objects are those of a
    // query of T (the session's instances, relations loaded). Otherwise T
    // is a std::tuple whose elements take the columns in order, or one
    // value for one column; an element reads NULL only as a
    // std::optional. The result is checked when it runs: another number of
    // columns, or a column that its element's type cannot read, is a
    // result_mismatch naming the column's position (on SQLite the values'
    // types are checked row by row), the statement left to run again.
    // std::invalid_argument when the markers are not as many as the
    // parameters. Prepared once per connection for each text and types of
    // parameters. A text that is no statement of its own, without
    // parameters, is a condition of a query of T, as before (and one
    // followed by m::order_by, m::limit... is the condition of a page).
    template <class T, class DB, class... P>
    std::enable_if_t<!(details::is_page_part<P>::value || ...),
                     details::native_result_t<T>>
    query (DB& db, const char* text, const P&... p)
    {
      return details::native_query<T> (db, text, p...);
    }

    template <class T, class DB, class... P>
    std::enable_if_t<!(details::is_page_part<P>::value || ...),
                     details::native_result_t<T>>
    query (DB& db, const std::string& text, const P&... p)
    {
      return details::native_query<T> (db, text.c_str (), p...);
    }
  }
}

#endif // VESK_MAPPING_NATIVE_HPP
