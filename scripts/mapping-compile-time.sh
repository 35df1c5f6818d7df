#!/usr/bin/env bash
# Compile times of the mapping layer, with g++ and clang++ at -O2 (the best
# of three runs each, in seconds, and g++'s peak memory):
#
#   floor        the core's and the SQLite backend's headers
#   hand         the bookshelf's hand-written mapping of author and book
#                (examples/bookshelf/model-mapping.cpp, taken from the git
#                history: the demo now uses the layer)
#   layer        author and book declared, every operation instantiated
#   extern       the same calls, the operations instantiated elsewhere
#                (VESK_MAPPING_INSTANTIATE in one source, its extern form in
#                the header)
#   model N      a generated model of N classes of 20 columns (a text, a
#                relation to the previous class, integers and reals),
#                persist, load, update and query of each
#
# Run from anywhere, in a git checkout; needs the compilers and SQLite's
# headers only.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
src=$root/scripts/compile-time
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

flags=(-std=c++17 -O2 -I"$root" -I"$root/backends/sqlite"
       -I"$root/examples/bookshelf" -I"$src")

# best <compiler> <source> [flags...]: the fastest of three compilations.
best ()
{
  local cxx=$1 source=$2
  shift 2
  local b="" t
  for _ in 1 2 3; do
    t=$( { /usr/bin/time -f "%e %M" "$cxx" "${flags[@]}" "$@" -c "$source" \
           -o "$work/out.o" ; } 2>&1 >/dev/null | tail -1)
    if [[ -z $b || ${t%% *} < ${b%% *} ]]; then b=$t; fi
  done
  echo "$b"
}

generate ()
{
  local n=$1 f=$work/model-$1.cpp
  {
    echo '#include <memory>'
    echo '#include <string>'
    echo '#include <vesk/sqlite/mapping.hpp>'
    echo 'namespace gen {'
    echo 'namespace m = vesk::mapping;'
    for ((c = 0; c < n; c++)); do
      echo "struct c$c {"
      echo "  long long id = 0;"
      echo "  std::string s0;"
      [[ $c -gt 0 ]] && echo "  std::shared_ptr<c$((c - 1))> r;"
      for ((k = 1; k < 18; k++)); do
        if ((k % 2)); then echo "  long long i$k = 0;"; else echo "  double d$k = 0;"; fi
      done
      [[ $c -eq 0 ]] && echo "  int x = 0;"
      echo "};"
      echo "constexpr auto vesk_mapping (const c$c*) {"
      echo "  return m::table<c$c> (\"c$c\", m::id (&c$c::id, \"id\"),"
      echo "    m::column (&c$c::s0, \"s0\"),"
      [[ $c -gt 0 ]] && echo "    m::to_one (&c$c::r, \"r\"),"
      [[ $c -eq 0 ]] && echo "    m::column (&c$c::x, \"x\"),"
      for ((k = 1; k < 18; k++)); do
        if ((k % 2)); then v=i$k; else v=d$k; fi
        sep=","; [[ $k -eq 17 ]] && sep=");"
        echo "    m::column (&c$c::$v, \"$v\")$sep"
      done
      echo "}"
    done
    echo '}'
    echo 'void use (vesk::sqlite::database& db) {'
    for ((c = 0; c < n; c++)); do
      echo "  { gen::c$c o; vesk::mapping::persist (db, o);"
      echo "    auto p (vesk::mapping::load<gen::c$c> (db, 1));"
      echo "    vesk::mapping::update (db, *p);"
      echo "    vesk::mapping::query<gen::c$c> (db); }"
    done
    echo '}'
  } > "$f"
  echo "$f"
}

printf '%-10s %10s %10s %14s\n' "" "g++ (s)" "clang++ (s)" "g++ peak (MB)"
row ()
{
  local name=$1 source=$2
  shift 2
  local g c
  g=$(best g++ "$source" "$@")
  c=$(best clang++ "$source" "$@")
  printf '%-10s %10s %10s %14d\n' "$name" "${g%% *}" "${c%% *}" \
         $(( ${g##* } / 1024 ))
}

row floor "$src/headers.cpp"
# The hand-written mapping as it was in the last commit that had it.
hand=$work/hand
mkdir -p "$hand"
gone=$(git -C "$root" rev-list -1 HEAD -- examples/bookshelf/model-mapping.cpp)
for f in model.hpp model-mapping.hpp model-mapping.cpp tracked-vector.hpp; do
  git -C "$root" show "$gone^:examples/bookshelf/$f" > "$hand/$f"
done
row hand "$hand/model-mapping.cpp"
row layer "$src/operations.cpp"
row extern "$src/operations.cpp" -DVESK_COMPILE_TIME_EXTERN
row instances "$src/instantiate.cpp"
for n in 1 5 10 20; do
  row "model $n" "$(generate $n)"
done
