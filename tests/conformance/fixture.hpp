// The conformance suite's fixture: a new database of the backend's for each
// test, removed after it.
#ifndef VESK_CONFORMANCE_FIXTURE_HPP
#define VESK_CONFORMANCE_FIXTURE_HPP

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <vesk/database.hpp>
#include <vesk/transaction.hpp>

#include "conformance/backend.hpp"

namespace vesk_conformance
{
  class conformance: public ::testing::Test
  {
  protected:
    conformance (): b (current_backend ()) {}

    ~conformance () override
    {
      if (!name.empty ())
        b.drop_database (name);
    }

    // Makes the test's database, unless the backend cannot run tests here
    // (a server-based system without a server): the test is then skipped
    // with the backend's reason, or fails where a skip is not acceptable
    // (CI). A derived fixture's SetUp calls this first and returns when
    // the test is skipped or failed.
    void
    SetUp () override
    {
      std::string why (b.unavailable ());
      if (!why.empty ())
      {
        if (b.unavailable_is_failure ())
          FAIL () << why;
        GTEST_SKIP () << why;
      }
      name = b.create_database ();
    }

    bool
    not_set_up () const {return IsSkipped () || HasFatalFailure ();}

    // Opens the test's database and creates the suite's tables.
    std::unique_ptr<vesk::database>
    open_with_tables (std::size_t pool = 0)
    {
      std::unique_ptr<vesk::database> db (b.open (name, pool));
      vesk::transaction t (db->begin ());
      b.create_tables (*db);
      t.commit ();
      return db;
    }

    // Ends t, in which a statement failed: commits it when the backend
    // keeps a transaction going after a failed statement, otherwise rolls
    // it back. Returns whether it committed.
    bool
    end_after_failure (vesk::transaction& t)
    {
      if (b.failed_statement_keeps_transaction ())
      {
        t.commit ();
        return true;
      }
      t.rollback ();
      return false;
    }

    static person
    make_person (long long id, const std::string& first = "Ada",
                 const std::string& last = "Lovelace", long long age = 36,
                 double score = 9.5, long long team = 0)
    {
      person p;
      p.id = id;
      p.first = first;
      p.last = last;
      p.age = age;
      p.score = score;
      p.team = team;
      return p;
    }

    // Loads every column of person id in a transaction of its own; false
    // when there is no such row.
    bool
    load (vesk::database& db, long long id, person& p)
    {
      vesk::transaction t (db.begin ());
      person_view v;
      std::string text;
      bool r (b.select (id, col_person, v, text));
      t.commit ();
      if (r)
        p = v.p;
      return r;
    }

    backend& b;
    std::string name; // of the test's database
  };
}

#endif // VESK_CONFORMANCE_FIXTURE_HPP
