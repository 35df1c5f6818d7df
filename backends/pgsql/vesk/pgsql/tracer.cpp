/*
 * Empty default bodies for tracer's virtuals; under the Itanium ABI, ~tracer anchors the vtable
 * here.
 */
#include <vesk/pgsql/tracer.hpp>

namespace vesk
{
  namespace pgsql
  {
    tracer::
    ~tracer ()
    {
    }

    void tracer::
    notice (pgsql::connection&, const pgsql::notice&)
    {
    }
  }
}
