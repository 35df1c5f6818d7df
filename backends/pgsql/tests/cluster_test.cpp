// vesk-pgsql on a replicated cluster (three Patroni nodes, see
// scripts/pgsql-cluster.sh) while its leader changes: a switchover, a
// failover, the loss of the leader's node and a hung leader, each under
// writers and readers whose outcomes are reconciled with what the cluster
// holds afterwards. Every test starts from three healthy nodes; the tests
// share the cluster, one at a time.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/cluster.hpp"

namespace
{
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  using vesk_test::clock;

  class cluster_test: public ::testing::Test
  {
  protected:
    void
    SetUp () override
    {
      std::string why;
      cluster_ = vesk_test::test_cluster (why);
      if (cluster_ == nullptr)
      {
        if (vesk_test::in_ci ())
          FAIL () << why;
        GTEST_SKIP () << why << " (the cluster tests need a cluster)";
      }
      report (cluster_->run ("heal"));
    }

    vesk_test::cluster&
    cluster () {return *cluster_;}

    // The script's account of an event, and the reconciliation, go to the
    // test's output and properties.
    static void
    report (const std::string& s)
    {
      std::printf ("%s%s", s.c_str (),
                   !s.empty () && s.back () != '\n' ? "\n" : "");
      std::fflush (stdout);
    }

    static void
    report (const vesk_test::reconciliation& r)
    {
      report ("reconciliation: " + r.summary ());
      ::testing::Test::RecordProperty ("acknowledged", int (r.acknowledged));
      ::testing::Test::RecordProperty ("lost", int (r.lost));
      ::testing::Test::RecordProperty ("unknown", int (r.unknown));
      ::testing::Test::RecordProperty ("settled_right", int (r.settled_right));
      ::testing::Test::RecordProperty ("writer_errors",
                                       int (r.writer_errors.total ()));
      ::testing::Test::RecordProperty ("reader_errors",
                                       int (r.reader_errors.total ()));
    }

    // What holds whatever the replication mode: nothing committed twice,
    // nothing committed that its writer saw fail before COMMIT or never
    // ran, both statements of a transaction or neither, and commits that
    // resumed after the event.
    static void
    expect_consistent (const vesk_test::reconciliation& r)
    {
      EXPECT_EQ (r.duplicated, 0u);
      EXPECT_EQ (r.phantom, 0u);
      EXPECT_EQ (r.unexplained, 0u);
      EXPECT_EQ (r.torn, 0u);
      // Every unknown commit whose id reached its writer settled, as the
      // cluster holds it.
      EXPECT_EQ (r.settled_wrong, 0u);
      EXPECT_EQ (r.unsettled, 0u);
    }

    // Waits (bounded) until the writers have committed n more times.
    static void
    wait_for_commits (const vesk_test::workload& w, unsigned long n,
                      seconds bound = seconds (30))
    {
      unsigned long target (w.commits () + n);
      clock::time_point end (clock::now () + bound);
      while (w.commits () < target && clock::now () < end)
        std::this_thread::sleep_for (milliseconds (20));
      ASSERT_GE (w.commits (), target)
        << "the writers did not commit " << n << " times within "
        << bound.count () << " s";
    }

    // Starts w, runs the script's event once the writers have committed
    // 200 times and stops w after 200 more; then heals the cluster (the
    // lost node back as a replica first: reconciliation reads what the
    // cluster keeps, not what the lost node held) and reports the
    // reconciliation.
    vesk_test::reconciliation
    through (vesk_test::workload& w, const char* event)
    {
      w.start ();
      wait_for_commits (w, 200);
      report (cluster ().run (event));
      wait_for_commits (w, 200);
      w.stop ();
      report (cluster ().run ("heal"));
      vesk_test::reconciliation r (w.reconcile ());
      report (r);
      return r;
    }

    std::unique_ptr<vesk_test::cluster> cluster_;
  };

  // Writers that retry for as long as the loss of a leader lasts: 13
  // attempts with a doubling pause from 2 ms wait about 8 s in all.
  vesk_test::workload_options
  patient_writers ()
  {
    vesk_test::workload_options o;
    o.attempts = 13;
    o.backoff = milliseconds (2);
    return o;
  }

