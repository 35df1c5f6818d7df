#include <vesk/pgsql/result.hpp>

#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/exceptions.hpp>

namespace vesk
{
  namespace pgsql
  {
    // The statement is prepared with the parameters' declared types.
    bind query_kit::
    unbound (const query_parameter& p, param_slot& s)
    {
      return bind {&s, parameter_type (*p.column), &s.size, 0, &s.null,
                   nullptr};
    }

    void query_kit::
    truncated (select_statement&)
    {
      throw database_exception ("", "value larger than its result buffer");
    }

    query_result::
    ~query_result ()
    {
    }

    prepared_query::
    ~prepared_query ()
    {
    }

    details::shared_ptr<query_result>
    execute_query (pgsql::connection& c,
                   const std::string& head,
                   const vesk::query_base& q,
                   binding& result,
                   bool streaming)
    {
      return vesk::backend::execute_once<prepared_query> (c, head, q, result,
                                                          streaming);
    }
  }
}
