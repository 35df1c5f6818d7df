// Runs a program's benchmarks and reports each measured case as a ratio to
// its baseline measured in the same run, next to the ratio it must stay
// within. Nothing is asserted: the figures are for the reader.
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

  // Passes every run on to the console and keeps the mean real time of the
  // iteration runs of each benchmark.
  class recording_reporter: public benchmark::ConsoleReporter
  {
  public:
    void
    ReportRuns (const std::vector<Run>& runs) override
    {
      for (const Run& r: runs)
      {
        if (r.run_type != Run::RT_Iteration || r.error_occurred)
          continue;

        std::pair<double, int>& t (times_[r.benchmark_name ()]);
        t.first += r.GetAdjustedRealTime ();
        ++t.second;
      }
      benchmark::ConsoleReporter::ReportRuns (runs);
    }

    // Mean time of the benchmark, or a negative value when it did not run.
    double
    time (const std::string& name) const
    {
      std::map<std::string, std::pair<double, int>>::const_iterator i (
        times_.find (name));
      return i == times_.end () ? -1.0 : i->second.first / i->second.second;
    }

  private:
    std::map<std::string, std::pair<double, int>> times_;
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
