// Prepared queries and their results: the backend kit's classes
// (vesk/backend/query-result.hpp) on this backend.
//
//   long long id; char last[64]; std::size_t last_size;
//   vesk::pgsql::bind r[2] = {{&id, vesk::pgsql::bind::int8},
//                              {last, vesk::pgsql::bind::text, &last_size,
//                               sizeof (last)}};
//   vesk::pgsql::binding rb (r, 2);
//   details::shared_ptr<vesk::pgsql::prepared_query> pq (
//     new vesk::pgsql::prepared_query (c, "adults",
//       "SELECT \"id\", \"last\" FROM \"person\"", age >= 18LL, rb));
//   // (a server-side prepared statement with $1 typed int8)
//   c.cache_query (pq);                          // the cache owns it now
//   auto q (c.lookup_query<vesk::pgsql::prepared_query> ("adults"));
//   for (auto res (q->execute ()); res->next ();) ...
//
// A prepared query belongs to its connection and is used by that
// connection's thread. Its rows are read into the result image given at
// preparation, which the caller keeps alive as long as the query.
#ifndef VESK_PGSQL_RESULT_HPP
#define VESK_PGSQL_RESULT_HPP

#include <string>

#include <vesk/backend/query-result.hpp>
#include <vesk/details/shared-ptr.hpp>
#include <vesk/query.hpp>

#include <vesk/pgsql/details/export.hpp>
#include <vesk/pgsql/forward.hpp>
#include <vesk/pgsql/query.hpp>
#include <vesk/pgsql/statement.hpp>

namespace vesk
{
  namespace pgsql
  {
    // What the backend kit's query classes need of this backend (see
    // vesk/backend/query-result.hpp).
    VESK_PGSQL_EXPORT bind
    unbound_parameter (const query_parameter& p, param_slot& s);

    [[noreturn]] VESK_PGSQL_EXPORT void
    throw_truncated (select_statement& s);

    typedef vesk::backend::query_kit<connection, select_statement, bind,
                                     binding, query_parameter, param_slot>
      query_kit;

    // query_result::next () throws vesk::pgsql::database_exception when a
    // text or bytea did not fit its buffer; an invalidated result's rows are
    // freed and a stream is drained. prepared_query::execute (true) streams:
    // rows arrive one at a time instead of all at once (see
    // select_statement::execute).
    typedef vesk::backend::prepared_query<query_kit> prepared_query;
    typedef vesk::backend::query_result<query_kit> query_result;

    // Prepares and runs head with q's condition once, on c.
    VESK_PGSQL_EXPORT details::shared_ptr<query_result>
    execute_query (pgsql::connection& c,
                   const std::string& head,
                   const vesk::query_base& q,
                   binding& result,
                   bool streaming = false);
  }

  namespace backend
  {
    extern template class VESK_PGSQL_EXPORT query_result<pgsql::query_kit>;
    extern template class VESK_PGSQL_EXPORT prepared_query<pgsql::query_kit>;
  }
}

#endif // VESK_PGSQL_RESULT_HPP
