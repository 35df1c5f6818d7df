// The replicated cluster of the cluster tests and the reconciliation of
// what clients saw against what the cluster holds.
//
// The cluster is started by scripts/pgsql-cluster.sh (whose path the build
// gives as VESK_PGSQL_CLUSTER_SCRIPT) as a CTest fixture, which names its
// directory in VESK_PGSQL_CLUSTER; the connection strings come from the
// script's env command, since its ports are chosen when it starts.
//
//   vesk_test::workload w (c.conninfo (), options);
//   w.start (); c.run ("switchover"); w.stop ();
//   vesk_test::reconciliation r (w.reconcile ());
//   EXPECT_EQ (r.lost, 0u) << r.summary ();
#ifndef VESK_PGSQL_TESTS_SUPPORT_CLUSTER_HPP
#define VESK_PGSQL_TESTS_SUPPORT_CLUSTER_HPP

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>

#include <vesk/exceptions.hpp>
#include <vesk/pgsql/pgsql.hpp>
#include <vesk/transact.hpp>
#include <vesk/transaction.hpp>

#include "support/server.hpp"

namespace vesk_test
{
  typedef std::chrono::steady_clock clock;
  using std::chrono::milliseconds;

  inline double
  seconds (clock::duration d)
  {
    return std::chrono::duration<double> (d).count ();
  }

  // A running cluster, controlled through the script.
  class cluster
  {
  public:
    // Throws std::runtime_error, saying why, when dir holds no cluster.
    explicit cluster (const std::string& dir)
        : dir_ (dir)
    {
      std::istringstream is (run ("env"));
      for (std::string l; std::getline (is, l);)
      {
        std::string::size_type eq (l.find ('='));
        if (eq == std::string::npos || l.size () < eq + 3)
          continue;
        values_[l.substr (0, eq)] = l.substr (eq + 2, l.size () - eq - 3);
      }
      if (conninfo ().empty ())
        throw std::runtime_error ("no connection string from the cluster in " +
                                  dir);
    }

    // The multi-host string that finds the writable node.
    std::string
    conninfo () const {return value ("VESK_PGSQL_CLUSTER_CONNINFO");}

    // The string of node n (1 to 3).
    std::string
    node (int n) const
    {
      return value ("VESK_PGSQL_CLUSTER_NODE" + std::to_string (n));
    }

    // Runs a command of the script on the cluster and returns what it
    // printed; throws with that output when it fails. Every command of the
    // script has a bounded wait.
    std::string
    run (const std::string& command, const std::string& args = "") const
    {
      std::string c (std::string (VESK_PGSQL_CLUSTER_SCRIPT) + " " + command +
                     " " + dir_ + " " + args + " </dev/null 2>&1");
      FILE* f (popen (c.c_str (), "r"));
      if (f == nullptr)
        throw std::runtime_error ("popen failed");
      std::string out;
      char b[512];
      while (std::fgets (b, sizeof (b), f) != nullptr)
        out += b;
      int s (pclose (f));
      if (s == -1 || !WIFEXITED (s) || WEXITSTATUS (s) != 0)
        throw std::runtime_error ("pgsql-cluster.sh " + command + " failed:\n" +
                                  out);
      return out;
    }

  private:
    std::string
    value (const std::string& k) const
    {
      auto i (values_.find (k));
      return i != values_.end () ? i->second : "";
    }

    std::string dir_;
    std::map<std::string, std::string> values_;
  };

  // The test cluster, or null with the reason.
  inline std::unique_ptr<cluster>
  test_cluster (std::string& why)
  {
    std::string dir (env ("VESK_PGSQL_CLUSTER"));
    if (dir.empty ())
    {
      why = "VESK_PGSQL_CLUSTER is not set";
      return nullptr;
    }
    try
    {
      std::unique_ptr<cluster> c (new cluster (dir));
      raw_connect (c->conninfo ());
      return c;
    }
    catch (const std::exception& e)
    {
      why = std::string ("no test cluster in ") + dir + ": " + e.what ();
      return nullptr;
    }
  }

