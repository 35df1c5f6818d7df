// Every public header of the vesk library.
#ifndef VESK_VESK_HPP
#define VESK_VESK_HPP

#include <vesk/details/assert.hpp>
#include <vesk/details/buffer.hpp>
#include <vesk/details/export.hpp>
#include <vesk/details/function-wrapper.hpp>
#include <vesk/details/shared-ptr.hpp>
#include <vesk/details/thread.hpp>

#include <vesk/connection.hpp>
#include <vesk/connection-pool.hpp>
#include <vesk/database.hpp>
#include <vesk/exceptions.hpp>
#include <vesk/forward.hpp>
#include <vesk/prepared-query.hpp>
#include <vesk/query.hpp>
#include <vesk/result.hpp>
#include <vesk/savepoint.hpp>
#include <vesk/schema-catalog.hpp>
#include <vesk/section.hpp>
#include <vesk/session.hpp>
#include <vesk/statement.hpp>
#include <vesk/statistics.hpp>
#include <vesk/tracer.hpp>
#include <vesk/transact.hpp>
#include <vesk/transaction.hpp>
#include <vesk/vector-impl.hpp>

#endif // VESK_VESK_HPP