  // Two writers on raw libpq run beside the four vesk ones, so that the
  // time each kind takes to commit again is measured in the same run. The
  // patient writers' pauses double without a cap (2, 4, ... 1024 ms), so
  // they come back up to a pause later than raw libpq; the test on the
  // default policy below compares transact's defaults.
  TEST_F (cluster_test, a_switchover_under_four_writers_and_four_readers_loses_and_repeats_nothing)
  {
    report (cluster ().run ("sync", "on"));
    vesk_test::workload_options o (patient_writers ());
    o.raw_writers = 2;
    vesk_test::workload w (cluster ().conninfo (), o);
    w.start ();
    wait_for_commits (w, 200);
    clock::time_point event (clock::now ());
    report (cluster ().run ("switchover"));
    wait_for_commits (w, 200);
    w.stop ();

    vesk_test::reconciliation r (w.reconcile ());
    report (r);
    char b[160];
    std::snprintf (b, sizeof (b),
                   "commits resumed after the switchover began: vesk %.3f s, "
                   "raw libpq %.3f s",
                   w.commits_resumed_after (event, false),
                   w.commits_resumed_after (event, true));
    report (b);
    expect_consistent (r);
    EXPECT_EQ (r.lost, 0u);
    // The old leader hands over all it committed: a reader never sees
    // fewer rows than before.
    EXPECT_EQ (r.read_decreases, 0u);
  }

  // The same with the default retry policy of vesk::transact, for writers
  // and readers alike: no error reaches them (transact settles an unknown
  // commit by itself, and runs the operation again when it did not
  // commit), and nothing is lost or applied twice. Two raw libpq writers
  // beside them measure, in the same run, how soon commits resume.
  TEST_F (cluster_test, a_switchover_under_the_default_policy_reaches_the_application_with_no_error)
  {
    report (cluster ().run ("sync", "on"));
    vesk_test::workload_options o;
    o.default_policy = true;
    o.raw_writers = 2;
    vesk_test::workload w (cluster ().conninfo (), o);
    w.start ();
    wait_for_commits (w, 200);
    clock::time_point event (clock::now ());
    report (cluster ().run ("switchover"));
    wait_for_commits (w, 200);
    w.stop ();
    vesk_test::reconciliation r (w.reconcile ());
    report (r);
    double vesk (w.commits_resumed_after (event, false));
    double raw (w.commits_resumed_after (event, true));
    char b[200];
    std::snprintf (b, sizeof (b),
                   "commits resumed after the switchover began: vesk %.3f s, "
                   "raw libpq %.3f s (vesk %+.0f ms)",
                   vesk, raw, (vesk - raw) * 1000);
    report (b);
    RecordProperty ("resumed_after_raw_ms", int ((vesk - raw) * 1000));
    expect_consistent (r);
    EXPECT_EQ (r.lost, 0u);
    EXPECT_EQ (r.read_decreases, 0u);
    EXPECT_EQ (r.writer_errors.total (), 0u) << r.writer_errors.summary ();
    EXPECT_EQ (r.reader_errors.total (), 0u) << r.reader_errors.summary ();
  }

  // The leader's node lost, with synchronous replication, under the
  // default policy: transact settles the unknown commits on the new leader
  // once it serves (a few seconds later), so that no acknowledged commit is
  // lost and nothing reaches the application but an unknown commit whose
  // id never left the killed node (nobody can settle that one).
  TEST_F (cluster_test, a_node_loss_under_the_default_policy_reaches_the_application_only_as_unknowable_commits)
  {
    report (cluster ().run ("sync", "on"));
    vesk_test::workload_options o;
    o.default_policy = true;
    vesk_test::workload w (cluster ().conninfo (), o);
    vesk_test::reconciliation r (through (w, "kill"));
    expect_consistent (r);
    EXPECT_EQ (r.lost, 0u);
    EXPECT_EQ (r.writer_errors.total (), r.unlearned)
      << r.writer_errors.summary ();
    EXPECT_EQ (r.reader_errors.total (),
               r.reader_errors.count ("commit_unknown"))
      << r.reader_errors.summary ();
  }

  // The leader goes, gracefully (its Patroni stopped) or with its node
  // (every process killed). With synchronous replication no acknowledged
  // commit may be lost; with asynchronous replication commits that had not
  // reached the replica that takes over are lost, and only counted.
  struct leader_loss
  {
    const char* event;   // a command of the script
    bool synchronous;
  };

  void
  PrintTo (const leader_loss& c, std::ostream* os)
  {
    *os << c.event << (c.synchronous ? ", synchronous" : ", asynchronous");
  }

  class cluster_leader_loss_test:
    public cluster_test,
    public ::testing::WithParamInterface<leader_loss>
  {
  };

  TEST_P (cluster_leader_loss_test, keeps_every_acknowledged_commit_when_synchronous)
  {
    const leader_loss& c (GetParam ());
    report (cluster ().run ("sync", c.synchronous ? "on" : "off"));
    vesk_test::workload w (cluster ().conninfo (), patient_writers ());
    vesk_test::reconciliation r (through (w, c.event));
    expect_consistent (r);
    if (c.synchronous)
    {
      EXPECT_EQ (r.lost, 0u);
    }
  }

