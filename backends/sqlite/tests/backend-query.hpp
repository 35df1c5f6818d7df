// What the conformance suite needs from the SQLite backend's query header.
#ifndef VESK_CONFORMANCE_BACKEND_QUERY_HPP
#define VESK_CONFORMANCE_BACKEND_QUERY_HPP

#include <vesk/sqlite/query.hpp>

namespace vesk_conformance
{
  using vesk::sqlite::ref;
}

#endif // VESK_CONFORMANCE_BACKEND_QUERY_HPP
