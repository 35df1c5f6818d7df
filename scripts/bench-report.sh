#!/usr/bin/env bash
# Runs every benchmark program of the default build the same way (11
# randomly interleaved repetitions, ratio = median over median, min-max of
# the paired repetitions) and prints one table of every ratio with its goal
# and whether it is met. Single-threaded benchmarks run pinned to one core;
# the threaded pool benchmarks and the PostgreSQL ones (whose server is a
# process of its own) run on all of them.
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
set -euo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)

chart=1
for a in "$@"; do
  case "$a" in
    --no-chart) chart=0 ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $a" >&2; exit 2 ;;
  esac
done

build=build/default
cmake --preset default >/dev/null
cmake --build "$build" >/dev/null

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
  "$@" --benchmark_color=false >/dev/null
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
done < <(find "$build" -type f -name '*_bench' -perm -u+x | sort)

echo
printf '| %-20s | %-28s | %-28s | %7s | %-13s | %5s | %-7s |\n' \
  program benchmark baseline ratio min-max goal met
printf '|%s|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..22})" \
  "$(printf -- '-%.0s' {1..30})" "$(printf -- '-%.0s' {1..30})" \
  "$(printf -- '-%.0s' {1..9})" "$(printf -- '-%.0s' {1..15})" \
  "$(printf -- '-%.0s' {1..7})" "$(printf -- '-%.0s' {1..9})"
awk -F'\t' '$1 == "ratio" {
  goal = $8 + 0
  met = goal > 0 ? ($5 + 0 <= goal ? "yes" : "**no**") : ""
  shown = (goal > 0) ? sprintf ("%.2f", goal) : "-"
  range = sprintf ("%.3f-%.3f", $6, $7)
  printf "| %-20s | %-28s | %-28s | %7.3f | %-13s | %5s | %-7s |\n",
         $2, $3, $4, $5, range, shown, met
}' "$results"

if [[ $chart == 0 ]]; then
  exit 0
fi

# Time per object (ns) of persist and load by size, from the medians.
data=$(mktemp)
trap 'rm -f "$data"' EXIT
awk -F'\t' '
  function ns (t, unit) {
    return unit == "ms" ? t * 1e6 : unit == "us" ? t * 1e3 : unit == "s" ? t * 1e9 : t
  }
  $1 == "time" && $3 ~ /^BM_(persist|load)_(vesk|c_api)\/[0-9]+$/ {
    split ($3, p, "/"); n = p[2]; name = p[1]
    v[n, name] = ns ($4, $5) / n; sizes[n] = 1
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
