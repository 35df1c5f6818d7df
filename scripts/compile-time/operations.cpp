// Every operation of the mapping layer on author and book. Compiled as it
// is, it instantiates them all; with VESK_COMPILE_TIME_EXTERN it only calls
// operations instantiated in instantiate.cpp.
#include <memory>
#include <vector>

#include <vesk/query.hpp>

#include "model.hpp"

namespace m = vesk::mapping;
using bookshelf::author;
using bookshelf::book;

void
every_operation (vesk::sqlite::database& db, const vesk::query_base& q)
{
  author a;
  book b;
  std::shared_ptr<book> p (std::make_shared<book> ());
  std::vector<std::shared_ptr<book>> bs;

  m::persist (db, a);
  m::persist (db, b);
  m::persist (db, p);
  m::persist (db, bs);
  m::load<author> (db, 1);
  m::load<book> (db, 1);
  m::find<author> (db, 1);
  m::find<book> (db, 1);
  m::reload (db, a);
  m::reload (db, b);
  m::update (db, a);
  m::update (db, b);
  m::erase (db, a);
  m::erase (db, b);
  m::erase<author> (db, 1);
  m::erase<book> (db, 1);
  m::query<author> (db, q);
  m::query<book> (db, q && m::q<&book::author, &author::name> == "x");
  m::count<author> (db, q);
  m::count<book> (db, q);
  m::erase_query<author> (db, q);
  m::erase_query<book> (db, q);
}