  INSTANTIATE_TEST_SUITE_P (
    events, cluster_leader_loss_test,
    ::testing::Values (leader_loss {"failover", true},
                       leader_loss {"kill", true},
                       leader_loss {"failover", false},
                       leader_loss {"kill", false}),
    [] (const ::testing::TestParamInfo<leader_loss>& i)
    {
      return std::string (i.param.event == std::string ("kill") ? "node_loss"
                                                                  : "failover") +
             (i.param.synchronous ? "_synchronous" : "_asynchronous");
    });

  // Every process of the leader stopped: its clients' sockets stay open and
  // silent, so callers inside libpq wait until it resumes, whatever the new
  // leader does meanwhile. How long they block is reported.
  TEST_F (cluster_test, a_hung_leader_blocks_its_callers_until_it_resumes)
  {
    report (cluster ().run ("sync", "on"));
    vesk_test::workload w (cluster ().conninfo (), patient_writers ());
    w.start ();
    wait_for_commits (w, 200);

    clock::time_point hung (clock::now ());
    report (cluster ().run ("hang"));
    clock::time_point served (clock::now ());
    std::this_thread::sleep_for (seconds (2));
    clock::time_point resumed (clock::now ());
    report (cluster ().run ("resume"));
    wait_for_commits (w, 200);
    w.stop ();

    report (cluster ().run ("heal"));
    vesk_test::reconciliation r (w.reconcile ());
    report (r);

    // Writers whose longest call was still running when the new leader
    // was serving, and for how long after that they stayed in it.
    int blocked (0);
    double longest (0);
    for (const vesk_test::writer_log& l: w.writers ())
    {
      clock::time_point end (l.longest_call_start + l.longest_call);
      if (l.longest_call_start < served && end > served)
      {
        ++blocked;
        longest = std::max (longest, vesk_test::seconds (end - served));
      }
    }
    char b[256];
    std::snprintf (b, sizeof (b),
                   "hung leader: new leader serving %.2f s after the hang, "
                   "resumed after %.2f s; %d of %zu writers blocked past the "
                   "new leader, for up to %.2f s",
                   vesk_test::seconds (served - hung),
                   vesk_test::seconds (resumed - hung), blocked,
                   w.writers ().size (), longest);
    report (b);
    RecordProperty ("blocked_writers", blocked);

    expect_consistent (r);
    EXPECT_EQ (r.lost, 0u);
  }

  // The same hang under a time bound: the callers inside a call on the
  // stopped leader get vesk::timeout or vesk::connection_lost (a COMMIT's
  // vesk::commit_unknown) and run again, so that the writers commit on the
  // new leader while the old one is still stopped. How long the failed
  // attempts took is reported.
  TEST_F (cluster_test, a_time_bound_frees_the_callers_of_a_hung_leader)
  {
    report (cluster ().run ("sync", "on"));
    vesk_test::workload_options o (patient_writers ());
    o.timeout = milliseconds (500);
    vesk_test::workload w (cluster ().conninfo (), o);
    w.start ();
    wait_for_commits (w, 200);

    clock::time_point hung (clock::now ());
    report (cluster ().run ("hang"));
    clock::time_point served (clock::now ());
    wait_for_commits (w, 200);
    clock::time_point committed (clock::now ());
    report (cluster ().run ("resume"));
    w.stop ();

    report (cluster ().run ("heal"));
    vesk_test::reconciliation r (w.reconcile ());
    report (r);

    double longest (0);
    vesk_test::error_counts retried;
    for (const vesk_test::writer_log& l: w.writers ())
    {
      longest = std::max (longest,
                          vesk_test::seconds (l.longest_failed_attempt));
      retried.add (l.retried);
    }
    char b[256];
    std::snprintf (b, sizeof (b),
                   "hung leader under a 500 ms bound: new leader serving "
                   "%.2f s after the hang, 200 commits there %.2f s later, "
                   "before the old leader resumed; longest failed attempt "
                   "%.2f s; attempts run again after: %s",
                   vesk_test::seconds (served - hung),
                   vesk_test::seconds (committed - served), longest,
                   retried.summary ().c_str ());
    report (b);
    RecordProperty ("longest_failed_attempt_ms", int (longest * 1000));

    // What ended an attempt, or reached a writer, is the bound's or the
    // failover's, never another error.
    auto foreign = [] (const vesk_test::error_counts& e)
    {
      return e.total () - e.count ("timeout") - e.count ("connection_lost") -
             e.count ("commit_unknown");
    };
    EXPECT_EQ (foreign (retried), 0u) << retried.summary ();
    EXPECT_EQ (foreign (r.writer_errors), 0u) << r.writer_errors.summary ();

    expect_consistent (r);
    EXPECT_EQ (r.lost, 0u);
  }

