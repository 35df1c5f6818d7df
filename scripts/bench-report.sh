#!/usr/bin/env bash
# Runs every benchmark program of the default build the same way (11
# randomly interleaved repetitions, ratio = median over median, min-max of
# the paired repetitions) and prints one table of every ratio with its goal
# and whether it is met. Single-threaded benchmarks run pinned to one core;
# the threaded pool benchmarks and the PostgreSQL ones (whose server is a
# process of its own) run on all of them.
#
# Timed ratios of a shared machine vary with its load (by up to about 30 %).
# With --instructions, every ratio that is not taken in real time (the
# threaded benchmarks) is also measured under callgrind as the instructions
# per iteration of the case over those of its baseline, from the timed loop
# of one run of each (for a PostgreSQL ratio: this process's instructions
# only). A ratio whose program asks for it (vesk_bench::instructions,
# bench/support/ratio.hpp) is then judged on instructions; the others stay
# judged on time. The programs run under callgrind in parallel
# ($VESK_BENCH_JOBS at once, default 4); sqlite_bench at its default size
# only, so its other sizes' rows show no count.
#
# It also measures persisting and loading 1,000, 10,000, 100,000 and
# 1,000,000 objects (the backend and SQLite's C API) and draws their time
# per object against the number of objects as doc/bench-persist-load.svg
# with gnuplot, which it installs from the distribution's packages when it
# is missing.
#
#   scripts/bench-report.sh              # build, run, table and chart
#   VESK_BENCH_CORE=3 scripts/bench-report.sh   # pin to core 3 (default: the last)
#   scripts/bench-report.sh --no-chart   # the table alone
#   scripts/bench-report.sh --instructions --no-chart   # with callgrind
#   scripts/bench-report.sh --no-chart statement-processing_bench  # some programs
set -euo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)

chart=1
instructions=0
only=()
for a in "$@"; do
  case "$a" in
    --no-chart) chart=0 ;;
    --instructions) instructions=1 ;;
    -h|--help) sed -n '2,30p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown argument: $a" >&2; exit 2 ;;
    *) only+=("$a") ;;
  esac
done

if [[ $instructions == 1 ]] && ! command -v valgrind >/dev/null; then
  echo "error: --instructions needs valgrind (callgrind), which is not installed" >&2
  exit 2
fi

