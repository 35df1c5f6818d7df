// Prepared queries and their results.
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
    class prepared_query;
    class query_result;

    // What the backend kit's query classes need of this backend.
    struct VESK_PGSQL_EXPORT query_kit
    {
      typedef pgsql::connection connection;
      typedef pgsql::select_statement select_statement;
      typedef pgsql::prepared_query prepared_query;
      typedef pgsql::query_result query_result;
      typedef pgsql::bind bind;
      typedef pgsql::binding binding;
      typedef pgsql::query_parameter query_parameter;
      typedef pgsql::param_slot param_slot;

      static bind
      unbound (const query_parameter& p, param_slot& s);

      [[noreturn]] static void
      truncated (select_statement& s);
    };

    // The rows of one execution of a prepared query (see
    // vesk::backend::query_result_base): it reads no more rows, its rows
    // are freed and a stream is drained, when a transaction on its
    // connection ends or its query runs again. next () throws
    // vesk::pgsql::database_exception when a text or bytea did not fit its
    // buffer.
    class VESK_PGSQL_EXPORT query_result:
      public vesk::backend::query_result_base<query_kit>
    {
    public:
      ~query_result () override;

    private:
      friend class vesk::backend::prepared_query_base<query_kit>;

      query_result (pgsql::connection& c,
                    details::shared_ptr<prepared_query> q)
          : query_result_base (c, std::move (q))
      {
      }
    };

    class VESK_PGSQL_EXPORT prepared_query:
      public vesk::backend::prepared_query_base<query_kit>
    {
    public:
      // Prepares head followed by q's condition (see query_text) on c. name
      // is the key under which the query may be cached (not copied; null
      // for a query that is never cached). q is copied: value parameters
      // keep their values, reference parameters keep reading the caller's
      // variables. execute () binds the parameters' current values and runs
      // the query; execute (true) streams, rows arriving one at a time
      // instead of all at once (see select_statement::execute). Throws what
      // PostgreSQL's preparation throws.
      prepared_query (pgsql::connection& c,
                      const char* name,
                      const std::string& head,
                      const vesk::query_base& q,
                      binding& result)
          : prepared_query_base (c, name, head, q, result)
      {
      }

      ~prepared_query () override;
    };

    // Prepares and runs head with q's condition once, on c.
    VESK_PGSQL_EXPORT details::shared_ptr<query_result>
    execute_query (pgsql::connection& c,
                   const std::string& head,
                   const vesk::query_base& q,
                   binding& result,
                   bool streaming = false);
  }
}

#endif // VESK_PGSQL_RESULT_HPP