  // What reached the application, by class (and SQLSTATE for a
  // database_exception).
  class error_counts
  {
  public:
    void
    add (const std::exception& e)
    {
      ++counts_[class_of (e)];
      if (examples_.size () < 8)
      {
        // With the cause that the report carries, when there is one.
        const vesk::database_error* d (vesk::database_error::of (e));
        examples_.insert (std::string (e.what ()) +
                          (d != nullptr && !d->message ().empty ()
                             ? " (" + d->message () + ")"
                             : ""));
      }
    }

    // A failure that no exception carries (raw libpq's), by name.
    void
    add (const std::string& name)
    {
      ++counts_[name];
    }

    void
    add (const error_counts& o)
    {
      for (const auto& i: o.counts_)
        counts_[i.first] += i.second;
      for (const std::string& m: o.examples_)
        if (examples_.size () < 8)
          examples_.insert (m);
    }

    unsigned long
    count (const std::string& c) const
    {
      auto i (counts_.find (c));
      return i != counts_.end () ? i->second : 0;
    }

    unsigned long
    total () const
    {
      unsigned long n (0);
      for (const auto& i: counts_)
        n += i.second;
      return n;
    }

    std::string
    summary () const
    {
      std::string s;
      for (const auto& i: counts_)
        s += (s.empty () ? "" : ", ") + i.first + " " +
             std::to_string (i.second);
      return s.empty () ? "none" : s;
    }

    // A few of the messages, for the log.
    const std::set<std::string>&
    examples () const {return examples_;}

    static std::string
    class_of (const std::exception& e)
    {
      if (dynamic_cast<const vesk::commit_unknown*> (&e) != nullptr)
        return "commit_unknown";
      if (dynamic_cast<const vesk::connection_lost*> (&e) != nullptr)
        return "connection_lost";
      if (dynamic_cast<const vesk::timeout*> (&e) != nullptr)
        return "timeout";
      if (dynamic_cast<const vesk::deadlock*> (&e) != nullptr)
        return "deadlock";
      if (auto p = dynamic_cast<const vesk::pgsql::database_exception*> (&e))
        return "database_exception " +
               (p->sqlstate ().empty () ? std::string ("(libpq)")
                                        : p->sqlstate ());
      if (dynamic_cast<const vesk::exception*> (&e) != nullptr)
        return "vesk::exception";
      return "std::exception";
    }

  private:
    std::map<std::string, unsigned long> counts_;
    std::set<std::string> examples_;
  };

  // Lines with a few of the messages that reached the clients.
  inline std::string
  examples (const char* who, const error_counts& e)
  {
    std::string s;
    for (const std::string& m: e.examples ())
    {
      std::string l (m.substr (0, m.find ('\n')));
      s += std::string ("\n  ") + who + " saw: " + l;
    }
    return s;
  }

  // What one writer saw: each operation's final outcome and when each
  // acknowledged commit returned. Written by the writer's thread only.
  struct writer_log
  {
    enum outcome {committed, unknown, failed};

    std::vector<std::pair<long long, outcome>> operations;
    // What the cluster said of each unknown commit whose id reached the
    // writer, asked at once; how many ids did not (the connection was lost
    // before the server sent it: nobody can tell).
    std::vector<std::pair<long long, vesk::pgsql::commit_status>> settled;
    unsigned long unlearned = 0;
    // Unknown commits that vesk::transact settled by itself (on_settled),
    // as committed (it then returned) and as not committed (it ran the
    // operation again); the reconciliation checks both ways (lost,
    // duplicated).
    unsigned long transact_committed = 0;
    unsigned long transact_not_committed = 0;
    std::vector<clock::time_point> commits;
    unsigned long attempts = 0;       // runs of the transaction's function
    error_counts errors;
    clock::duration longest_call {};  // one transact call, from the start
    clock::time_point longest_call_start {};
    error_counts retried;             // what ended the attempts run again
    clock::duration longest_failed_attempt {}; // to its failure's report
  };

