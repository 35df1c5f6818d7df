#include <vesk/sqlite/result.hpp>

#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/exceptions.hpp>

namespace vesk
{
  namespace sqlite
  {
    bind query_kit::
    unbound (const query_parameter&, param_slot&)
    {
      return bind {nullptr, bind::integer, nullptr, 0, nullptr, nullptr};
    }

    void query_kit::
    truncated (select_statement& s)
    {
      throw database_exception (SQLITE_TOOBIG,
                                "value larger than its result buffer",
                                s.text ());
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
    execute_query (sqlite::connection& c,
                   const std::string& head,
                   const vesk::query_base& q,
                   binding& result)
    {
      return vesk::backend::execute_once<prepared_query> (c, head, q, result);
    }
  }
}
