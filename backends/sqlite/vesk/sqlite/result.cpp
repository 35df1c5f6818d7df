/*
 * Fits the kit's generic query classes to SQLite: supplies the bind record and the error they need
 * from a backend, and instantiates them here for this backend.
 */
#include <vesk/sqlite/result.hpp>

#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/exceptions.hpp>

namespace vesk
{
  namespace sqlite
  {
    bind
    unbound_parameter (const query_parameter&, param_slot&)
    {
      // The null buffer marks the entry as absent, so bind_param passes over it before looking at
      // the type.
      return bind {nullptr, bind::integer, nullptr, 0, nullptr, nullptr};
    }

    void
    throw_truncated (select_statement& s)
    {
      throw database_exception (SQLITE_TOOBIG,
                                "value larger than its result buffer",
                                s.text ());
    }

    details::shared_ptr<query_result>
    execute_query (sqlite::connection& c,
                   const std::string& head,
                   const vesk::query_base& q,
                   binding& result)
    {
      return vesk::backend::execute_once<query_kit> (c, head, q, result);
    }
  }

  namespace backend
  {
    template class query_result<sqlite::query_kit>;
    template class prepared_query<sqlite::query_kit>;
  }
}