  struct reader_log
  {
    unsigned long reads = 0;
    unsigned long decreases = 0;      // a row count below an earlier one
    error_counts errors;
    clock::duration longest_call {};
  };

  // What the cluster holds against what the writers saw.
  struct reconciliation
  {
    unsigned long acknowledged = 0;   // commits that returned
    unsigned long present = 0;        // distinct operations in the table
    unsigned long lost = 0;           // acknowledged, not present
    unsigned long duplicated = 0;     // operations present more than once
    unsigned long phantom = 0;        // failed before commit, yet present
    unsigned long unknown = 0;        // commit_unknown
    unsigned long unknown_committed = 0;
    unsigned long settled_right = 0;  // settled as the table shows
    unsigned long settled_wrong = 0;
    unsigned long unsettled = 0;      // no final answer within the bound
    unsigned long unlearned = 0;      // the id never reached the writer
    unsigned long transact_committed = 0;     // settled by transact
    unsigned long transact_not_committed = 0;
    unsigned long unexplained = 0;    // present, never attempted
    unsigned long torn = 0;           // writers whose counter and rows differ
    unsigned long attempts = 0;
    unsigned long operations = 0;
    error_counts writer_errors;
    error_counts raw_writer_errors;
    error_counts reader_errors;
    unsigned long reads = 0;
    unsigned long read_decreases = 0;
    double longest_write_gap = 0;     // between consecutive commits, seconds
    double longest_write_call = 0;
    double longest_read_call = 0;

    std::string
    summary () const
    {
      char b[640];
      std::snprintf (b, sizeof (b),
                     "%lu operations in %lu attempts: %lu acknowledged, "
                     "%lu lost, %lu duplicated, %lu phantom, %lu unknown "
                     "(%lu of them committed; settled %lu right, %lu wrong, "
                     "%lu not; %lu without id), %lu unexplained, %lu torn; "
                     "%lu reads, %lu decreasing; longest gap between "
                     "commits %.2f s, longest write call %.2f s, longest "
                     "read call %.2f s",
                     operations, attempts, acknowledged, lost, duplicated,
                     phantom, unknown, unknown_committed, settled_right,
                     settled_wrong, unsettled, unlearned, unexplained, torn,
                     reads, read_decreases, longest_write_gap,
                     longest_write_call, longest_read_call);
      char t[160];
      std::snprintf (t, sizeof (t),
                     "\n  unknown commits that transact settled: %lu "
                     "committed, %lu not committed (run again)",
                     transact_committed, transact_not_committed);
      return std::string (b) + t + "\n  errors reaching the writers: " +
             writer_errors.summary () + "\n  errors reaching the readers: " +
             reader_errors.summary () +
             (raw_writer_errors.total () != 0
                ? "\n  failures on the raw libpq writers: " +
                    raw_writer_errors.summary ()
                : "") +
             examples ("writers", writer_errors) +
             examples ("readers", reader_errors);
    }
  };

  struct workload_options
  {
    int writers = 4;
    // Writers on raw libpq beside them, for comparison: each its own
    // connection on the same string, reopened at once when it fails, and
    // each operation run again until it commits (or its commit's outcome is
    // unknown). Their numbers follow the vesk writers'.
    int raw_writers = 0;
    int readers = 4;
    // vesk::transact's default policy for each writer operation (and each
    // read), an unknown commit settled and, when aborted, run again;
    // otherwise transact's attempts and first pause below.
    bool default_policy = false;
    // vesk::transact's attempts and first pause for each writer operation.
    std::size_t attempts = 5;
    std::chrono::milliseconds backoff {10};
    // Pause after an operation that failed, so that a cluster without a
    // leader is not asked thousands of times a second.
    std::chrono::milliseconds pause_after_error {20};
    // The database's time bound (vesk::pgsql::database::timeout); zero:
    // none.
    std::chrono::milliseconds timeout {0};
  };

