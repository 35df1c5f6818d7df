// Ratios of each measured benchmark to its baseline, from repetitions run in
// random order, in CPU time (time spent waiting for a core on a shared
// machine does not count): the fastest repetition of each (the least
// disturbed) and the median. Nothing is asserted: the figures are
// for the reader. A limit of 0 prints the ratio without a verdict.
#ifndef VESK_SQLITE_BENCH_RATIO_HPP
#define VESK_SQLITE_BENCH_RATIO_HPP

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace vesk_sqlite_bench
{
  struct ratio
  {
    const char* name;
    const char* baseline;
    double limit;
  };

  // Passes the runs on to the console and keeps the time of every
  // repetition of each benchmark.
  class repetition_reporter: public benchmark::ConsoleReporter
  {
  public:
    // Shows the aggregates of repeated benchmarks only.
    void
    ReportRuns (const std::vector<Run>& runs) override
    {
      std::vector<Run> shown;
      for (const Run& r: runs)
      {
        if (r.run_type == Run::RT_Iteration)
        {
          if (!r.error_occurred)
            times_[r.run_name.function_name].push_back (
              r.GetAdjustedCPUTime ());
          if (r.repetitions > 1)
            continue;
        }
        shown.push_back (r);
      }

      if (!shown.empty ())
        benchmark::ConsoleReporter::ReportRuns (shown);
    }

    // The fastest and the median repetition; false when it did not run.
    bool
    times (const std::string& name, double& fastest, double& median) const
    {
      std::map<std::string, std::vector<double>>::const_iterator i (
        times_.find (name));
      if (i == times_.end () || i->second.empty ())
        return false;

      std::vector<double> v (i->second);
      std::sort (v.begin (), v.end ());
      fastest = v.front ();
      median = v[v.size () / 2];
      return true;
    }

  private:
    std::map<std::string, std::vector<double>> times_;
  };

  inline int
  run (int argc, char** argv, std::initializer_list<ratio> ratios)
  {
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
      return 1;

    repetition_reporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown ();

    std::printf ("\nCPU time ratios\n%-18s %-18s %8s %8s %8s\n", "benchmark",
                 "baseline", "fastest", "median", "limit");
    for (const ratio& r: ratios)
    {
      double tf, tm, bf, bm;
      if (!reporter.times (r.name, tf, tm) ||
          !reporter.times (r.baseline, bf, bm) || bf <= 0 || bm <= 0)
        continue;

      double f (tf / bf), m (tm / bm);
      if (r.limit > 0)
        std::printf ("%-18s %-18s %8.3f %8.3f %8.2f %s\n", r.name,
                     r.baseline, f, m, r.limit,
                     f <= r.limit ? "within" : "OVER");
      else
        std::printf ("%-18s %-18s %8.3f %8.3f\n", r.name, r.baseline, f, m);
    }
    return 0;
  }
}

#endif // VESK_SQLITE_BENCH_RATIO_HPP