build=build/default
log=$(mktemp)
work=$(mktemp -d)
trap 'rm -rf "$log" "$work"' EXIT
if ! { cmake --preset default && cmake --build "$build"; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "error: the build failed (above: the end of its output)" >&2
  exit 1
fi

# Every benchmark program the build declares: one per bench/*_bench.cpp, and
# those of each backend that the build configured. A missing one fails the
# report rather than leave its rows out unnoticed.
expected=()
for source in bench/*_bench.cpp; do
  expected+=("$build/bench/$(basename "$source" .cpp)")
done
for lists in backends/*/bench/CMakeLists.txt; do
  dir=$build/${lists%/CMakeLists.txt}
  [[ -d $dir ]] || continue
  while IFS= read -r name; do
    expected+=("$dir/$name")
  done < <(sed -n 's/^add_executable(\([A-Za-z0-9_.-]*_bench\)[ )].*/\1/p' "$lists")
done
if [[ ${#only[@]} != 0 ]]; then
  chosen=()
  for name in "${only[@]}"; do
    found=0
    for bench in "${expected[@]}"; do
      if [[ $(basename "$bench") == "$name" ]]; then
        chosen+=("$bench")
        found=1
      fi
    done
    if [[ $found == 0 ]]; then
      echo "error: no benchmark program named $name in this build" >&2
      exit 2
    fi
  done
  expected=("${chosen[@]}")
fi

missing=0
for bench in "${expected[@]}"; do
  if [[ ! -x $bench ]]; then
    echo "error: benchmark program $bench is missing" >&2
    missing=1
  fi
done
if [[ $missing == 1 ]]; then
  exit 1
fi

core=${VESK_BENCH_CORE:-$(( $(nproc) - 1 ))}
pin=()
if command -v taskset >/dev/null; then
  pin=(taskset -c "$core")
fi

# Every ratio and median of the run, kept for a second look.
results=$build/bench-results.tsv
: > "$results"
export VESK_BENCH_RESULTS=$(realpath "$results")

run () {
  echo "--- $*" >&2
  if ! "$@" --benchmark_color=false >/dev/null; then
    echo "error: benchmark program failed: $*" >&2
    exit 1
  fi
}

sizes=1000,10000,100000,1000000
while IFS= read -r bench; do
  case "$(basename "$bench")" in
    sqlite_bench)
      VESK_BENCH_SIZES=$sizes run "${pin[@]}" "$bench" --benchmark_filter=-BM_pool
      run "$bench" --benchmark_filter=BM_pool ;;
    pgsql_bench)
      # Mostly the server's time, in a process of its own that a pinned
      # benchmark would pin too: compared in wall time, on all cores.
      run "$bench" ;;
    *)
      run "${pin[@]}" "$bench" ;;
  esac
done < <(printf '%s\n' "${expected[@]}" | sort)

# Instructions per iteration of the benchmarks that --instructions measures:
# one run of each under callgrind, counting only its timed loop (from the
# start of the loop to its end, so a benchmark's own setup is left out, and
# a paused part of the loop is counted). The iteration count is the one the
# run reports; the run is the last of those the library makes to choose
# that count, so the code has run before and a short run is not one cold
# iteration. Appends "instr<TAB>program<TAB>name<TAB>instructions" lines
# to $work/<program>/instr.tsv.
instructions_of () {
  local bench=$1 program out names f kind
  shift
  program=$(basename "$bench")
  out=$work/$program
  mkdir -p "$out"
  names=$(printf '%s\n' "$@" | sed 's/[][\.*^$+?(){}|]/\\&/g' | paste -sd'|' -)
  if ! VESK_BENCH_RESULTS=$out/results.tsv valgrind --tool=callgrind \
         --callgrind-out-file="$out/cg" \
         --zero-before='benchmark::State::StartKeepRunning()' \
         --dump-before='benchmark::State::FinishKeepRunning()' \
         --dump-before='vesk_bench::repetition_reporter::ReportRuns*' \
         "$bench" --benchmark_color=false --benchmark_repetitions=1 \
         --benchmark_min_time=0.1 \
         --benchmark_filter="^($names)(/(real_time|manual_time|iterations:[0-9]+|repeats:[0-9]+|min_time:[0-9.]+s?))*\$" \
         >"$out/stdout" 2>"$out/callgrind.log"; then
    tail -n 20 "$out/callgrind.log" >&2
    echo "error: $program failed under callgrind (above: the end of its log)" >&2
    return 1
  fi

  # The dumps in order: a timed loop's count at each loop's end, then, once
  # a run is done, a marker dump as its report begins; the loop before the
  # marker is the run's.
  grep '^run' "$out/results.tsv" > "$out/results.tsv.runs" || true
  for f in $(cd "$out" && ls | grep -E '^cg\.[0-9]+$' | sort -t. -k2 -n); do
    kind=loop
    if grep -q '^desc: Trigger: --dump-before=vesk_bench' "$out/$f"; then
      kind=report
    fi
    printf '%s\t%s\n' "$kind" "$(sed -n 's/^totals: *//p' "$out/$f")"
  done | awk -F'\t' -v program="$program" -v runs_file="$out/results.tsv.runs" '
    BEGIN {
      while ((getline line < runs_file) > 0) {
        split(line, f, "\t")
        name[++runs] = f[3]
        iterations[runs] = f[4]
      }
    }
    $1 == "loop" { last = $2 }
    $1 == "report" {
      ++k
      if (k <= runs && iterations[k] > 0)
        printf "instr\t%s\t%s\t%.2f\n", program, name[k], last / iterations[k]
      last = 0
    }' > "$out/instr.tsv"
  rm -f "$out"/cg*
}

if [[ $instructions == 1 ]]; then
  echo "--- instruction counts under callgrind" >&2
  max_jobs=${VESK_BENCH_JOBS:-4}
  pids=()
  for bench in "${expected[@]}"; do
    mapfile -t names < <(awk -F'\t' -v p="$(basename "$bench")" '
      $1 == "ratio" && $2 == p && $9 != "real" {
        print $3
        print $4
        if ($11 != "")
          print $11
      }' \
      "$results" | sort -u)
    [[ ${#names[@]} != 0 ]] || continue
    while (( $(jobs -rp | wc -l) >= max_jobs )); do
      wait -n || true
    done
    echo "--- callgrind $bench" >&2
    instructions_of "$bench" "${names[@]}" &
    pids+=($!)
  done
  failed=0
  for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
  done
  if [[ $failed == 1 ]]; then
    exit 1
  fi
  cat "$work"/*/instr.tsv >> "$results" 2>/dev/null || true
fi

# The table. A benchmark "A - B" is A's share: A less B. instr.: the ratio
# of the instructions per iteration, with --instructions. on: what the goal is judged on; "time*" for a ratio to be
# judged on instructions that were not measured.
echo
printf '| %-26s | %-28s | %-28s | %7s | %-13s | %7s | %5s | %-6s | %-7s |\n' \
  program benchmark baseline ratio min-max instr. goal on met
printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..28})" \
  "$(printf -- '-%.0s' {1..30})" "$(printf -- '-%.0s' {1..30})" \
  "$(printf -- '-%.0s' {1..9})" "$(printf -- '-%.0s' {1..15})" \
  "$(printf -- '-%.0s' {1..9})" "$(printf -- '-%.0s' {1..7})" \
  "$(printf -- '-%.0s' {1..8})" "$(printf -- '-%.0s' {1..9})"
awk -F'\t' '
  FNR == NR {
    if ($1 == "instr")
      count[$2 SUBSEP $3] = $4 + 0
    next
  }
  $1 == "ratio" {
    goal = $8 + 0
    c = $2 SUBSEP $3
    b = $2 SUBSEP $4
    l = $2 SUBSEP $11
    less = $11 == "" ? 0 : (l in count) ? count[l] : -1
    instr = (c in count) && (b in count) && count[b] > 0 && less >= 0 ? (count[c] - less) / count[b] : -1
    name = $11 == "" ? $3 : $3 " - " $11
    shown_instr = instr >= 0 ? sprintf("%.3f", instr) : "-"
    value = $5 + 0
    on = "time"
    if ($10 == "instructions") {
      if (instr >= 0) {
        value = instr
        on = "instr."
      } else
        on = "time*"
    }
    met = goal > 0 ? (value <= goal ? "yes" : "**no**") : ""
    shown = goal > 0 ? sprintf("%.2f", goal) : "-"
    if (goal <= 0)
      on = "-"
    range = sprintf("%.3f-%.3f", $6, $7)
    printf "| %-26s | %-28s | %-28s | %7.3f | %-13s | %7s | %5s | %-6s | %-7s |\n",
           $2, name, $4, $5, range, shown_instr, shown, on, met
  }' "$results" "$results"

if [[ $chart == 0 ]]; then
  exit 0
fi

# Time per object (ns) of persist and load by size, from the medians.
data=$work/persist-load.dat
awk -F'\t' '
  function ns(t, unit) {
    return unit == "ms" ? t * 1e6 : unit == "us" ? t * 1e3 : unit == "s" ? t * 1e9 : t
  }
  $1 == "time" && $3 ~ /^BM_(persist|load)_(vesk|c_api)\/[0-9]+$/ {
    split ($3, p, "/"); n = p[2]; name = p[1]
    v[n, name] = ns($4, $5) / n; sizes[n] = 1
  }
  END {
    print "#objects persist_vesk persist_c_api load_vesk load_c_api"
    for (n in sizes)
      printf "%d %g %g %g %g\n", n, v[n, "BM_persist_vesk"], v[n, "BM_persist_c_api"],
             v[n, "BM_load_vesk"], v[n, "BM_load_c_api"]
  }' "$results" | sort -n > "$data"

if ! command -v gnuplot >/dev/null; then
  echo "installing gnuplot" >&2
  sudo=()
  [[ $(id -u) == 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq >/dev/null
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq gnuplot-nox >/dev/null
fi

mkdir -p doc
gnuplot <<EOF
set terminal svg size 720,420 dynamic font "sans,12" background rgb "white"
set output "$root/doc/bench-persist-load.svg"
set title "Time per object against the number of objects (median of 11)"
set logscale x 10
set format x "10^{%L}"
set xlabel "objects"
set ylabel "ns per object"
set yrange [0:*]
set key top right
set grid
plot "$data" using 1:2 with linespoints lw 2 pt 7 title "persist, vesk-sqlite", \
     "$data" using 1:3 with linespoints lw 2 pt 6 dt 2 title "persist, C API", \
     "$data" using 1:4 with linespoints lw 2 pt 5 title "load by id, vesk-sqlite", \
     "$data" using 1:5 with linespoints lw 2 pt 4 dt 2 title "load by id, C API"
EOF
echo
echo "time per object (ns):"
column -t "$data"
echo "chart: doc/bench-persist-load.svg"
