// Every public header of the vesk-pgsql backend.
//
//   #include <vesk/pgsql/pgsql.hpp>
//
//   vesk::pgsql::database db ("host=/run/postgresql dbname=app");
//   vesk::transaction t (db.begin ());
#ifndef VESK_PGSQL_PGSQL_HPP
#define VESK_PGSQL_PGSQL_HPP

#include <vesk/pgsql/connection-factory.hpp>
#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/database.hpp>
#include <vesk/pgsql/details/export.hpp>
#include <vesk/pgsql/error.hpp>
#include <vesk/pgsql/exceptions.hpp>
#include <vesk/pgsql/forward.hpp>
#include <vesk/pgsql/query.hpp>
#include <vesk/pgsql/read-transaction.hpp>
#include <vesk/pgsql/result.hpp>
#include <vesk/pgsql/routing.hpp>
#include <vesk/pgsql/schema-version.hpp>
#include <vesk/pgsql/statement-queue.hpp>
#include <vesk/pgsql/statement.hpp>
#include <vesk/pgsql/tracer.hpp>
#include <vesk/pgsql/transaction.hpp>

#endif // VESK_PGSQL_PGSQL_HPP
