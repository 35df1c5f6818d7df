#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>
#include <typeinfo>

#include <vesk/details/shared-ptr.hpp>
// Also declares the exceptions that its operations throw.
#include <vesk/session.hpp>

#include "support/test-backend.hpp"

namespace
{
  using vesk::session;
  using vesk::details::shared_ptr;

  static_assert (!std::is_copy_constructible<session>::value, "");
  static_assert (!std::is_copy_assignable<session>::value, "");

  // An object map that reports its deletion.
  struct object_map: session::object_map_base
  {
    explicit object_map (bool& deleted): deleted_ (deleted) {}
    ~object_map () override {deleted_ = true;}

    bool& deleted_;
  };

  // Every test leaves its thread without a current session, even when it
  // fails half-way.
  struct session_test: testing::Test
  {
    void
    SetUp () override
    {
      ASSERT_FALSE (session::has_current ());
    }

    void
    TearDown () override
    {
      session::reset_current ();
    }
  };

  TEST_F (session_test, lifetime_of_the_current_session)
  {
    EXPECT_EQ (session::current_pointer (), nullptr);
    EXPECT_FALSE (session::_has_cache ());

    {
      session s;
      EXPECT_TRUE (session::has_current ());
      EXPECT_TRUE (session::_has_cache ());
      EXPECT_EQ (&session::current (), &s);
      EXPECT_EQ (session::current_pointer (), &s);
      EXPECT_TRUE (s.map ().empty ());
    }

    EXPECT_FALSE (session::has_current ());
    EXPECT_FALSE (session::_has_cache ());
    EXPECT_EQ (session::current_pointer (), nullptr);

    try
    {
      session::current ();
      ADD_FAILURE () << "nothing thrown";
    }
    catch (const vesk::not_in_session& e)
    {
      EXPECT_STREQ (e.what (), "session not in effect in this thread");
    }
  }

  TEST_F (session_test, only_construction_checks_for_a_current_session)
  {
    session first;

    try
    {
      session second;
      ADD_FAILURE () << "nothing thrown";
    }
    catch (const vesk::already_in_session& e)
    {
      EXPECT_STREQ (e.what (), "session already in effect in this thread");
    }
    EXPECT_EQ (&session::current (), &first);

    {
      // Neither reads nor changes the current session, and its
      // destruction leaves it alone.
      session other (false);
      EXPECT_EQ (&session::current (), &first);
    }
    EXPECT_EQ (&session::current (), &first);

    // The setters replace without a check.
    session other (false);
    session::current (other);
    EXPECT_EQ (&session::current (), &other);
    session::current_pointer (&first);
    EXPECT_EQ (&session::current (), &first);

    session::current_pointer (nullptr);
    EXPECT_FALSE (session::has_current ());
    session::current (other);
    session::reset_current ();
    EXPECT_EQ (session::current_pointer (), nullptr);

    // Neither is current now: destroying them changes nothing.
  }

  TEST_F (session_test, destroying_a_replaced_session_keeps_the_new_one)
  {
    session other (false);
    {
      session s;
      session::current (other);
    }
    EXPECT_EQ (session::current_pointer (), &other);
  }

  TEST_F (session_test, object_maps_outlive_their_session)
  {
    vesk_test::test_database db1, db2;
    bool kept_deleted (false), dropped_deleted (false);
    shared_ptr<session::object_map_base> kept;

    {
      session s;
      session::database_map& m (s.map ());
      m[&db1][&typeid (int)].reset (new object_map (kept_deleted));
      m[&db2][&typeid (long)].reset (new object_map (dropped_deleted));

      kept = m[&db1][&typeid (int)];
      EXPECT_EQ (kept->_ref_count (), 2u);

      const session& cs (s);
      EXPECT_EQ (cs.map ().size (), 2u);
      EXPECT_EQ (cs.map ().at (&db1).count (&typeid (int)), 1u);
      EXPECT_EQ (cs.map ().at (&db1).count (&typeid (long)), 0u);
    }

    EXPECT_TRUE (dropped_deleted);
    EXPECT_FALSE (kept_deleted);
    EXPECT_EQ (kept->_ref_count (), 1u);

    kept.reset ();
    EXPECT_TRUE (kept_deleted);
  }

  TEST_F (session_test, an_object_map_released_in_another_thread)
  {
    bool deleted (false);
    std::mutex mx;
    std::condition_variable cv;
    bool session_gone (false);

    std::thread t;
    {
      session s;
      shared_ptr<session::object_map_base>& p (s.map ()[nullptr][&typeid (int)]);
      p.reset (new object_map (deleted));

      t = std::thread ([&mx, &cv, &session_gone, h = p] () mutable
      {
        std::unique_lock<std::mutex> l (mx);
        cv.wait (l, [&session_gone] { return session_gone; });
        h.reset ();
      });
    }

    {
      std::lock_guard<std::mutex> l (mx);
      session_gone = true;
    }
    cv.notify_one ();
    t.join ();
    EXPECT_TRUE (deleted);
  }

  TEST_F (session_test, each_thread_has_its_own_current_session)
  {
    std::mutex mx;
    std::condition_variable cv;
    int ready (0);
    bool release (false);
    session* seen[2] = {nullptr, nullptr};
    session* own[2] = {nullptr, nullptr};

    session main_session;

    auto body = [&] (int i)
    {
      EXPECT_FALSE (session::has_current ());

      session s;
      own[i] = &s;

      std::unique_lock<std::mutex> l (mx);
      ++ready;
      cv.notify_all ();

      // Both sessions are current at once, each in its thread.
      cv.wait (l, [&] { return release; });
      seen[i] = session::current_pointer ();
      l.unlock ();

      session::reset_current ();
      EXPECT_FALSE (session::has_current ());
    };

    std::thread a (body, 0), b (body, 1);
    {
      std::unique_lock<std::mutex> l (mx);
      cv.wait (l, [&] { return ready == 2; });
      EXPECT_EQ (session::current_pointer (), &main_session);
      release = true;
    }
    cv.notify_all ();
    a.join ();
    b.join ();

    EXPECT_EQ (seen[0], own[0]);
    EXPECT_EQ (seen[1], own[1]);
    EXPECT_NE (own[0], own[1]);
    EXPECT_EQ (session::current_pointer (), &main_session);
  }

  TEST (session_object_map_base, copies_start_unshared)
  {
    bool deleted (false);
    object_map a (deleted);
    a._inc_ref ();

    object_map b (a);
    EXPECT_EQ (b._ref_count (), 1u);

    b._inc_ref ();
    static_cast<session::object_map_base&> (b) = a;
    EXPECT_EQ (b._ref_count (), 2u);
    EXPECT_EQ (a._ref_count (), 2u);
  }

  TEST (session_type_map, orders_by_type_identity)
  {
    vesk::details::type_info_comparator less;
    EXPECT_FALSE (less (&typeid (int), &typeid (int)));
    EXPECT_NE (less (&typeid (int), &typeid (long)),
               less (&typeid (long), &typeid (int)));

    session::type_map m;
    m[&typeid (int)];
    m[&typeid (long)];
    m[&typeid (int)];
    EXPECT_EQ (m.size (), 2u);
  }
}
