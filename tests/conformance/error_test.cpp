// Bad input gives a clear error and changes nothing.
#include <filesystem>
#include <string>

#include <vesk/exceptions.hpp>

#include "conformance/fixture.hpp"

namespace vesk_conformance
{
  namespace
  {
    typedef conformance error_conformance;

    TEST_F (error_conformance, missing_file_without_create_names_the_path)
    {
      std::string missing (dir.file ("missing.db"));
      try
      {
        b.open (missing, false);
        FAIL () << "opened a missing file";
      }
      catch (const vesk::database_exception& e)
      {
        EXPECT_NE (std::string (e.what ()).find (missing), std::string::npos)
          << e.what ();
      }
      EXPECT_FALSE (std::filesystem::exists (missing));
    }

    TEST_F (error_conformance, malformed_text_fails_and_changes_nothing)
    {
      std::unique_ptr<vesk::database> db (open_with_tables ());

      vesk::transaction t (db->begin ());
      ASSERT_TRUE (b.insert (make_person (1), col_person));
      EXPECT_THROW (db->execute ("DELETE FROM person WHERE"),
                    vesk::database_exception);
      EXPECT_THROW (db->execute ("UPDATE person SET age = 1; SELEC 2"),
                    vesk::database_exception);
      t.commit ();

      // The statement before the malformed one ran, as text runs statement
      // by statement; the malformed one did nothing.
      person p;
      ASSERT_TRUE (load (*db, 1, p));
      EXPECT_EQ (p.age, 1);
    }

    TEST_F (error_conformance, constraint_violation_undoes_only_its_statement)
    {
      std::unique_ptr<vesk::database> db (open_with_tables ());

      vesk::transaction t (db->begin ());
      ASSERT_TRUE (b.insert (make_person (1), col_person));
      EXPECT_THROW (b.insert (make_person (2, "Bad", "Age", -1), col_person),
                    vesk::database_exception);
      EXPECT_THROW (b.update (make_person (1, "Ada", "L", -3), col_age),
                    vesk::database_exception);
      t.commit ();

      person p;
      ASSERT_TRUE (load (*db, 1, p));
      EXPECT_EQ (p, make_person (1));
      EXPECT_FALSE (load (*db, 2, p));
    }

    TEST_F (error_conformance, quotes_and_semicolons_are_data)
    {
      std::unique_ptr<vesk::database> db (open_with_tables ());

      const std::string evil[] = {
        "Robert'); DROP TABLE person; --",
        "\"person\"; DELETE FROM \"person\"",
        "it''s",
        "semi;colon;;",
        std::string ("zero\0byte", 9)};

      vesk::transaction t (db->begin ());
      long long id (0);
      for (const std::string& s: evil)
        ASSERT_TRUE (b.insert (make_person (++id, s, s), col_person));

      const person_columns& c (b.columns ());
      for (const std::string& s: evil)
      {
        SCOPED_TRACE (s);
        std::vector<person> r (b.query (c.first == s));
        ASSERT_EQ (r.size (), 1u);
        EXPECT_EQ (r[0].last, s);
      }
      t.commit ();

      person p;
      id = 0;
      for (const std::string& s: evil)
      {
        ASSERT_TRUE (load (*db, ++id, p));
        EXPECT_EQ (p.first, s);
      }
    }
  }
}
