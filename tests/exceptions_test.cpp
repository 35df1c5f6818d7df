/*
 * Checks the exception classes as values that can be thrown, copied, cloned and reference counted,
 * and then the collection that gathers several failures into one exception. A table of rows drives
 * the checks shared by the concrete classes: each row can throw its exception or make it on the
 * heap, and both results are compared with the expected text. The collection is filled by insert
 * (), attempted () and delta (), and its text exists only after prepare (). Reference counts and
 * the probe class, which counts its live objects, show which copies are shared and when they are
 * freed.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <vesk/details/shared-ptr.hpp>
#include <vesk/exceptions.hpp>

namespace
{
  using vesk::details::shared_ptr;

  // The base classes exist to be caught; code has to throw one of the concrete classes.
  static_assert (std::is_abstract<vesk::exception>::value, "");
  static_assert (std::is_abstract<vesk::recoverable>::value, "");
  static_assert (std::is_abstract<vesk::database_exception>::value, "");
  static_assert (!std::is_abstract<vesk::deadlock>::value, "");
  static_assert (!std::is_abstract<vesk::multiple_exceptions>::value, "");

  // clone() returns the class's own pointer type.
  static_assert (
    std::is_same<decltype (std::declval<const vesk::deadlock&> ().clone ()),
                 vesk::deadlock*>::value, "");
  static_assert (
    std::is_same<decltype (std::declval<const vesk::unknown_schema&> ()
                             .clone ()),
                 vesk::unknown_schema*>::value, "");
  static_assert (
    std::is_same<decltype (std::declval<const vesk::multiple_exceptions&> ()
                             .clone ()),
                 vesk::multiple_exceptions*>::value, "");

  // Copy construction remains possible, and throwing and cloning rely on it; only assignment is
  // ruled out.
  static_assert (!std::is_copy_assignable<vesk::multiple_exceptions>::value,
                 "");

  // One row per concrete class: how to throw one, how to make one on the
  // heap, and what it must say.
  struct exception_row
  {
    // Labels the row in failure output. Several rows use the same class and differ in their
    // arguments, so the class alone would not identify them.
    const char* name;
    // Builds a new exception at each call and throws it by value.
    std::function<void ()> raise;
    // Returns a new object that the caller owns, with the count of 1 that a shared pointer adopts.
    std::function<vesk::exception* ()> make;
    // Taken from the class hierarchy at compile time, then compared with what a catch clause does
    // at run time.
    bool recoverable;
    std::string what;
  };

  // Both lambdas hold the arguments by value and build a new X at each call, so a row can be used
  // many times. A pointer argument is copied as a pointer, so the text behind it must outlive the
  // row.
  template <class X, class... A>
  exception_row
  row (const char* name, std::string what, A... a)
  {
    return exception_row {
      name,
      [a...] () { throw X (a...); },
      [a...] () -> vesk::exception* { return new X (a...); },
      std::is_base_of<vesk::recoverable, X>::value,
      std::move (what)};
  }

  // These two need static storage, because the prepared query exceptions keep the pointer they are
  // given and do not copy the text.
  const char find_all[] = "find_all";
  const char q[] = "q";

  // The rows hold callables, not exceptions: nothing of the tested classes is created until raise
  // or make is called.
  std::vector<exception_row>
  exception_rows ()
  {
    using namespace vesk;

    // The text expected in the last row is 2^64 - 1, which matches where std::size_t has 64 bits.
    const std::size_t max (std::numeric_limits<std::size_t>::max ());

    return {
      row<details::not_shared> ("not_shared", "object is not shared"),
      row<null_pointer> ("null_pointer", "NULL pointer"),
      row<already_in_transaction> (
        "already_in_transaction",
        "transaction already in progress in this thread"),
      row<not_in_transaction> (
        "not_in_transaction",
        "operation can only be performed in transaction"),
      row<transaction_already_finalized> (
        "transaction_already_finalized",
        "transaction already committed or rolled back"),
      row<already_in_session> ("already_in_session",
                               "session already in effect in this thread"),
      row<not_in_session> ("not_in_session",
                           "session not in effect in this thread"),
      row<session_required> (
        "session_required",
        "session required to load this object relationship"),
      row<connection_lost> ("connection_lost", "connection to database lost"),
      row<timeout> ("timeout", "database operation timeout"),
      row<deadlock> ("deadlock", "transaction aborted due to deadlock"),
      row<commit_unknown> ("commit_unknown",
                           "connection to database lost during commit; "
                           "the transaction may or may not have committed"),
      row<object_not_persistent> ("object_not_persistent",
                                  "object not persistent"),
      row<object_already_persistent> ("object_already_persistent",
                                      "object already persistent"),
      row<object_changed> ("object_changed", "object changed concurrently"),
      row<result_not_cached> ("result_not_cached",
                              "query result is not cached"),
      row<abstract_class> ("abstract_class",
                           "database operation on instance of abstract class"),
      row<no_type_info> ("no_type_info", "no type information"),
      row<section_not_loaded> ("section_not_loaded", "section is not loaded"),
      row<section_not_in_object> (
        "section_not_in_object",
        "section instance is not part of an object (section was copied?)"),
      row<prepared_already_cached> (
        "prepared_already_cached",
        "prepared query 'find_all' is already cached",
        static_cast<const char*> (find_all)),
      row<prepared_type_mismatch> (
        "prepared_type_mismatch",
        "type mismatch while looking up prepared query 'q'",
        static_cast<const char*> (q)),
      row<unknown_schema> ("unknown_schema", "unknown database schema 'lib'",
                           std::string ("lib")),
      row<unknown_schema> ("unknown_schema empty", "unknown database schema ''",
                           std::string ()),
      row<unknown_schema> ("unknown_schema unescaped",
                           "unknown database schema 'a'b\n'",
                           std::string ("a'b\n")),
      row<unknown_schema_version> ("unknown_schema_version 0",
                                   "unknown database schema version 0",
                                   std::size_t (0)),
      row<unknown_schema_version> ("unknown_schema_version 7",
                                   "unknown database schema version 7",
                                   std::size_t (7)),
      row<unknown_schema_version> (
        "unknown_schema_version max",
        "unknown database schema version 18446744073709551615", max),
    };
  }

  TEST (exceptions, messages_and_catch_relations)
  {
    // Each row is thrown four times, once per handler type, because the first handler that matches
    // ends the search.
    for (const exception_row& r: exception_rows ())
    {
      SCOPED_TRACE (r.name);

      try
      {
        r.raise ();
        ADD_FAILURE () << "nothing thrown";
      }
      catch (const std::exception& e)
      {
        EXPECT_EQ (std::string (e.what ()), r.what);
      }

      try
      {
        r.raise ();
      }
      catch (const vesk::exception& e)
      {
        EXPECT_EQ (std::string (e.what ()), r.what);
        // The thrown object starts with a count of 1, just like one made on the heap.
        EXPECT_EQ (e._ref_count (), 1u);
      }

      // A handler for a base class matches only if that base is public and unambiguous, so this
      // also checks that each class contains a single shared_base.
      try
      {
        r.raise ();
      }
      catch (const vesk::details::shared_base& e)
      {
        EXPECT_EQ (e._ref_count (), 1u);
      }

      // The recoverable handler has to stand before the one for its base: handlers are tried in
      // order, and the base would otherwise take every exception and leave the flag false.
      bool caught_as_recoverable (false);
      try
      {
        r.raise ();
      }
      catch (const vesk::recoverable&)
      {
        caught_as_recoverable = true;
      }
      catch (const vesk::exception&)
      {
      }
      EXPECT_EQ (caught_as_recoverable, r.recoverable);
    }
  }

  TEST (exceptions, clone_is_a_fresh_copy_of_the_most_derived_class)
  {
    for (const exception_row& r: exception_rows ())
    {
      SCOPED_TRACE (r.name);

      // The two extra references raise the source's count to 3, so a clone that copied the count
      // would be told apart from one that starts at 1.
      shared_ptr<vesk::exception> source (r.make ());
      source->_inc_ref ();
      source->_inc_ref ();
      ASSERT_EQ (source->_ref_count (), 3u);

      // The shared pointer adopts the count of 1 that clone() gives.
      shared_ptr<vesk::exception> copy (source->clone ());
      const vesk::exception& c (*copy);
      const vesk::exception& o (*source);
      // Applied to a reference, typeid gives the dynamic type. A class that inherited clone ()
      // from its base without overriding it would fail here.
      EXPECT_TRUE (typeid (c) == typeid (o));
      EXPECT_NE (copy.get (), source.get ());
      EXPECT_EQ (copy->_ref_count (), 1u);
      EXPECT_EQ (source->_ref_count (), 3u);
      EXPECT_EQ (std::string (copy->what ()), r.what);

      // The extra references are given back by hand, 3 down to 1, so that the shared pointer's
      // release is the last one and frees the object.
      source->_dec_ref ();
      source->_dec_ref ();
    }
  }

  TEST (exceptions, copies_start_unshared_and_assignment_keeps_the_count)
  {
    // With two added references the count is 3, which neither the copy nor the assignment below
    // may take over.
    vesk::unknown_schema a ("first");
    a._inc_ref ();
    a._inc_ref ();

    vesk::unknown_schema b (a);
    EXPECT_EQ (b._ref_count (), 1u);
    EXPECT_EQ (a._ref_count (), 3u);
    EXPECT_EQ (b.name (), "first");
    EXPECT_STREQ (b.what (), "unknown database schema 'first'");

    vesk::unknown_schema c ("second and longer");
    // The target has a count of 2 before the assignment and must keep it. The count says how many
    // refer to this object, so it is not part of the value being assigned.
    c._inc_ref ();
    c = a;
    EXPECT_EQ (c._ref_count (), 2u);
    EXPECT_EQ (a._ref_count (), 3u);
    EXPECT_EQ (c.name (), "first");
    EXPECT_STREQ (c.what (), "unknown database schema 'first'");

    // Self-assignment must leave both the name and the text built from it intact.
    vesk::unknown_schema& self (c);
    c = self;
    EXPECT_EQ (c.name (), "first");
    EXPECT_STREQ (c.what (), "unknown database schema 'first'");
    EXPECT_EQ (c._ref_count (), 2u);

    // The number and the text change together: after the assignment, the message that said 40 says
    // 3.
    vesk::unknown_schema_version v (3), w (40);
    w = v;
    EXPECT_EQ (w.version (), 3u);
    EXPECT_STREQ (w.what (), "unknown database schema version 3");

    // A class with no data of its own follows the same rule: the target's count stays 2 although
    // the source has 1.
    vesk::deadlock d1, d2;
    d2._inc_ref ();
    d2 = d1;
    EXPECT_EQ (d2._ref_count (), 2u);
  }

  TEST (exceptions, moving_copies)
  {
    vesk::unknown_schema a ("lib");
    vesk::unknown_schema b (std::move (a));
    // The source can still be used in full after the move: its name and text are unchanged.
    EXPECT_EQ (a.name (), "lib");
    EXPECT_STREQ (a.what (), "unknown database schema 'lib'");
    EXPECT_STREQ (b.what (), "unknown database schema 'lib'");

    // The collection behaves alike: the prepared text is carried to the new object, and the source
    // keeps its failure and its own text.
    vesk::multiple_exceptions m (typeid (vesk::deadlock));
    m.insert (0, vesk::deadlock ());
    m.prepare ();
    vesk::multiple_exceptions n (std::move (m));
    EXPECT_EQ (m.failed (), 1u);
    EXPECT_STREQ (m.what (), n.what ());
  }

  TEST (exceptions, names)
  {
    const char* name (find_all);

    vesk::prepared_already_cached c (name);
    // Comparing two const char pointers compares addresses, so this shows that the exception keeps
    // the caller's pointer, through copy, clone and assignment alike. Whoever throws one must pass
    // a name that outlives it.
    EXPECT_EQ (c.name (), name);
    EXPECT_EQ (vesk::prepared_already_cached (c).name (), name);
    EXPECT_EQ (shared_ptr<vesk::prepared_already_cached> (c.clone ())->name (),
               name);

    vesk::prepared_type_mismatch m (name);
    EXPECT_EQ (m.name (), name);

    vesk::prepared_already_cached d (q);
    d = c;
    EXPECT_EQ (d.name (), name);
    EXPECT_STREQ (d.what (), "prepared query 'find_all' is already cached");

    // The schema name is copied.
    std::string s ("lib");
    vesk::unknown_schema u (s);
    // The addresses differ, so the exception has its own buffer and the change to the first
    // character of s does not reach its name or its message.
    EXPECT_NE (u.name ().data (), s.data ());
    s[0] = 'X';
    EXPECT_EQ (u.name (), "lib");
    EXPECT_STREQ (u.what (), "unknown database schema 'lib'");
  }

  // A backend's error that says nothing of its code or statement.
  struct plain_database_error: vesk::database_exception
  {
    const char*
    what () const noexcept override {return "plain";}

    plain_database_error*
    clone () const override {return new plain_database_error (*this);}
  };

  TEST (exceptions, database_exception_has_no_code_or_statement_by_default)
  {
    plain_database_error e;
    // Called through the base, whose defaults are empty strings and not null pointers.
    const vesk::database_exception& b (e);
    EXPECT_STREQ (b.code (), "");
    EXPECT_STREQ (b.statement (), "");
  }

  // A backend's report beside a recoverable class: caught as the class
  // with the class's own text, cloned with the report, found by of ().
  template <typename B>
  void
  check_reported (const char* what)
  {
    SCOPED_TRACE (what);

    // The violation is left at its default, and the check for none below shows that it is reported
    // as such. The other fields get values that can be told from the defaults.
    vesk::error_report r;
    r.code = "40P01";
    r.message = "deadlock detected";
    r.statement = "UPDATE t SET n = 1";
    r.category = vesk::error_category::serialization;
    r.rollback_only = true;

    try
    {
      throw vesk::reported<B> (r);
    }
    catch (const vesk::recoverable& e)
    {
      // The handler names only the recoverable base, so the cast shows that the thrown object is
      // still a B.
      EXPECT_NE (dynamic_cast<const B*> (&e), nullptr);
      EXPECT_STREQ (e.what (), what);

      // Cloned through a reference to the base, the result must still be the full reported class;
      // a plain B would have lost the report.
      shared_ptr<vesk::exception> c (e.clone ());
      const vesk::exception& copy (*c);
      EXPECT_EQ (typeid (copy), typeid (vesk::reported<B>));
      EXPECT_EQ (c->_ref_count (), 1u);

      // The original and its clone go through the same checks, so a report dropped while cloning
      // fails on the second pass.
      const vesk::exception* both[] = {&e, c.get ()};
      for (const vesk::exception* x: both)
      {
        // Goes from the exception to the report it carries, or gives null when it has none, so the
        // result must be checked before use.
        const vesk::database_error* d (vesk::database_error::of (*x));
        ASSERT_NE (d, nullptr);
        EXPECT_STREQ (d->code (), "40P01");
        EXPECT_EQ (d->message (), "deadlock detected");
        EXPECT_STREQ (d->statement (), "UPDATE t SET n = 1");
        EXPECT_EQ (d->category (), vesk::error_category::serialization);
        EXPECT_EQ (d->violation (), vesk::constraint_kind::none);
        EXPECT_TRUE (d->rollback_only ());
      }
    }
  }

  TEST (exceptions, reported_is_its_class_with_the_systems_report)
  {
    check_reported<vesk::connection_lost> ("connection to database lost");
    check_reported<vesk::timeout> ("database operation timeout");
    check_reported<vesk::deadlock> ("transaction aborted due to deadlock");
    // The expected text is taken from the class itself, since a report must not change what () and
    // this message is long.
    check_reported<vesk::commit_unknown> (vesk::commit_unknown ().what ());

    // A lost commit is still a lost connection; a class without a report
    // has none.
    vesk::reported<vesk::commit_unknown> u ((vesk::error_report ()));
    EXPECT_NE (dynamic_cast<const vesk::connection_lost*> (&u), nullptr);
    EXPECT_EQ (vesk::database_error::of (vesk::deadlock ()), nullptr);
    EXPECT_EQ (vesk::database_error::of (std::exception ()), nullptr);

    // An empty report: no code, no message, nothing known.
    const vesk::database_error& d (u);
    EXPECT_STREQ (d.code (), "");
    EXPECT_EQ (d.category (), vesk::error_category::other);
    EXPECT_FALSE (d.rollback_only ());
  }

  // An exception of the tests' own that counts its live objects, to see
  // which heap copies a collection makes and frees.
  struct probe: vesk::exception
  {
    // Both constructors count up and the destructor counts down, so live is the number of probes
    // that exist at the moment, temporaries included.
    probe () {++live;}
    // Declaring the copy constructor suppresses the implicit move constructor, so moved probes
    // come through here and are counted too.
    probe (const probe& x): vesk::exception (x) {++live;}
    ~probe () noexcept override {--live;}

    const char*
    what () const noexcept override {return "probe";}

    probe*
    clone () const override {return new probe (*this);}

    static int live;
  };

  // Shared by all tests in the program, so those that compare absolute numbers first assert that
  // it is 0.
  int probe::live = 0;

  // Counted through the base's constructors but with a type of its own, which is what matters when
  // the collection compares types.
  struct probe_derived: probe
  {
    probe_derived*
    clone () const override {return new probe_derived (*this);}
  };

  // multiple_exceptions
  //
  struct message_row
  {
    const char* name;
    // A reference is enough, as type_info objects live until the program ends.
    const std::type_info& common;
    // Puts the failures and counters into an empty collection; the loop below does the preparing.
    std::function<void (vesk::multiple_exceptions&)> fill;
    std::string what;
  };

  TEST (multiple_exceptions, messages)
  {
    // The lambdas in the table refer to these locals, so they must outlive the loop that calls the
    // lambdas.
    const vesk::deadlock dl;
    const vesk::timeout to;
    const vesk::object_already_persistent oap;
    const vesk::object_not_persistent onp;

    const std::string head ("multiple exceptions, ");
    const std::string deadlock ("transaction aborted due to deadlock");

    const message_row rows[] = {
      {"empty", typeid (vesk::deadlock),
       [] (vesk::multiple_exceptions&) {},
       head + "0 elements attempted, 0 failed:"},
      {"one attempted, one failed", typeid (vesk::deadlock),
       [&] (vesk::multiple_exceptions& m)
       {
         // An attempt count of 1 gives the singular "element" in the heading; 0 and larger numbers
         // give the plural.
         m.insert (0, onp);
         m.attempted (1);
       },
       head + "1 element attempted, 1 failed:\n[0] object not persistent"},
      {"two failed", typeid (vesk::deadlock),
       [&] (vesk::multiple_exceptions& m)
       {
         // Inserted as 4 and then 2 but listed as 2 and then 4: the order follows the positions,
         // not the calls.
         m.insert (4, onp);
         m.insert (2, oap);
         m.attempted (9);
       },
       head + "9 elements attempted, 2 failed:\n"
       "[2] object already persistent\n[4] object not persistent"},
      {"fatal", typeid (vesk::deadlock),
       [&] (vesk::multiple_exceptions& m)
       {
         // A flag after the exception means fatal, whereas a flag before it means that the element
         // only may have failed.
         m.insert (0, onp, true);
         m.attempted (2);
       },
       head + "2 elements attempted, 1 failed, fatal:\n"
       "[0] object not persistent"},
      {"fatal without failures", typeid (vesk::deadlock),
       [&] (vesk::multiple_exceptions& m) { m.fatal (true); },
       head + "0 elements attempted, 0 failed, fatal:"},
      {"run in the middle", typeid (vesk::deadlock),
       [&] (vesk::multiple_exceptions& m)
       {
         // The attempt count may be set before the failures as well as after them.
         m.attempted (5);
         m.insert (1, oap);
         m.insert (2, true, dl);
         m.insert (3, true, dl);
         // Elements 2 to 4 may have failed and form one line, [2-4], while the certain failure at
         // 1 gets its own. The last argument marks the whole collection as fatal, not just this
         // element.
         m.insert (4, true, dl, true);
       },
       head + "5 elements attempted, 4 failed, fatal:\n"
       "[1] object already persistent\n[2-4] (some) " + deadlock},
      {"run at the start", typeid (vesk::deadlock),
       [&] (vesk::multiple_exceptions& m)
       {
         m.insert (0, true, dl);
         m.insert (1, true, dl);
         // A certain failure ends the run before it, so [0-1] is written out before the line for
         // 2.
         m.insert (2, onp);
         m.attempted (3);
       },
       head + "3 elements attempted, 3 failed:\n[0-1] (some) " + deadlock
       + "\n[2] object not persistent"},
      {"run at the end", typeid (vesk::deadlock),
       [&] (vesk::multiple_exceptions& m)
       {
         m.insert (0, onp);
         m.insert (1, true, dl);
         m.insert (2, true, dl);
         // No further element follows to close this run, so its line has to be written when the
         // list ends.
         m.insert (3, true, dl);
         m.attempted (4);
       },
       head + "4 elements attempted, 4 failed:\n[0] object not persistent\n"
       "[1-3] (some) " + deadlock},
      {"two runs", typeid (vesk::deadlock),
       [&] (vesk::multiple_exceptions& m)
       {
         m.insert (0, true, dl);
         m.insert (1, true, dl);
         // The certain failure splits the uncertain ones into two runs, which are not merged into
         // [0-4].
         m.insert (2, onp);
         m.insert (3, true, dl);
         m.insert (4, true, dl);
         m.attempted (5);
       },
       head + "5 elements attempted, 5 failed:\n[0-1] (some) " + deadlock
       + "\n[2] object not persistent\n[3-4] (some) " + deadlock},
      {"lone maybe before a certain failure", typeid (vesk::deadlock),
       [&] (vesk::multiple_exceptions& m)
       {
         // A run of one is printed like a certain failure, with a single position and without
         // "(some)".
         m.insert (6, true, dl);
         m.insert (7, onp);
         m.attempted (8);
       },
       head + "8 elements attempted, 2 failed:\n[6] " + deadlock
       + "\n[7] object not persistent"},
      {"lone maybe at the end", typeid (vesk::deadlock),
       [&] (vesk::multiple_exceptions& m)
       {
         m.insert (0, onp);
         // The same holds for a lone uncertain element that is still open when the list ends.
         m.insert (1, true, dl);
         m.attempted (2);
       },
       head + "2 elements attempted, 2 failed:\n[0] object not persistent\n"
       "[1] " + deadlock},
      // The end of a range comes from the length of the run, not from the
      // position of its last element.
      {"run with a gap", typeid (vesk::deadlock),
       [&] (vesk::multiple_exceptions& m)
       {
         m.insert (2, true, dl);
         m.insert (5, true, dl);
         m.attempted (6);
       },
       head + "6 elements attempted, 2 failed:\n[2-3] (some) " + deadlock},
      // A run whose elements do not share one exception shows the first.
      {"run of different exceptions", typeid (vesk::deadlock),
       [&] (vesk::multiple_exceptions& m)
       {
         m.insert (1, true, to);
         m.insert (2, true, dl);
         m.attempted (3);
       },
       head + "3 elements attempted, 2 failed:\n"
       "[1-2] (some) database operation timeout"},
      {"positions across batches", typeid (vesk::deadlock),
       [&] (vesk::multiple_exceptions& m)
       {
         m.insert (3, onp);
         // Shifts what comes after it: position 1 becomes 10 + 1 = 11 and 5 attempted become 10 +
         // 5 = 15. The failure at 3 was stored earlier and stays there.
         m.delta (10);
         m.insert (1, oap);
         m.attempted (5);
       },
       head + "15 elements attempted, 2 failed:\n[3] object not persistent\n"
       "[11] object already persistent"},
    };

    for (const message_row& r: rows)
    {
      SCOPED_TRACE (r.name);

      vesk::multiple_exceptions m (r.common);
      r.fill (m);
      // Filling the collection builds no text, so what () is empty until prepare () runs.
      EXPECT_STREQ (m.what (), "");
      m.prepare ();
      EXPECT_EQ (std::string (m.what ()), r.what);

      // Preparing again rebuilds the same text.
      m.prepare ();
      EXPECT_EQ (std::string (m.what ()), r.what);
    }
  }

  TEST (multiple_exceptions, thrown_as_one_exception)
  {
    vesk::multiple_exceptions m (typeid (vesk::deadlock));
    // The temporary is gone at the end of this statement, so the collection has to hold a copy of
    // its own.
    m.insert (0, vesk::deadlock ());
    m.attempted (1);
    // Must come before the throw: the thrown object is a copy of m, and its text is the one m has
    // at that moment.
    m.prepare ();

    try
    {
      throw m;
    }
    catch (const vesk::exception& e)
    {
      EXPECT_STREQ (e.what (), "multiple exceptions, 1 element attempted, "
                    "1 failed:\n[0] transaction aborted due to deadlock");
    }
  }

  TEST (multiple_exceptions, same_position_keeps_the_first_failure)
  {
    ASSERT_EQ (probe::live, 0);
    {
      vesk::multiple_exceptions m (typeid (vesk::deadlock));
      m.insert (2, vesk::object_changed ());
      EXPECT_FALSE (m.fatal ());

      // The dropped failure's own copy is freed at once.
      m.insert (2, true, probe (), true);
      EXPECT_EQ (probe::live, 0);
      EXPECT_EQ (m.failed (), 1u);
      // The later failure at position 2 is dropped, but its fatal flag still counts for the
      // collection. The uncertain flag and the exception remain those of the first insertion.
      EXPECT_TRUE (m.fatal ());
      EXPECT_FALSE (m[2]->maybe ());
      EXPECT_STREQ (m[2]->exception ().what (), "object changed concurrently");

      m.insert (3, probe ());
      // Position 3 was free, so the clone is kept. The temporary is already destroyed, which
      // leaves one live probe, freed together with the collection.
      EXPECT_EQ (probe::live, 1);
    }
    EXPECT_EQ (probe::live, 0);
  }

  TEST (multiple_exceptions, common_type_shares_one_copy)
  {
    const vesk::object_changed first, second;

    // When the inserted type is exactly the common type, the first insertion makes a copy and
    // later ones reuse it, so second is represented by the copy of first.
    vesk::multiple_exceptions shared (typeid (vesk::object_changed));
    shared.insert (0, first);
    shared.insert (1, second);
    EXPECT_EQ (&shared[0]->exception (), &shared[1]->exception ());
    EXPECT_NE (&shared[0]->exception (), &first);
    const vesk::exception& common (shared[0]->exception ());
    EXPECT_TRUE (typeid (common) == typeid (vesk::object_changed));

    // Here the common type is another class, so each insertion gets its own copy even though both
    // have the same type.
    vesk::multiple_exceptions separate (typeid (vesk::deadlock));
    separate.insert (0, first);
    separate.insert (1, second);
    EXPECT_NE (&separate[0]->exception (), &separate[1]->exception ());

    // A class derived from the common type gets copies of its own.
    vesk::multiple_exceptions derived (typeid (probe));
    derived.insert (0, probe_derived ());
    derived.insert (1, probe_derived ());
    // The first exact match comes after two derived ones; it starts the common copy, and the next
    // one shares it.
    derived.insert (2, probe ());
    derived.insert (3, probe ());
    EXPECT_NE (&derived[0]->exception (), &derived[1]->exception ());
    EXPECT_NE (&derived[1]->exception (), &derived[2]->exception ());
    EXPECT_EQ (&derived[2]->exception (), &derived[3]->exception ());
    const vesk::exception& own (derived[0]->exception ());
    EXPECT_TRUE (typeid (own) == typeid (probe_derived));

    // After prepare() the next failure of the common type is cloned anew.
    shared.prepare ();
    shared.insert (2, first);
    shared.insert (3, second);
    // Elements 0 and 1 keep the copy they were given, while 2 and 3 share the new one.
    EXPECT_NE (&shared[1]->exception (), &shared[2]->exception ());
    EXPECT_EQ (&shared[2]->exception (), &shared[3]->exception ());
  }

  TEST (multiple_exceptions, positions_counters_and_flags)
  {
    const vesk::object_changed e;

    vesk::multiple_exceptions m (typeid (vesk::deadlock));
    EXPECT_TRUE (m.empty ());
    // Looking up a position without a failure gives null, so callers must check the result before
    // using it.
    EXPECT_EQ (m[0], nullptr);
    EXPECT_EQ (m.attempted (), 0u);
    EXPECT_EQ (m.current (), 0u);
    EXPECT_FALSE (m.fatal ());

    // From here on, positions passed in are relative to 10: insertion at 3 is stored as 13. Lookup
    // is relative as well, so m[3] finds it, while m[13] looks for 23 and finds nothing.
    m.delta (10);
    m.insert (3, e);
    EXPECT_EQ (m.begin ()->position (), 13u);
    ASSERT_NE (m[3], nullptr);
    EXPECT_EQ (m[3]->position (), 13u);
    EXPECT_EQ (m[13], nullptr);

    m.attempted (7);
    // 10 from the delta plus the 7 just attempted.
    EXPECT_EQ (m.attempted (), 17u);

    // delta restarts the current position.
    m.current (4);
    EXPECT_EQ (m.current (), 4u);
    // Without a position the failure goes to the current one, here 10 + 4 = 14.
    m.insert (e);
    EXPECT_NE (m[4], nullptr);
    // Deltas add up, 10 + 10 = 20, so the next insertion at the restarted position 0 is stored as
    // 20.
    m.delta (10);
    EXPECT_EQ (m.current (), 0u);
    m.insert (e);
    EXPECT_NE (m[0], nullptr);
    EXPECT_NE (m.set ().find (*m[0]), m.set ().end ());

    std::vector<std::size_t> positions;
    for (const vesk::multiple_exceptions::value_type& v: m)
      positions.push_back (v.position ());
    EXPECT_EQ (positions, (std::vector<std::size_t> {13, 14, 20}));
    EXPECT_EQ (m.failed (), 3u);
    EXPECT_FALSE (m.empty ());

    // The fatal mark only goes one way: once set, passing false does not clear it.
    m.fatal (true);
    m.fatal (false);
    EXPECT_TRUE (m.fatal ());

    // prepare() returns to absolute positions.
    m.current (5);
    m.prepare ();
    EXPECT_EQ (m.current (), 0u);
    // With the shift gone, 3 means 3, where there is no failure, and the one stored as 13 is found
    // under 13. The attempt count stays at 17.
    EXPECT_EQ (m[3], nullptr);
    ASSERT_NE (m[13], nullptr);
    EXPECT_EQ (m[13]->position (), 13u);
    EXPECT_NE (m[20], nullptr);
    EXPECT_EQ (m.attempted (), 17u);
  }

  TEST (multiple_exceptions, copies_share_the_exception_copies)
  {
    const vesk::deadlock d;
    ASSERT_EQ (probe::live, 0);

    vesk::multiple_exceptions m (typeid (vesk::deadlock));
    m.insert (0, true, d);
    m.insert (1, true, d);
    m.insert (2, true, d);
    m.insert (3, probe ());
    m.attempted (4);
    // Raises the collection's own count to 2, so that the copies below can be seen to start at 1.
    m._inc_ref ();

    // These refer to copies owned by m, which outlives the inner scope, so they stay valid after c
    // and h are gone.
    const vesk::exception& common (m[0]->exception ());
    const vesk::exception& own (m[3]->exception ());
    // Three elements and the collection's own reference.
    EXPECT_EQ (common._ref_count (), 4u);
    // A failure of another type is held by its element alone, with no extra reference from the
    // collection.
    EXPECT_EQ (own._ref_count (), 1u);

    {
      vesk::multiple_exceptions c (m);
      EXPECT_EQ (c._ref_count (), 1u);
      // The copy adds its three elements and its own reference, 4 + 4 = 8. The exceptions
      // themselves are not cloned, so there is still just one live probe.
      EXPECT_EQ (common._ref_count (), 8u);
      EXPECT_EQ (own._ref_count (), 2u);
      EXPECT_EQ (&c[0]->exception (), &common);
      EXPECT_EQ (probe::live, 1);

      shared_ptr<vesk::multiple_exceptions> h (m.clone ());
      EXPECT_EQ (h->_ref_count (), 1u);
      // The clone adds another four, 8 + 4 = 12.
      EXPECT_EQ (common._ref_count (), 12u);
      EXPECT_EQ (&(*h)[3]->exception (), &own);

      // The copy keeps sharing the common copy until it prepares.
      c.insert (4, d);
      EXPECT_EQ (&c[4]->exception (), &common);
      EXPECT_EQ (common._ref_count (), 13u);
      // The new element belongs to c alone; m still has its four failures.
      EXPECT_EQ (m.failed (), 4u);

      c.prepare ();
      // Preparing c gives up the reference c held besides those of its elements, 13 - 1 = 12. It
      // leaves m alone, whose text is still empty.
      EXPECT_EQ (common._ref_count (), 12u);
      EXPECT_STREQ (m.what (), "");
    }

    // By now c held four references through its elements, and h held three plus its own: 12 - 8 =
    // 4.
    EXPECT_EQ (common._ref_count (), 4u);
    m.prepare ();
    // Only the three elements still hold the common copy. Preparing does not touch the
    // collection's own count.
    EXPECT_EQ (common._ref_count (), 3u);
    EXPECT_EQ (m._ref_count (), 2u);
    // Gives back the reference taken by hand at the start.
    m._dec_ref ();
  }
}
