// The bulk insert when its fill function or the tracer throws halfway: the
// exception passes out, the rows before the failing one are in, nothing of
// it or after it was sent, and the transaction and the connection go on.
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <vesk/exceptions.hpp>
#include <vesk/tracer.hpp>

#include "conformance/fixture.hpp"

namespace vesk_conformance
{
  namespace
  {
    // Throws std::runtime_error from the execution of the insert number
    // at (counted from 0), once.
    struct throwing_tracer: vesk::tracer
    {
      explicit throwing_tracer (std::size_t at): at_ (at) {}

      void
      execute (vesk::connection&, const char* text) override
      {
        if (std::strncmp (text, "INSERT", 6) == 0 && inserts_++ == at_)
          throw std::runtime_error ("tracer failed");
      }

    private:
      std::size_t at_;
      std::size_t inserts_ = 0;
    };

    typedef conformance bulk_conformance;

    TEST_F (bulk_conformance, a_throwing_fill_or_tracer_leaves_nothing_half_sent)
    {
      std::unique_ptr<vesk::database> db (open_with_tables ());

      // Enough persons for several of a backend's batches, if it has any.
      const std::size_t n (3000);
      const std::size_t none (static_cast<std::size_t> (-1));

      struct row
      {
        const char* name;
        std::size_t fill_throws_at;
        std::size_t tracer_throws_at;
      } rows[] = {{"fill, first element", 0, none},
                  {"fill, halfway", 1500, none},
                  {"tracer, halfway", none, 1500},
                  {"tracer, last element", none, n - 1}};

      long long base (0);
      for (const row& r: rows)
      {
        SCOPED_TRACE (r.name);
        const std::size_t at (r.fill_throws_at != none ? r.fill_throws_at
                                                       : r.tracer_throws_at);

        std::vector<person> ps;
        for (std::size_t i (0); i != n; ++i)
          ps.push_back (make_person (base + static_cast<long long> (i)));

        throwing_tracer tr (r.tracer_throws_at);
        {
          vesk::transaction t (db->begin ());
          t.tracer (tr);
          EXPECT_THROW (b.persist_all (ps,
                                       [&r] (std::size_t i)
                                       {
                                         if (i == r.fill_throws_at)
                                           throw std::runtime_error (
                                             "fill failed");
                                       }),
                        std::runtime_error);

          // The same transaction runs its next statement and commits.
          EXPECT_TRUE (b.insert (make_person (base + 100000), col_person));
          t.commit ();
        }

        vesk::transaction t (db->begin ());
        std::vector<person> all (b.query (vesk::query_base ()));
        t.commit ();

        std::size_t before (0), after (0);
        bool extra (false);
        for (const person& p: all)
        {
          if (p.id == base + 100000)
            extra = true;
          else if (p.id >= base + static_cast<long long> (at) &&
                   p.id < base + static_cast<long long> (n))
            ++after;
          else if (p.id >= base && p.id < base + static_cast<long long> (at))
            ++before;
        }
        EXPECT_EQ (before, at);
        EXPECT_EQ (after, 0u);
        EXPECT_TRUE (extra);

        base += 1000000;
      }
    }
  }
}