  // Writers that each insert numbered rows, one per transaction, with a
  // per-writer counter updated in the same transaction, and readers that
  // count the rows; all through one vesk::pgsql::database on the cluster's
  // multi-host string with a pool. The table lives in a schema of its own.
  class workload
  {
  public:
    workload (const std::string& conninfo, const workload_options& o)
        : options_ (o), schema_ (conninfo),
          writers_ (std::size_t (o.writers + o.raw_writers)),
          readers_ (o.readers)
    {
      pgconn_ptr c (schema_.raw ());
      std::string init ("CREATE TABLE ledger (writer int4 NOT NULL, "
                        "seq int8 NOT NULL);"
                        "CREATE TABLE counter (writer int4 PRIMARY KEY, "
                        "n int8 NOT NULL);");
      for (std::size_t w (0); w != writers_.size (); ++w)
        init += "INSERT INTO counter VALUES (" + std::to_string (w) + ", 0);";
      raw_exec (c.get (), init);

      db_.reset (new vesk::pgsql::database (
        schema_.conninfo (),
        vesk::pgsql::connection_pool_factory::maker (
          std::size_t (o.writers + o.readers), 1,
          std::chrono::milliseconds (10000))));
      db_->timeout (o.timeout);
    }

    ~workload ()
    {
      if (!threads_.empty ())
        stop ();
    }

    workload (const workload&) = delete;
    workload& operator= (const workload&) = delete;

    void
    start ()
    {
      for (int w (0); w != options_.writers + options_.raw_writers; ++w)
        threads_.emplace_back ([this, w]
        {
          if (w < options_.writers)
            write (w, writers_[w]);
          else
            write_raw (w, writers_[w]);
          finish ();
        });
      for (int r (0); r != options_.readers; ++r)
        threads_.emplace_back ([this, r] {read (readers_[r]); finish ();});
    }

    // Stops the clients and waits for them, for at most bound: a client
    // still blocked then is a hang, reported before the process aborts.
    void
    stop (std::chrono::seconds bound = std::chrono::seconds (90))
    {
      stop_ = true;
      {
        std::unique_lock<std::mutex> l (mutex_);
        if (!done_cv_.wait_for (l, bound, [this]
                                {return done_ == threads_.size ();}))
        {
          std::fprintf (stderr, "%zu of %zu clients still blocked %lld s "
                        "after the stop; aborting\n",
                        threads_.size () - done_, threads_.size (),
                        static_cast<long long> (bound.count ()));
          std::abort ();
        }
      }
      for (std::thread& t: threads_)
        t.join ();
      threads_.clear ();
    }

    // Acknowledged commits so far (racy, for progress checks only).
    unsigned long
    commits () const {return commits_;}

    const std::vector<writer_log>&
    writers () const {return writers_;}

    const std::vector<reader_log>&
    readers () const {return readers_;}

    // When the commits of the vesk writers (raw false) or of the raw libpq
    // ones resumed after the outage that began after t: the end of the
    // longest gap between their consecutive commits from t on, in seconds
    // after t (negative without two commits). The clients must have stopped.
    double
    commits_resumed_after (clock::time_point t, bool raw) const
    {
      std::vector<clock::time_point> all;
      int from (raw ? options_.writers : 0);
      int to (raw ? options_.writers + options_.raw_writers : options_.writers);
      for (int w (from); w != to; ++w)
        for (clock::time_point c: writers_[w].commits)
          if (c >= t)
            all.push_back (c);
      std::sort (all.begin (), all.end ());
      double resumed (-1);
      clock::duration longest {};
      for (std::size_t i (1); i < all.size (); ++i)
        if (all[i] - all[i - 1] > longest)
        {
          longest = all[i] - all[i - 1];
          resumed = seconds (all[i] - t);
        }
      return resumed;
    }

