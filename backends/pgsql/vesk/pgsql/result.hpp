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
#include <vector>

#include <vesk/details/shared-ptr.hpp>
#include <vesk/prepared-query.hpp>
#include <vesk/query.hpp>
#include <vesk/result.hpp>

#include <vesk/pgsql/details/export.hpp>
#include <vesk/pgsql/forward.hpp>
#include <vesk/pgsql/query.hpp>
#include <vesk/pgsql/statement.hpp>

namespace vesk
{
  namespace pgsql
  {
    class prepared_query;

    // The rows of one execution of a prepared query. It holds a reference
    // to its connection (a pooled connection does not go back to its pool
    // while a result is alive) and to its query. Invalidated (it reads no
    // more rows, its rows are freed and a stream is drained) when a
    // transaction on its connection ends or its query runs again.
    class VESK_PGSQL_EXPORT query_result: public vesk::result_impl
    {
    public:
      ~query_result () override;

      // Reads the next row into the query's result image. False at the end
      // and, from then on, for an invalidated result. Throws
      // vesk::pgsql::database_exception when a text or bytea did not fit
      // its buffer (use fetch () to grow buffers instead).
      bool
      next ();

      // The next row, telling about truncation: grow the truncated buffers
      // and call refetch (), which copies them again.
      select_statement::result
      fetch ();

      select_statement::result
      refetch ();

      bool
      valid () const {return valid_;}

      void
      invalidate () override;

    private:
      friend class prepared_query;

      query_result (pgsql::connection& c,
                    details::shared_ptr<prepared_query> q);

      details::shared_ptr<pgsql::connection> connection_;
      details::shared_ptr<prepared_query> query_;
      bool valid_;
    };

    class VESK_PGSQL_EXPORT prepared_query: public vesk::prepared_query_impl
    {
    public:
      // Prepares head followed by q's condition (see query_text) on c. name
      // is the key under which the query may be cached (not copied; null
      // for a query that is never cached). q is copied: value parameters
      // keep their values, reference parameters keep reading the caller's
      // variables. Throws what PostgreSQL's preparation throws.
      prepared_query (pgsql::connection& c,
                      const char* name,
                      const std::string& head,
                      const vesk::query_base& q,
                      binding& result);

      ~prepared_query () override;

      // Binds the parameters' current values and runs the query (with
      // streaming, rows arrive one at a time instead of all at once: see
      // select_statement::execute); the previous result of this query is
      // invalidated first. Requires the
      // query to be attached to its connection (a recycled connection
      // detaches its uncached queries).
      details::shared_ptr<query_result>
      execute (bool streaming = false);

      const vesk::query_base&
      query () const {return query_;}

      select_statement&
      statement ();

    private:
      friend class query_result;

      vesk::query_base query_;
      std::vector<query_parameter> params_;
      std::vector<bind> image_;
      std::vector<param_slot> slots_;
      binding param_binding_;
      query_result* active_;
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
