// Prepared queries and their results: the backend kit's classes
// (vesk/backend/query-result.hpp) on this backend.
//
//   long long id; char last[64]; std::size_t last_size;
//   vesk::sqlite::bind r[2] = {{&id, vesk::sqlite::bind::integer},
//                              {last, vesk::sqlite::bind::text, &last_size,
//                               sizeof (last)}};
//   vesk::sqlite::binding rb (r, 2);
//   details::shared_ptr<vesk::sqlite::prepared_query> pq (
//     new vesk::sqlite::prepared_query (c, "adults",
//       "SELECT \"id\", \"last\" FROM \"person\"", age >= 18LL, rb));
//   c.cache_query (pq);                          // the cache owns it now
//   auto q (c.lookup_query<vesk::sqlite::prepared_query> ("adults"));
//   for (auto res (q->execute ()); res->next ();) ...
//
// A prepared query belongs to its connection and is used by that
// connection's thread. Its rows are read into the result image given at
// preparation, which the caller keeps alive as long as the query.
#ifndef VESK_SQLITE_RESULT_HPP
#define VESK_SQLITE_RESULT_HPP

#include <string>

#include <vesk/backend/query-result.hpp>
#include <vesk/details/shared-ptr.hpp>
#include <vesk/query.hpp>

#include <vesk/sqlite/details/export.hpp>
#include <vesk/sqlite/forward.hpp>
#include <vesk/sqlite/query.hpp>
#include <vesk/sqlite/statement.hpp>

namespace vesk
{
  namespace sqlite
  {
    // What the backend kit's query classes need of this backend (see
    // vesk/backend/query-result.hpp).
    VESK_SQLITE_EXPORT bind
    unbound_parameter (const query_parameter& p, param_slot& s);

    [[noreturn]] VESK_SQLITE_EXPORT void
    throw_truncated (select_statement& s);

    typedef vesk::backend::query_kit<connection, select_statement, bind,
                                     binding, query_parameter, param_slot>
      query_kit;

    // query_result::next () throws vesk::sqlite::database_exception when a
    // text or blob did not fit its buffer; an invalidated result's
    // statement is reset.
    typedef vesk::backend::prepared_query<query_kit> prepared_query;
    typedef vesk::backend::query_result<query_kit> query_result;

    // Prepares and runs head with q's condition once, on c.
    VESK_SQLITE_EXPORT details::shared_ptr<query_result>
    execute_query (sqlite::connection& c,
                   const std::string& head,
                   const vesk::query_base& q,
                   binding& result);
  }

  namespace backend
  {
    extern template class VESK_SQLITE_EXPORT query_result<sqlite::query_kit>;
    extern template class VESK_SQLITE_EXPORT prepared_query<sqlite::query_kit>;
  }
}

#endif // VESK_SQLITE_RESULT_HPP
