/*
 * Runs one transaction from begin to commit on the test backend, checking when it is current and
 * finalized.
 */
#include <gtest/gtest.h>

#include <vesk/vesk.hpp>

#include "support/test-backend.hpp"

TEST (smoke, begin_commit_through_the_test_backend)
{
  vesk_test::test_database db;
  vesk::transaction t (db.begin ());
  EXPECT_TRUE (vesk::transaction::has_current ());
  EXPECT_EQ (db.execute ("SELECT 1"), 8u);
  t.commit ();
  EXPECT_FALSE (vesk::transaction::has_current ());
  EXPECT_TRUE (t.finalized ());
}
