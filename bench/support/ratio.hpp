// Runs a program's benchmarks and reports each measured case as a ratio to
// its baseline measured in the same run, next to the ratio it must stay
// within. The ratio is that of the median CPU time of the repetitions of
// each (time spent waiting for a core on a shared machine does not count;
// a single run is its own median); the ratio of the fastest repetitions,
// the least disturbed, is printed beside it. Nothing is asserted: the
// figures are for the reader. A limit of 0 prints the ratios without a
// verdict. On a busy machine, run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true.
//
// Benchmarks whose cost is mostly another process's (a database server's)
// are compared in wall time as well: run (argc, argv, ratios,
// vesk_bench::wall_and_cpu) prints the ratio of the median wall times with
// the ratio of the median CPU times of this process beside it, and the
// limit applies to the wall time.
//
//   int main (int argc, char** argv)
//   {
//     return vesk_bench::run (argc, argv, {{"BM_ours", "BM_baseline", 1.5}});
//   }
#ifndef VESK_BENCH_SUPPORT_RATIO_HPP
#define VESK_BENCH_SUPPORT_RATIO_HPP

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace vesk_bench
{
  // What a ratio compares.
  enum measure
  {
    cpu,          // CPU time of this process
    wall_and_cpu  // wall time, with this process's CPU time beside it
  };

  struct ratio
  {
    const char* name;     // the benchmark, with its arguments ("BM_x/64")
    const char* baseline;
    double limit;         // 0: no verdict
  };

  // Passes the runs on to the console (only the aggregates of repeated
  // benchmarks) and keeps the CPU time of every repetition of each.
  class repetition_reporter: public benchmark::ConsoleReporter
  {
  public:
    void
    ReportRuns (const std::vector<Run>& runs) override
    {
      std::vector<Run> shown;
      for (const Run& r: runs)
      {
        if (r.run_type == Run::RT_Iteration)
        {
          if (!r.error_occurred)
          {
            times_[key (r)].push_back (r.GetAdjustedCPUTime ());
            wall_[key (r)].push_back (r.GetAdjustedRealTime ());
          }
          if (r.repetitions > 1)
            continue;
        }
        shown.push_back (r);
      }

      if (!shown.empty ())
        benchmark::ConsoleReporter::ReportRuns (shown);
    }

    // The median and the fastest repetition, in CPU time or (wall) in
    // wall time; false when it did not run.
    bool
    times (const std::string& name, double& median, double& fastest,
           bool wall = false) const
    {
      const std::map<std::string, std::vector<double>>& m (wall ? wall_
                                                                : times_);
      std::map<std::string, std::vector<double>>::const_iterator i (
        m.find (name));
      if (i == m.end () || i->second.empty ())
        return false;

      std::vector<double> v (i->second);
      std::sort (v.begin (), v.end ());
      std::size_t n (v.size ());
      median = n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
      fastest = v.front ();
      return true;
    }

  private:
    // The name without what the run's settings add to it
    // ("/iterations:3", "/repeats:5").
    static std::string
    key (const Run& r)
    {
      return r.run_name.args.empty ()
        ? r.run_name.function_name
        : r.run_name.function_name + '/' + r.run_name.args;
    }

    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, std::vector<double>> wall_;
  };

  inline int
  run (int argc, char** argv, std::initializer_list<ratio> ratios,
       measure what = cpu)
  {
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
      return 1;

    repetition_reporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown ();

    if (what == wall_and_cpu)
    {
      std::printf ("\nratio of median wall time (of median CPU time of "
                   "this process beside it)\n%-36s %-30s %8s %8s %8s\n",
                   "benchmark", "baseline", "wall", "cpu", "limit");
      for (const ratio& r: ratios)
      {
        double tw, tf, bw, bf, tc, bc;
        if (!reporter.times (r.name, tw, tf, true) ||
            !reporter.times (r.baseline, bw, bf, true) ||
            !reporter.times (r.name, tc, tf) ||
            !reporter.times (r.baseline, bc, bf) || bw <= 0 || bc <= 0)
          continue;

        double w (tw / bw), c (tc / bc);
        std::printf ("%-36s %-30s %8.3f %8.3f %8.2f %s\n", r.name,
                     r.baseline, w, c, r.limit,
                     r.limit <= 0 ? "" : w <= r.limit ? "within" : "OVER");
      }
      return 0;
    }

    std::printf ("\nratio of median CPU time (of the fastest repetitions "
                 "beside it)\n%-36s %-30s %8s %8s %8s\n", "benchmark",
                 "baseline", "median", "fastest", "limit");
    for (const ratio& r: ratios)
    {
      double tm, tf, bm, bf;
      if (!reporter.times (r.name, tm, tf) ||
          !reporter.times (r.baseline, bm, bf) || bm <= 0 || bf <= 0)
        continue;

      double m (tm / bm), f (tf / bf);
      if (r.limit > 0)
        std::printf ("%-36s %-30s %8.3f %8.3f %8.2f %s\n", r.name,
                     r.baseline, m, f, r.limit,
                     m <= r.limit ? "within" : "OVER");
      else
        std::printf ("%-36s %-30s %8.3f %8.3f\n", r.name, r.baseline, m, f);
    }
    return 0;
  }
}

#endif // VESK_BENCH_SUPPORT_RATIO_HPP
