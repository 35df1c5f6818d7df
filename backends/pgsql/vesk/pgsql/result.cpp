/*
 * Gives the backend kit's query classes their PostgreSQL parts, placeholder parameters for
 * preparing and the truncation error, and holds the classes' one instantiation for this backend.
 */
#include <vesk/pgsql/result.hpp>

#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/exceptions.hpp>

namespace vesk
{
  namespace pgsql
  {
    // The statement is prepared with the parameters' declared types; a
    // list's with an empty array of its elements' type.
    bind
    unbound_parameter (const query_parameter& p, param_slot& s)
    {
      if (p.list != nullptr)
      {
        // The count of 0 replaces the list's own, so only its type reaches the prepare.
        bind b {};
        bind_parameter (query_parameter {p.param, p.column, p.list, 0}, b, s);
        return b;
      }

      // The bind points into s, so s must outlive it.
      return bind {&s, parameter_type (*p.column), &s.size, 0, &s.null,
                   nullptr};
    }

    void
    throw_truncated (select_statement& s)
    {
      diagnostics d;
      d.message = "value larger than its result buffer";
      d.statement = s.text ();
      d.category = vesk::error_category::data;
      throw database_exception (d);
    }

    details::shared_ptr<query_result>
    execute_query (pgsql::connection& c,
                   const std::string& head,
                   const vesk::query_base& q,
                   binding& result,
                   bool streaming)
    {
      return vesk::backend::execute_once<query_kit> (c, head, q, result,
                                                     streaming);
    }
  }

  namespace backend
  {
    // The header declares both templates extern, so code including it relies on these definitions
    // to link.
    template class query_result<pgsql::query_kit>;
    template class prepared_query<pgsql::query_kit>;
  }
}
