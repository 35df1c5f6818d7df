// vesk::mapping: the base of an m::hierarchy has an id of one member
// only this error
#include "prelude.hpp"

struct entry
{
  virtual ~entry () = default;
  long long book = 0;
  int line = 0;
};

struct note: entry
{
  std::string text;
};

constexpr auto
vesk_mapping (const entry*)
{
  return m::table<entry> ("entry", m::id (&entry::book, "book"),
                          m::id (&entry::line, "line"));
}

constexpr auto
vesk_mapping (const note*)
{
  return m::table<note> ("note", m::id (&entry::book, "book"),
                         m::column (&note::text, "text"));
}

constexpr auto
vesk_hierarchy (const entry*)
{
  return m::hierarchy<entry, note> ();
}

void
f (vesk::sqlite::database& db)
{
  note n;
  m::persist (db, n);
}