    // Compares the clients' logs with the table, read on the writable node.
    // The clients must have stopped.
    reconciliation
    reconcile () const
    {
      reconciliation r;
      pgconn_ptr c (schema_.raw ());
      PGresult* rs (PQexec (c.get (), "SELECT writer, seq, count (*) "
                                      "FROM ledger GROUP BY writer, seq"));
      PGresult* cs (PQexec (c.get (), "SELECT writer, n FROM counter"));
      if (PQresultStatus (rs) != PGRES_TUPLES_OK ||
          PQresultStatus (cs) != PGRES_TUPLES_OK)
      {
        std::string m (PQerrorMessage (c.get ()));
        PQclear (rs);
        PQclear (cs);
        throw std::runtime_error ("reconciliation: " + m);
      }

      std::map<std::pair<int, long long>, long> held;
      std::map<int, long> rows;
      for (int i (0); i != PQntuples (rs); ++i)
      {
        int w (std::atoi (PQgetvalue (rs, i, 0)));
        long n (std::atol (PQgetvalue (rs, i, 2)));
        held[{w, std::atoll (PQgetvalue (rs, i, 1))}] = n;
        rows[w] += n;
        if (n > 1)
          ++r.duplicated;
      }
      for (int i (0); i != PQntuples (cs); ++i)
        if (rows[std::atoi (PQgetvalue (cs, i, 0))] !=
            std::atol (PQgetvalue (cs, i, 1)))
          ++r.torn;
      PQclear (rs);
      PQclear (cs);
      r.present = held.size ();

      std::vector<clock::time_point> commits;
      std::set<std::pair<int, long long>> attempted;
      for (std::size_t w (0); w != writers_.size (); ++w)
      {
        const writer_log& l (writers_[w]);
        for (const auto& op: l.operations)
        {
          std::pair<int, long long> k (int (w), op.first);
          attempted.insert (k);
          bool in (held.count (k) != 0);
          switch (op.second)
          {
          case writer_log::committed:
            ++r.acknowledged;
            r.lost += in ? 0 : 1;
            break;
          case writer_log::unknown:
            ++r.unknown;
            r.unknown_committed += in ? 1 : 0;
            break;
          case writer_log::failed:
            r.phantom += in ? 1 : 0;
            break;
          }
        }
        r.unlearned += l.unlearned;
        r.transact_committed += l.transact_committed;
        r.transact_not_committed += l.transact_not_committed;
        for (const auto& st: l.settled)
        {
          using vesk::pgsql::commit_status;
          bool in (held.count ({int (w), st.first}) != 0);
          if (st.second == commit_status::committed ||
              st.second == commit_status::aborted)
            ((st.second == commit_status::committed) == in ? r.settled_right
                                                           : r.settled_wrong)++;
          else
            ++r.unsettled;
        }
        r.operations += l.operations.size ();
        r.attempts += l.attempts;
        (int (w) < options_.writers ? r.writer_errors : r.raw_writer_errors)
          .add (l.errors);
        r.longest_write_call = std::max (r.longest_write_call,
                                         seconds (l.longest_call));
        commits.insert (commits.end (), l.commits.begin (), l.commits.end ());
      }
      for (const auto& h: held)
        r.unexplained += attempted.count (h.first) != 0 ? 0 : 1;

      std::sort (commits.begin (), commits.end ());
      for (std::size_t i (1); i < commits.size (); ++i)
        r.longest_write_gap = std::max (r.longest_write_gap,
                                        seconds (commits[i] - commits[i - 1]));

      for (const reader_log& l: readers_)
      {
        r.reads += l.reads;
        r.read_decreases += l.decreases;
        r.reader_errors.add (l.errors);
        r.longest_read_call = std::max (r.longest_read_call,
                                        seconds (l.longest_call));
      }
      return r;
    }

