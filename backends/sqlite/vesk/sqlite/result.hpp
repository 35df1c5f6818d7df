// Prepared queries and their results.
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
    class prepared_query;
    class query_result;

    // What the backend kit's query classes need of this backend.
    struct VESK_SQLITE_EXPORT query_kit
    {
      typedef sqlite::connection connection;
      typedef sqlite::select_statement select_statement;
      typedef sqlite::prepared_query prepared_query;
      typedef sqlite::query_result query_result;
      typedef sqlite::bind bind;
      typedef sqlite::binding binding;
      typedef sqlite::query_parameter query_parameter;
      typedef sqlite::param_slot param_slot;

      static bind
      unbound (const query_parameter& p, param_slot& s);

      [[noreturn]] static void
      truncated (select_statement& s);
    };

    // The rows of one execution of a prepared query (see
    // vesk::backend::query_result_base): it reads no more rows, its
    // statement is reset, when a transaction on its connection ends or its
    // query runs again. next () throws vesk::sqlite::database_exception
    // when a text or blob did not fit its buffer.
    class VESK_SQLITE_EXPORT query_result:
      public vesk::backend::query_result_base<query_kit>
    {
    public:
      ~query_result () override;

    private:
      friend class vesk::backend::prepared_query_base<query_kit>;

      query_result (sqlite::connection& c,
                    details::shared_ptr<prepared_query> q)
          : query_result_base (c, std::move (q))
      {
      }
    };

    class VESK_SQLITE_EXPORT prepared_query:
      public vesk::backend::prepared_query_base<query_kit>
    {
    public:
      // Prepares head followed by q's condition (see query_text) on c. name
      // is the key under which the query may be cached (not copied; null
      // for a query that is never cached). q is copied: value parameters
      // keep their values, reference parameters keep reading the caller's
      // variables. execute () binds the parameters' current values and
      // starts reading. Throws what SQLite's preparation throws.
      prepared_query (sqlite::connection& c,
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
    VESK_SQLITE_EXPORT details::shared_ptr<query_result>
    execute_query (sqlite::connection& c,
                   const std::string& head,
                   const vesk::query_base& q,
                   binding& result);
  }
}

#endif // VESK_SQLITE_RESULT_HPP
