// The object-state classes on real transactions: the session cache in front
// of real loads, a section and a change-tracking vector told of real
// commits and rollbacks.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <vesk/section.hpp>
#include <vesk/session.hpp>
#include <vesk/statement.hpp>
#include <vesk/tracer.hpp>
#include <vesk/vector-impl.hpp>

#include "conformance/fixture.hpp"

namespace vesk_conformance
{
  namespace
  {
    // Counts the SELECT statements that reach the database.
    struct select_counter: vesk::tracer
    {
      void
      execute (vesk::connection&, const char* text) override
      {
        if (std::string (text).find ("SELECT") == 0)
          ++selects;
      }

      std::size_t selects = 0;
    };

    // The session's map for persons, as generated code keeps one.
    struct person_map: vesk::session::object_map_base
    {
      std::map<long long, std::shared_ptr<person>> objects;
    };

    // Persons kept in a change-tracking vector.
    struct person_vector: vesk::vector_base
    {
      std::vector<person> v;
    };

    class object_state_conformance: public conformance
    {
    protected:
      void
      SetUp () override
      {
        conformance::SetUp ();
        if (not_set_up ())
          return;
        db = open_with_tables ();
        vesk::transaction t (db->begin ());
        ASSERT_TRUE (b.insert (make_person (1, "Ada"), col_person));
        ASSERT_TRUE (b.insert (make_person (2, "Grace", "Hopper"),
                               col_person));
        t.commit ();
      }

      // Loads person id in the current transaction, through the current
      // session's cache when there is a session.
      std::shared_ptr<person>
      load_cached (long long id)
      {
        person_map* m (nullptr);
        if (vesk::session::has_current ())
        {
          vesk::session::type_map& tm (
            vesk::session::current ().map ()[db.get ()]);
          vesk::details::shared_ptr<vesk::session::object_map_base>& p (
            tm[&typeid (person)]);
          if (!p)
            p.reset (new person_map);
          m = static_cast<person_map*> (p.get ());

          auto i (m->objects.find (id));
          if (i != m->objects.end ())
            return i->second;
        }

        person_view v;
        std::string text;
        if (!b.select (id, col_person, v, text))
          return nullptr;

        std::shared_ptr<person> r (new person (v.p));
        if (m != nullptr)
          m->objects[id] = r;
        return r;
      }

      // Writes the tracked changes of pv (all of it once it changed as a
      // whole) in the current transaction and arms pv on it.
      void
      write (person_vector& pv)
      {
        vesk::vector_impl& impl (pv._impl ());
        for (std::size_t i (0); i != pv.v.size (); ++i)
        {
          bool whole (!impl.tracking ());
          if (whole || impl.state (i) == vesk::vector_impl::element_updated)
          {
            if (b.update (pv.v[i], col_person) == 0)
            {
              EXPECT_TRUE (whole) << "updated element " << i << " missing";
              EXPECT_TRUE (b.insert (pv.v[i], col_person));
            }
          }
          else if (impl.state (i) == vesk::vector_impl::element_inserted)
          {
            EXPECT_TRUE (b.insert (pv.v[i], col_person));
          }
        }
        pv._arm (vesk::transaction::current ());
      }

      std::unique_ptr<vesk::database> db;
    };

    TEST_F (object_state_conformance, session_serves_loaded_objects)
    {
      select_counter sc;
      db->tracer (sc);

      {
        vesk::session s;
        vesk::transaction t (db->begin ());
        std::shared_ptr<person> a (load_cached (1));
        std::shared_ptr<person> again (load_cached (1));
        ASSERT_TRUE (a);
        EXPECT_EQ (a, again);
        EXPECT_EQ (a->first, "Ada");
        EXPECT_EQ (sc.selects, 1u);
        t.commit ();
      }

      // Without the session every load goes to the database.
      vesk::transaction t (db->begin ());
      std::shared_ptr<person> a (load_cached (1));
      std::shared_ptr<person> again (load_cached (1));
      t.commit ();
      db->tracer (nullptr);

      EXPECT_NE (a, again);
      EXPECT_EQ (*a, *again);
      EXPECT_EQ (sc.selects, 3u);
    }

    TEST_F (object_state_conformance, section_is_written_again_after_rollback)
    {
      vesk::section details;
      details.load ();
      person p (make_person (1, "Ada", "King"));
      details.change ();

      {
        vesk::transaction t (db->begin ());
        ASSERT_EQ (b.update (p, col_last), 1u);
        details.reset (true, false, &t);
        EXPECT_FALSE (details.changed ());
        t.rollback ();
      }

      // The database kept the old value, and the section knows it must be
      // written again.
      EXPECT_TRUE (details.changed ());
      person stored;
      ASSERT_TRUE (load (*db, 1, stored));
      EXPECT_EQ (stored.last, "Lovelace");

      {
        vesk::transaction t (db->begin ());
        ASSERT_EQ (b.update (p, col_last), 1u);
        details.reset (true, false, &t);
        t.commit ();
      }
      EXPECT_FALSE (details.changed ());
      ASSERT_TRUE (load (*db, 1, stored));
      EXPECT_EQ (stored.last, "King");
    }

    TEST_F (object_state_conformance, vector_rollback_drops_element_states)
    {
      person_vector pv;
      {
        vesk::transaction t (db->begin ());
        pv.v = {*load_cached (1), *load_cached (2)};
        t.commit ();
      }
      pv._impl ().start (pv.v.size ());

      pv.v[0].last = "King";
      pv._impl ().modify (0, 1);
      pv.v.push_back (make_person (3, "Alan", "Turing"));
      pv._impl ().push_back (1);

      {
        vesk::transaction t (db->begin ());
        write (pv);
        t.rollback ();
      }

      // Nothing was stored, and the vector no longer knows what is: it
      // must be written as a whole.
      EXPECT_EQ (pv._impl ().state (), vesk::vector_impl::container_changed);
      person stored;
      EXPECT_FALSE (load (*db, 3, stored));
      ASSERT_TRUE (load (*db, 1, stored));
      EXPECT_EQ (stored.last, "Lovelace");

      {
        vesk::transaction t (db->begin ());
        write (pv);
        t.commit ();
      }
      pv._impl ().start (pv.v.size ());
      EXPECT_TRUE (pv._tracking ());

      for (const person& p: pv.v)
      {
        ASSERT_TRUE (load (*db, p.id, stored));
        EXPECT_EQ (stored, p);
      }

      // A commit keeps the element states tracked under it.
      pv.v[1].age = 86;
      pv._impl ().modify (1, 1);
      {
        vesk::transaction t (db->begin ());
        write (pv);
        t.commit ();
      }
      EXPECT_TRUE (pv._tracking ());
      EXPECT_EQ (pv._impl ().state (1), vesk::vector_impl::element_updated);
      ASSERT_TRUE (load (*db, 2, stored));
      EXPECT_EQ (stored.age, 86);
    }
  }
}
