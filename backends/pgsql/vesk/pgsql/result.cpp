#include <vesk/pgsql/result.hpp>

#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/exceptions.hpp>

namespace vesk
{
  namespace pgsql
  {
    // The statement is prepared with the parameters' declared types.
    bind
    unbound_parameter (const query_parameter& p, param_slot& s)
    {
      return bind {&s, parameter_type (*p.column), &s.size, 0, &s.null,
                   nullptr};
    }

    void
    throw_truncated (select_statement&)
    {
      throw database_exception ("", "value larger than its result buffer");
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
    template class query_result<pgsql::query_kit>;
    template class prepared_query<pgsql::query_kit>;
  }
}