  private:
    void
    write (int w, writer_log& log)
    {
      vesk::pgsql::database& db (*db_);
      const std::string ws (std::to_string (w));
      for (long long seq (1); !stop_; ++seq)
      {
        const std::string insert ("INSERT INTO ledger VALUES (" + ws + ", " +
                                  std::to_string (seq) + ")");
        auto operation = [&]
        {
          ++log.attempts;
          db.execute (insert);
          db.execute ("UPDATE counter SET n = n + 1 WHERE writer = " + ws);
        };
        clock::time_point t0 (clock::now ());
        clock::time_point attempt (t0);
        auto failed = [&log, &attempt]
        {
          log.longest_failed_attempt = std::max (log.longest_failed_attempt,
                                                 clock::now () - attempt);
        };

        // The default policy, or the count form's attempts and doubling
        // pauses; with hooks that time each failed attempt.
        vesk::retry_policy p;
        if (!options_.default_policy)
        {
          p.attempts = options_.attempts;
          p.deadline = std::chrono::milliseconds::zero ();
          p.initial_pause = options_.backoff;
          p.max_pause = std::chrono::hours (1);
          p.jitter = 0;
        }
        p.begin = [&db, &attempt]
        {
          attempt = clock::now ();
          return db.begin ();
        };
        p.on_retry = [&log, &failed] (const vesk::retry_event& e)
        {
          failed ();
          log.retried.add (e.cause);
        };
        p.on_settled = [&log] (const vesk::commit_unknown&,
                               vesk::commit_outcome o)
        {
          ++(o == vesk::commit_outcome::committed
               ? log.transact_committed
               : log.transact_not_committed);
        };

        writer_log::outcome o (writer_log::committed);
        for (bool again (true); again;)
        {
          again = false;
          try
          {
            vesk::transact (db, operation, p);
          }
          catch (const vesk::pgsql::commit_unknown& e)
          {
            failed ();
            o = writer_log::unknown;
            log.errors.add (e);
            if (!e.xid_learned ())
            {
              ++log.unlearned;
              std::fprintf (stderr, "unknown commit without id: %s\n",
                            vesk::database_error::of (e)->message ().c_str ());
              continue;
            }

            // Settled as aborted, the operation runs again, as an
            // application would: a wrong answer shows as a duplicate.
            vesk::pgsql::commit_status st (settle (db, e));
            again = options_.default_policy &&
                    st == vesk::pgsql::commit_status::aborted;
            if (again)
              o = writer_log::committed;
            else
              log.settled.emplace_back (seq, st);
          }
          catch (const vesk::commit_unknown& e)
          {
            failed ();
            o = writer_log::unknown;
            log.errors.add (e);
          }
          catch (const std::exception& e)
          {
            failed ();
            o = writer_log::failed;
            log.errors.add (e);
          }
        }
        record (log, seq, o, t0);
        if (o != writer_log::committed)
          std::this_thread::sleep_for (options_.pause_after_error);
      }
    }

