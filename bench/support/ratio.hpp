// Runs a program's benchmarks and reports each measured case as a ratio to
// its baseline measured in the same run, next to the ratio it must stay
// within. Nothing is asserted: the figures are for the reader. On a busy
// machine, run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true: the ratios then use medians.
//
//   int main (int argc, char** argv)
//   {
//     return vesk_bench::run (argc, argv, {{"BM_ours", "BM_baseline", 1.5}});
//   }
#ifndef VESK_BENCH_SUPPORT_RATIO_HPP
#define VESK_BENCH_SUPPORT_RATIO_HPP

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace vesk_bench
{
  struct ratio
  {
    const char* name;
    const char* baseline;
    double limit;
  };

  // Passes every run on to the console and keeps, per benchmark, the median
  // of its repetitions when they are aggregated, else the mean real time of
  // its iteration runs.
  class recording_reporter: public benchmark::ConsoleReporter
  {
  public:
    void
    ReportRuns (const std::vector<Run>& runs) override
    {
      for (const Run& r: runs)
      {
        if (r.error_occurred)
          continue;

        entry& e (times_[r.run_name.str ()]);
        if (r.run_type == Run::RT_Aggregate)
        {
          if (r.aggregate_name == "median")
            e.median = r.GetAdjustedRealTime ();
        }
        else
        {
          e.sum += r.GetAdjustedRealTime ();
          ++e.runs;
        }
      }
      benchmark::ConsoleReporter::ReportRuns (runs);
    }

    // The benchmark's time, or a negative value when it did not run.
    double
    time (const std::string& name) const
    {
      std::map<std::string, entry>::const_iterator i (times_.find (name));
      if (i == times_.end ())
        return -1.0;
      if (i->second.median >= 0)
        return i->second.median;
      return i->second.runs != 0 ? i->second.sum / i->second.runs : -1.0;
    }

  private:
    struct entry
    {
      double median = -1.0;
      double sum = 0;
      int runs = 0;
    };

    std::map<std::string, entry> times_;
  };

  inline int
  run (int argc, char** argv, std::initializer_list<ratio> ratios)
  {
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
      return 1;

    recording_reporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown ();

    std::printf ("\n%-44s %-36s %8s %8s\n", "benchmark", "baseline", "ratio",
                 "limit");
    for (const ratio& r: ratios)
    {
      double t (reporter.time (r.name)), b (reporter.time (r.baseline));
      if (t < 0 || b <= 0)
        continue;

      double x (t / b);
      std::printf ("%-44s %-36s %8.3f %8.2f %s\n", r.name, r.baseline, x,
                   r.limit, x <= r.limit ? "within" : "OVER");
    }
    return 0;
  }
}

#endif // VESK_BENCH_SUPPORT_RATIO_HPP
