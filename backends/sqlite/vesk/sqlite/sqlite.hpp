// Every public header of the vesk-sqlite backend.
//
//   #include <vesk/sqlite/sqlite.hpp>
//
//   vesk::sqlite::database db ("app.db");
//   vesk::transaction t (db.begin ());
#ifndef VESK_SQLITE_SQLITE_HPP
#define VESK_SQLITE_SQLITE_HPP

#include <vesk/sqlite/connection-factory.hpp>
#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/details/export.hpp>
#include <vesk/sqlite/error.hpp>
#include <vesk/sqlite/exceptions.hpp>
#include <vesk/sqlite/forward.hpp>
#include <vesk/sqlite/query.hpp>
#include <vesk/sqlite/result.hpp>
#include <vesk/sqlite/schema-version.hpp>
#include <vesk/sqlite/statement.hpp>
#include <vesk/sqlite/transaction.hpp>

#endif // VESK_SQLITE_SQLITE_HPP
