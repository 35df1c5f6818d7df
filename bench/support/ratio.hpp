// Runs a program's benchmarks and reports each measured case as a ratio to
// its baseline measured in the same run, next to the ratio it must stay
// within, in one table printed at the end of the run.
//
// Unless the command line says otherwise, every benchmark runs 11 times,
// the repetitions of all benchmarks randomly interleaved, so that the load
// of a shared machine falls on every benchmark alike. The ratio is the
// median time of the case over the median time of its baseline; beside it
// is the range (min-max) of the ratios of the paired repetitions (the k-th
// of the case over the k-th of the baseline). The time is the CPU time per
// iteration (time spent waiting for a core does not count), or the real
// time for a benchmark that asks for it (UseRealTime, as threaded ones
// do). Nothing is asserted: the figures are for the reader. A limit of 0
// prints the ratio without a verdict.
//
// Benchmarks whose cost is mostly another process's (a database server's)
// are compared in wall time: run (argc, argv, ratios,
// vesk_bench::wall_and_cpu) takes the ratio of the median wall times,
// prints the ratio of the median CPU times of this process beside it, and
// applies the limit to the wall time.
//
// When the environment variable VESK_BENCH_RESULTS names a file, one line
// per ratio ("ratio<TAB>program<TAB>case<TAB>baseline<TAB>median<TAB>min
// <TAB>max<TAB>limit<TAB>kind<TAB>judged<TAB>less", kind cpu, real or wall,
// judged time or instructions, less empty or the benchmark the case's share
// leaves out), one per benchmark ("time<TAB>program<TAB>name
// <TAB>median<TAB>unit") and one per run in the order of the runs
// ("run<TAB>program<TAB>name<TAB>iterations") are appended to it, for
// scripts/bench-report.sh.
//
//   int main (int argc, char** argv)
//   {
//     return vesk_bench::run (argc, argv, {{"BM_ours", "BM_baseline", 1.5}});
//   }
#ifndef VESK_BENCH_SUPPORT_RATIO_HPP
#define VESK_BENCH_SUPPORT_RATIO_HPP

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace vesk_bench
{
  // What a ratio compares.
  enum measure
  {
    cpu,          // CPU time of this process (real time where asked for)
    wall_and_cpu  // wall time, with this process's CPU time beside it
  };

  // What a ratio's goal is judged on. Timed ratios of a shared machine
  // vary with its load; a CPU-bound case may ask to be judged on its
  // instruction count instead, which scripts/bench-report.sh
  // --instructions measures under callgrind. The program itself only
  // times, and marks such a verdict as provisional.
  enum judged_on
  {
    timed,
    instructions
  };

  // The case over the baseline or, with less, the case's share over the
  // baseline: the case less the benchmark less (a cycle with some work
  // less the same cycle without it, against a floor of that work alone).
  struct ratio
  {
    ratio (const char* n,
           const char* b,
           double l,
           judged_on j = timed,
           const char* s = nullptr)
        : name (n), baseline (b), limit (l), judged (j), less (s)
    {
    }

    const char* name;     // the benchmark, with its arguments ("BM_x/64")
    const char* baseline;
    double limit;         // 0: no verdict
    judged_on judged;
    const char* less;     // null: the case itself
  };

  // The repetitions of one benchmark, by repetition index.
  struct repetitions
  {
    std::vector<double> times; // negative: that repetition failed
    std::vector<double> wall;  // the wall times of the same repetitions
    std::vector<double> cpu;   // and their CPU times
    std::string unit;
    bool real = false;         // compared in real time

    double
    median () const {return median_of (times);}

    static double
    median_of (const std::vector<double>& ts)
    {
      std::vector<double> v;
      for (double t: ts)
        if (t >= 0)
          v.push_back (t);
      if (v.empty ())
        return -1;

      std::sort (v.begin (), v.end ());
      std::size_t n (v.size ());
      return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
  };

  // Passes the runs on to the console (only the aggregates of repeated
  // benchmarks) and keeps the time of every repetition of each.
  class repetition_reporter: public benchmark::ConsoleReporter
  {
  public:
    // wall: compare every benchmark in wall time.
    explicit repetition_reporter (bool wall = false): wall_ (wall) {}

    void
    ReportRuns (const std::vector<Run>& runs) override
    {
      std::vector<Run> shown;
      for (const Run& r: runs)
      {
        if (r.run_type == Run::RT_Iteration)
        {
          repetitions& rs (times_[key (r)]);
          std::size_t i (r.repetition_index > 0
                         ? static_cast<std::size_t> (r.repetition_index)
                         : 0);
          if (rs.times.size () <= i)
          {
            rs.times.resize (i + 1, -1);
            rs.wall.resize (i + 1, -1);
            rs.cpu.resize (i + 1, -1);
          }

          bool real (wall_ || r.run_name.time_type.find ("real_time") !=
                                std::string::npos);
          if (!r.error_occurred)
          {
            rs.wall[i] = r.GetAdjustedRealTime ();
            rs.cpu[i] = r.GetAdjustedCPUTime ();
            rs.times[i] = real ? rs.wall[i] : rs.cpu[i];
          }
          rs.unit = benchmark::GetTimeUnitString (r.time_unit);
          rs.real = real;
          order_.emplace_back (key (r),
                               static_cast<long long> (r.iterations));

          if (r.repetitions > 1)
            continue;
        }
        shown.push_back (r);
      }

      if (!shown.empty ())
        benchmark::ConsoleReporter::ReportRuns (shown);
    }

    // Null when the benchmark did not run.
    const repetitions*
    find (const std::string& name) const
    {
      std::map<std::string, repetitions>::const_iterator i (
        times_.find (name));
      return i != times_.end () ? &i->second : nullptr;
    }

    const std::map<std::string, repetitions>&
    all () const {return times_;}

    // The benchmarks' runs in the order they ran, with their iteration
    // counts.
    const std::vector<std::pair<std::string, long long>>&
    order () const {return order_;}

  private:
    // The name without what the run's settings add to it
    // ("/iterations:3", "/repeats:5", "/real_time", "/threads:8" stay as
    // the benchmark names them).
    static std::string
    key (const Run& r)
    {
      std::string k (r.run_name.function_name);
      if (!r.run_name.args.empty ())
        k += '/' + r.run_name.args;
      if (!r.run_name.threads.empty ())
        k += '/' + r.run_name.threads;
      return k;
    }

    bool wall_;
    std::map<std::string, repetitions> times_;
    std::vector<std::pair<std::string, long long>> order_;
  };

  // True when some argument starts with prefix.
  inline bool
  has_argument (int argc, char** argv, const char* prefix)
  {
    for (int i (1); i < argc; ++i)
      if (std::strncmp (argv[i], prefix, std::strlen (prefix)) == 0)
        return true;
    return false;
  }

  inline int
  run (int argc, char** argv, const std::vector<ratio>& ratios,
       measure what = cpu)
  {
    // 11 interleaved repetitions unless the command line chose.
    std::vector<char*> args (argv, argv + argc);
    static char reps[] = "--benchmark_repetitions=11";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!has_argument (argc, argv, "--benchmark_repetitions"))
    {
      args.insert (args.begin () + 1, interleave);
      args.insert (args.begin () + 1, reps);
    }
    args.push_back (nullptr);
    int n (static_cast<int> (args.size ()) - 1);

    benchmark::Initialize (&n, args.data ());
    if (benchmark::ReportUnrecognizedArguments (n, args.data ()))
      return 1;

    repetition_reporter reporter (what == wall_and_cpu);
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown ();

    const char* program (std::strrchr (argv[0], '/'));
    program = program != nullptr ? program + 1 : argv[0];

    std::FILE* out (nullptr);
    if (const char* f = std::getenv ("VESK_BENCH_RESULTS"))
      out = std::fopen (f, "a");

    bool wall (what == wall_and_cpu);
    std::printf ("\nratio: median over median of the repetitions%s; "
                 "min-max: ratios of the paired repetitions%s\n%-40s %-30s "
                 "%7s %15s %6s %s\n",
                 wall ? " (wall time)" : "",
                 wall ? "; cpu: ratio of the median CPU times" : "",
                 "benchmark", "baseline", "ratio", "min-max", "goal",
                 wall ? "verdict  cpu" : "");
    bool footnote (false);
    for (const ratio& r: ratios)
    {
      const repetitions* t (reporter.find (r.name));
      const repetitions* b (reporter.find (r.baseline));
      const repetitions* l (r.less != nullptr ? reporter.find (r.less)
                                              : nullptr);
      if (t == nullptr || b == nullptr || (r.less != nullptr && l == nullptr))
        continue;

      double tm (t->median ()), bm (b->median ()),
        lm (l != nullptr ? l->median () : 0);
      if (tm < 0 || bm <= 0 || lm < 0)
        continue;

      double m ((tm - lm) / bm), lo (0), hi (0);
      bool paired (false);
      std::size_t reps (std::min (t->times.size (), b->times.size ()));
      if (l != nullptr)
        reps = std::min (reps, l->times.size ());
      for (std::size_t i (0); i != reps; ++i)
      {
        double li (l != nullptr ? l->times[i] : 0);
        if (t->times[i] < 0 || b->times[i] <= 0 || li < 0)
          continue;
        double p ((t->times[i] - li) / b->times[i]);
        lo = paired ? std::min (lo, p) : p;
        hi = paired ? std::max (hi, p) : p;
        paired = true;
      }

      char range[32];
      std::snprintf (range, sizeof (range), "%.3f-%.3f", lo, hi);
      char goal[16] = "";
      if (r.limit > 0)
        std::snprintf (goal, sizeof (goal), "%.2f", r.limit);
      bool by_instructions (r.judged == instructions);
      const char* verdict (r.limit <= 0
                             ? ""
                             : m <= r.limit
                                 ? (by_instructions ? "met*" : "met")
                                 : (by_instructions ? "NOT MET*" : "NOT MET"));
      footnote = footnote || (r.limit > 0 && by_instructions);
      std::string shown (r.name);
      if (r.less != nullptr)
        shown = shown + " - " + r.less;
      if (wall)
      {
        double tc (repetitions::median_of (t->cpu)),
          bc (repetitions::median_of (b->cpu)),
          lc (l != nullptr ? repetitions::median_of (l->cpu) : 0);
        std::printf ("%-40s %-30s %7.3f %15s %6s %-8s %.3f\n",
                     shown.c_str (), r.baseline, m, range, goal, verdict,
                     tc >= 0 && bc > 0 && lc >= 0 ? (tc - lc) / bc : 0.0);
      }
      else
        std::printf ("%-40s %-30s %7.3f %15s %6s %s\n", shown.c_str (),
                     r.baseline, m, range, goal, verdict);

      // What the ratio compares: cpu, real (the benchmark asks for real
      // time) or wall (the program compares in wall time).
      const char* kind (wall                                 ? "wall"
                        : t->real || b->real || (l && l->real) ? "real"
                                                               : "cpu");
      if (out != nullptr)
        std::fprintf (
          out, "ratio\t%s\t%s\t%s\t%.4f\t%.4f\t%.4f\t%.2f\t%s\t%s\t%s\n",
          program, r.name, r.baseline, m, lo, hi, r.limit, kind,
          by_instructions ? "instructions" : "time",
          r.less != nullptr ? r.less : "");
    }
    if (footnote)
      std::printf ("*: the goal is judged on the instruction ratio "
                   "(scripts/bench-report.sh --instructions); the verdict "
                   "here is on time\n");

    if (out != nullptr)
    {
      for (const auto& e: reporter.all ())
        std::fprintf (out, "time\t%s\t%s\t%.6g\t%s\n", program,
                      e.first.c_str (), e.second.median (),
                      e.second.unit.c_str ());

      // The runs in order with their iteration counts: under callgrind the
      // report script pairs them with the instruction counts of the timed
      // loops, which run in the same order.
      for (const auto& k: reporter.order ())
        std::fprintf (out, "run\t%s\t%s\t%lld\n", program,
                      k.first.c_str (), k.second);
      std::fclose (out);
    }
    return 0;
  }

  inline int
  run (int argc, char** argv, std::initializer_list<ratio> ratios,
       measure what = cpu)
  {
    return run (argc, argv, std::vector<ratio> (ratios), what);
  }
}

#endif // VESK_BENCH_SUPPORT_RATIO_HPP