    // What the cluster says of e, asked until a primary answers finally
    // (for at most 30 s).
    static vesk::pgsql::commit_status
    settle (vesk::pgsql::database& db, const vesk::pgsql::commit_unknown& e)
    {
      using vesk::pgsql::commit_status;
      commit_status s (commit_status::unknown);
      clock::time_point end (clock::now () + std::chrono::seconds (30));
      do
      {
        try
        {
          s = e.settle (db);
          if (s != commit_status::in_progress)
            break;
        }
        catch (const vesk::recoverable&)
        {
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
      } while (clock::now () < end);

      if (s != commit_status::committed && s != commit_status::aborted)
        std::fprintf (stderr,
                      "unsettled commit: %s, id %llu, timeline %u, WAL "
                      "position %llX\n",
                      vesk::pgsql::to_string (s),
                      static_cast<unsigned long long> (e.xid ()),
                      e.point ().timeline,
                      static_cast<unsigned long long> (e.point ().wal_position));
      return s;
    }

    // The outcome of operation seq, which began at t0.
    void
    record (writer_log& log, long long seq, writer_log::outcome o,
            clock::time_point t0)
    {
      clock::time_point t1 (clock::now ());
      log.operations.emplace_back (seq, o);
      if (o == writer_log::committed)
      {
        log.commits.push_back (t1);
        ++commits_;
      }
      if (t1 - t0 > log.longest_call)
      {
        log.longest_call = t1 - t0;
        log.longest_call_start = t0;
      }
    }

    // One writer on raw libpq: BEGIN, the two statements and COMMIT, each a
    // round trip, as vesk sends them.
    void
    write_raw (int w, writer_log& log)
    {
      const std::string conninfo (schema_.conninfo ());
      const std::string ws (std::to_string (w));
      pgconn_ptr c;
      auto run = [&c] (const std::string& text)
      {
        PGresult* r (PQexec (c.get (), text.c_str ()));
        bool ok (PQresultStatus (r) == PGRES_COMMAND_OK);
        PQclear (r);
        return ok;
      };

      for (long long seq (1); !stop_; ++seq)
      {
        const std::string insert ("INSERT INTO ledger VALUES (" + ws + ", " +
                                  std::to_string (seq) + ")");
        clock::time_point t0 (clock::now ());
        writer_log::outcome o (writer_log::failed);
        while (!stop_)
        {
          if (c == nullptr || PQstatus (c.get ()) != CONNECTION_OK)
          {
            c.reset (PQconnectdb (conninfo.c_str ()));
            if (PQstatus (c.get ()) != CONNECTION_OK)
            {
              log.errors.add ("libpq: no connection");
              c.reset ();
              std::this_thread::sleep_for (milliseconds (1));
              continue;
            }
          }
          ++log.attempts;
          if (!run ("BEGIN") || !run (insert) ||
              !run ("UPDATE counter SET n = n + 1 WHERE writer = " + ws))
          {
            log.errors.add ("libpq: statement failed");
            if (PQstatus (c.get ()) == CONNECTION_OK)
              run ("ROLLBACK");
            continue;
          }
          if (run ("COMMIT"))
            o = writer_log::committed;
          else if (PQstatus (c.get ()) != CONNECTION_OK)
          {
            o = writer_log::unknown;
            log.errors.add ("libpq: commit outcome unknown");
          }
          else
            log.errors.add ("libpq: commit failed");
          break;
        }
        record (log, seq, o, t0);
      }
    }

    void
    read (reader_log& log)
    {
      vesk::pgsql::database& db (*db_);
      std::size_t last (0);
      while (!stop_)
      {
        clock::time_point t0 (clock::now ());
        bool ok (true);
        try
        {
          std::size_t n (0);
          if (options_.default_policy)
            n = vesk::transact (db, [&db] {
              return db.execute ("SELECT 1 FROM ledger");
            });
          else
          {
            vesk::transaction t (db.begin ());
            n = db.execute ("SELECT 1 FROM ledger");
            t.commit ();
          }
          ++log.reads;
          log.decreases += n < last ? 1 : 0;
          last = std::max (last, n);
        }
        catch (const std::exception& e)
        {
          ok = false;
          log.errors.add (e);
        }
        log.longest_call = std::max (log.longest_call, clock::now () - t0);
        if (!ok)
          std::this_thread::sleep_for (options_.pause_after_error);
      }
    }

    void
    finish ()
    {
      std::lock_guard<std::mutex> l (mutex_);
      ++done_;
      done_cv_.notify_all ();
    }

    workload_options options_;
    test_schema schema_;
    std::unique_ptr<vesk::pgsql::database> db_;
    std::vector<writer_log> writers_;
    std::vector<reader_log> readers_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_ {false};
    std::atomic<unsigned long> commits_ {0};
    std::mutex mutex_;
    std::condition_variable done_cv_;
    std::size_t done_ = 0;
  };
}

#endif // VESK_PGSQL_TESTS_SUPPORT_CLUSTER_HPP