  // Reads on a routing factory over the cluster's three hosts, with a
  // writer beside them, before and after a switchover: no read on the
  // leader before, reads spread over both standbys, and after the
  // switchover at most one read per connection that the read pool held on
  // the node that became the leader (each finds its role changed at the
  // end of that read), none on a primary after that, and no error.
  TEST_F (cluster_test, reads_spread_over_both_standbys_and_leave_the_new_leader_after_a_switchover)
  {
    namespace pg = vesk::pgsql;

    report (cluster ().run ("sync", "on"));
    vesk_test::test_schema schema (cluster ().conninfo ());
    {
      vesk_test::pgconn_ptr c (schema.raw ());
      vesk_test::raw_exec (c.get (), "CREATE TABLE w (n int8)");
    }

    pg::routing_options o;
    o.max_read_connections = 4;
    o.primary_fallback = false; // a read on a primary is then a fault
    o.recheck_interval = milliseconds (500);
    pg::database db (schema.conninfo (), pg::routing_factory::maker (o));
    ASSERT_EQ (static_cast<pg::routing_factory&> (db.factory ()).read_targets (),
               3u);

    // Reads by phase (0 before the switchover, 1 during, 2 after) and port,
    // on a standby or not; a read counts in the phase it began and ended in.
    struct tally
    {
      std::map<std::string, unsigned long> standby, primary;
    };
    std::atomic<int> phase (0);
    std::atomic<bool> stop (false);
    std::mutex m;
    tally t[3];
    vesk_test::error_counts errors;

    std::vector<std::thread> threads;
    for (int r (0); r != 4; ++r)
      threads.emplace_back ([&]
      {
        while (!stop)
        {
          int p (phase);
          try
          {
            std::pair<std::string, bool> where (vesk::transact (
              db,
              [] (vesk::transaction& tx)
              {
                pg::connection& c (static_cast<pg::connection&> (
                  tx.connection ()));
                return std::make_pair (
                  std::string (PQport (c.handle ())),
                  c.execute ("SELECT 1 WHERE pg_is_in_recovery ()") != 0);
              },
              pg::read_policy (db)));
            std::lock_guard<std::mutex> l (m);
            if (phase == p)
              ++(where.second ? t[p].standby : t[p].primary)[where.first];
          }
          catch (const std::exception& e)
          {
            std::lock_guard<std::mutex> l (m);
            errors.add (e);
          }
        }
      });
    threads.emplace_back ([&]
    {
      for (long long n (0); !stop; ++n)
      {
        try
        {
          vesk::transact (db, [&]
          {
            db.execute ("INSERT INTO w VALUES (" + std::to_string (n) + ")");
          });
        }
        catch (const std::exception& e)
        {
          std::lock_guard<std::mutex> l (m);
          errors.add (e);
        }
        std::this_thread::sleep_for (milliseconds (5));
      }
    });

    std::this_thread::sleep_for (seconds (3));
    phase = 1;
    report (cluster ().run ("switchover"));
    phase = 2;
    std::this_thread::sleep_for (seconds (4));
    stop = true;
    for (std::thread& th: threads)
      th.join ();

    auto line = [] (const char* what, const tally& x)
    {
      std::string s (what);
      for (const auto& i: x.standby)
        s += " " + i.first + ": " + std::to_string (i.second) + " on a standby";
      for (const auto& i: x.primary)
        s += " " + i.first + ": " + std::to_string (i.second) + " on a primary";
      return s;
    };
    report (line ("reads before the switchover:", t[0]));
    report (line ("reads during it:", t[1]));
    report (line ("reads after it:", t[2]));
    report ("errors: " + errors.summary ());

    EXPECT_TRUE (t[0].primary.empty ());
    ASSERT_EQ (t[0].standby.size (), 2u);
    unsigned long total (0);
    for (const auto& i: t[0].standby)
      total += i.second;
    for (const auto& i: t[0].standby)
      EXPECT_GE (i.second * 4, total) << i.first << " took too few reads";

    unsigned long after (0);
    for (const auto& i: t[2].primary)
      after += i.second;
    EXPECT_LE (after, o.max_read_connections);
    EXPECT_FALSE (t[2].standby.empty ());
    EXPECT_EQ (errors.total (), 0u);
  }
}
