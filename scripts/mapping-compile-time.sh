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
#   hand N       N classes of 10 columns and every operation on each,
#                written by hand on SQLite's C API, N = 1, 5, 10, 20
#   every N      the same classes declared, every operation on each (as
#                operations.cpp does for author and book): against hand N,
#                the slope of the layer's cost per class
#   extern N     the same calls, the operations instantiated elsewhere
#
# With --every N the script compiles the "every N" model only (g++, with
# -ftime-report's totals), to see where one model's time goes.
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

# classes <n> <k>: the declarations of n classes c0... of k + 2 columns: an
# id, a text, an int (c0) or a relation to the previous class, and k - 1
# integers and reals.
classes ()
{
  local n=$1 last=$2
  for ((c = 0; c < n; c++)); do
    echo "struct c$c {"
    echo "  long long id = 0;"
    echo "  std::string s0;"
    [[ $c -gt 0 ]] && echo "  std::shared_ptr<c$((c - 1))> r;"
    for ((k = 1; k < last; k++)); do
      if ((k % 2)); then echo "  long long i$k = 0;"; else echo "  double d$k = 0;"; fi
    done
    [[ $c -eq 0 ]] && echo "  int x = 0;"
    echo "};"
    echo "constexpr auto vesk_mapping (const c$c*) {"
    echo "  return m::table<c$c> (\"c$c\", m::id (&c$c::id, \"id\"),"
    echo "    m::column (&c$c::s0, \"s0\"),"
    [[ $c -gt 0 ]] && echo "    m::to_one (&c$c::r, \"r\"),"
    [[ $c -eq 0 ]] && echo "    m::column (&c$c::x, \"x\"),"
    for ((k = 1; k < last; k++)); do
      if ((k % 2)); then v=i$k; else v=d$k; fi
      sep=","; [[ $k -eq $((last - 1)) ]] && sep=");"
      echo "    m::column (&c$c::$v, \"$v\")$sep"
    done
    echo "}"
  done
}

# every <n> [extern]: n classes of 10 columns (an id, a text, a relation to
# the previous class, integers and reals), every operation on each; with
# extern, the operations instantiated in another source (the calls only).
every ()
{
  local n=$1 f=$work/every-$1${2-}.cpp
  {
    echo '#include <memory>'
    echo '#include <string>'
    echo '#include <vector>'
    echo '#include <vesk/query.hpp>'
    echo '#include <vesk/sqlite/mapping.hpp>'
    echo 'namespace gen {'
    echo 'namespace m = vesk::mapping;'
    classes "$n" 8
    echo '}'
    if [[ ${2-} == extern ]]; then
      for ((c = 0; c < n; c++)); do
        echo "extern VESK_MAPPING_INSTANTIATE (gen::c$c, vesk::sqlite::mapping_traits);"
      done
    fi
    echo 'namespace m = vesk::mapping;'
    echo 'void use (vesk::sqlite::database& db, const vesk::query_base& q) {'
    for ((c = 0; c < n; c++)); do
      t=gen::c$c
      echo "  { $t o; auto p (std::make_shared<$t> ());"
      echo "    std::vector<std::shared_ptr<$t>> v;"
      echo "    m::persist (db, o); m::persist (db, p); m::persist (db, v);"
      echo "    m::load<$t> (db, 1); m::find<$t> (db, 1); m::reload (db, o);"
      echo "    m::update (db, o); m::erase (db, o); m::erase<$t> (db, 1);"
      echo "    m::query<$t> (db, q); m::count<$t> (db, q);"
      echo "    m::erase_query<$t> (db, q); }"
    done
    echo '}'
  } > "$f"
  echo "$f"
}

# hand <n>: the classes of every <n> and the same operations written by
# hand on SQLite's C API (a statement prepared per call, the columns bound
# and read one by one, a relation loaded by its id).
hand_every ()
{
  local n=$1 f=$work/hand-$1.cpp
  {
    echo '#include <memory>'
    echo '#include <stdexcept>'
    echo '#include <string>'
    echo '#include <vector>'
    echo '#include <sqlite3.h>'
    echo 'namespace gen {'
    echo 'struct stmt {'
    echo '  sqlite3* db; sqlite3_stmt* s = nullptr;'
    echo '  stmt (sqlite3* d, const std::string& t): db (d) {'
    echo '    if (sqlite3_prepare_v2 (d, t.c_str (), -1, &s, nullptr) != SQLITE_OK)'
    echo '      throw std::runtime_error (sqlite3_errmsg (d)); }'
    echo '  ~stmt () {sqlite3_finalize (s);}'
    echo '  bool step () { int r (sqlite3_step (s)); if (r == SQLITE_ROW) return true;'
    echo '    if (r != SQLITE_DONE) throw std::runtime_error (sqlite3_errmsg (db));'
    echo '    return false; }'
    echo '};'
    echo 'inline std::string text (sqlite3_stmt* s, int c) {'
    echo '  const unsigned char* p (sqlite3_column_text (s, c));'
    echo '  return p ? std::string (reinterpret_cast<const char*> (p),'
    echo '    std::size_t (sqlite3_column_bytes (s, c))) : std::string (); }'
    for ((c = 0; c < n; c++)); do
      local t=c$c cols="s0" binds="" reads="" sets sel marks
      echo "struct $t {"
      echo "  long long id = 0;"
      echo "  std::string s0;"
      if ((c > 0)); then echo "  std::shared_ptr<c$((c - 1))> r;"; cols+=", r"
      else echo "  int x = 0;"; cols+=", x"; fi
      # The other columns: their members, binding and reading at once.
      for ((k = 1; k < 8; k++)); do
        if ((k % 2)); then v=i$k ty="long long" api=int64
        else v=d$k ty=double api=double; fi
        echo "  $ty $v = 0;"
        cols+=", $v"
        binds+="  sqlite3_bind_$api (s, $((k + 2)), o.$v);"$'\n'
        reads+="  o.$v = sqlite3_column_$api (s, $((k + 2)));"$'\n'
      done
      echo "};"
      marks=$(printf '?, %.0s' $(seq 9))?
      sel="id, $cols"
      sets=$(echo "$cols" | sed 's/\([a-z0-9]*\)\(,\|$\)/\1 = ?\2/g')
      echo "std::unique_ptr<$t> find_$t (sqlite3*, long long);"
      echo "void bind_$t (sqlite3_stmt* s, const $t& o) {"
      echo "  sqlite3_bind_text (s, 1, o.s0.data (), int (o.s0.size ()), SQLITE_STATIC);"
      if ((c > 0)); then
        echo "  if (o.r) sqlite3_bind_int64 (s, 2, o.r->id); else sqlite3_bind_null (s, 2);"
      else echo "  sqlite3_bind_int (s, 2, o.x);"; fi
      printf '%s}\n' "$binds"
      echo "void read_$t (sqlite3* db, sqlite3_stmt* s, $t& o) {"
      echo "  o.id = sqlite3_column_int64 (s, 0); o.s0 = text (s, 1);"
      if ((c > 0)); then
        echo "  if (sqlite3_column_type (s, 2) == SQLITE_NULL) o.r.reset ();"
        echo "  else o.r = find_c$((c - 1)) (db, sqlite3_column_int64 (s, 2));"
      else echo "  static_cast<void> (db); o.x = sqlite3_column_int (s, 2);"; fi
      printf '%s}\n' "$reads"
      echo "void persist (sqlite3* db, $t& o) {"
      echo "  stmt s (db, \"INSERT INTO $t ($cols) VALUES ($marks)\");"
      echo "  bind_$t (s.s, o); s.step (); o.id = sqlite3_last_insert_rowid (db); }"
      echo "void persist (sqlite3* db, std::vector<std::shared_ptr<$t>>& v) {"
      echo "  for (auto& p: v) persist (db, *p); }"
      echo "std::unique_ptr<$t> find_$t (sqlite3* db, long long id) {"
      echo "  stmt s (db, \"SELECT $sel FROM $t WHERE id = ?\");"
      echo "  sqlite3_bind_int64 (s.s, 1, id);"
      echo "  if (!s.step ()) return nullptr;"
      echo "  std::unique_ptr<$t> o (new $t); read_$t (db, s.s, *o); return o; }"
      echo "std::unique_ptr<$t> load_$t (sqlite3* db, long long id) {"
      echo "  std::unique_ptr<$t> o (find_$t (db, id));"
      echo "  if (!o) throw std::runtime_error (\"$t: no such object\");"
      echo "  return o; }"
      echo "void reload (sqlite3* db, $t& o) {"
      echo "  stmt s (db, \"SELECT $sel FROM $t WHERE id = ?\");"
      echo "  sqlite3_bind_int64 (s.s, 1, o.id);"
      echo "  if (!s.step ()) throw std::runtime_error (\"$t: no such object\");"
      echo "  read_$t (db, s.s, o); }"
      echo "void update (sqlite3* db, const $t& o) {"
      echo "  stmt s (db, \"UPDATE $t SET $sets WHERE id = ?\");"
      echo "  bind_$t (s.s, o); sqlite3_bind_int64 (s.s, 10, o.id); s.step ();"
      echo "  if (sqlite3_changes (db) == 0) throw std::runtime_error (\"$t: no such object\"); }"
      echo "void erase_$t (sqlite3* db, long long id) {"
      echo "  stmt s (db, \"DELETE FROM $t WHERE id = ?\");"
      echo "  sqlite3_bind_int64 (s.s, 1, id); s.step ();"
      echo "  if (sqlite3_changes (db) == 0) throw std::runtime_error (\"$t: no such object\"); }"
      echo "void erase (sqlite3* db, const $t& o) {erase_$t (db, o.id);}"
      echo "std::vector<$t> query_$t (sqlite3* db, const std::string& w) {"
      echo "  stmt s (db, \"SELECT $sel FROM $t WHERE \" + w);"
      echo "  std::vector<$t> r;"
      echo "  while (s.step ()) {r.emplace_back (); read_$t (db, s.s, r.back ());}"
      echo "  return r; }"
      echo "long long count_$t (sqlite3* db, const std::string& w) {"
      echo "  stmt s (db, \"SELECT COUNT(*) FROM $t WHERE \" + w);"
      echo "  s.step (); return sqlite3_column_int64 (s.s, 0); }"
      echo "long long erase_query_$t (sqlite3* db, const std::string& w) {"
      echo "  stmt s (db, \"DELETE FROM $t WHERE \" + w);"
      echo "  s.step (); return sqlite3_changes (db); }"
    done
    echo '}'
    echo 'void use (sqlite3* db, const std::string& q) {'
    for ((c = 0; c < n; c++)); do
      t=c$c
      echo "  { gen::$t o; auto p (std::make_shared<gen::$t> ());"
      echo "    std::vector<std::shared_ptr<gen::$t>> v;"
      echo "    gen::persist (db, o); gen::persist (db, *p); gen::persist (db, v);"
      echo "    gen::load_$t (db, 1); gen::find_$t (db, 1); gen::reload (db, o);"
      echo "    gen::update (db, o); gen::erase (db, o); gen::erase_$t (db, 1);"
      echo "    gen::query_$t (db, q); gen::count_$t (db, q);"
      echo "    gen::erase_query_$t (db, q); }"
    done
    echo '}'
  } > "$f"
  echo "$f"
}

if [[ ${1-} == --every ]]; then
  f=$(every "$2")
  /usr/bin/time -f "%e s %M KB" g++ "${flags[@]}" -ftime-report -c "$f" \
    -o "$work/out.o" 2>&1 | grep -E "TOTAL|phase|s [0-9]+ KB" || true
  cp "$work/out.o" "${VESK_KEEP_OBJECT:-/dev/null}" 2>/dev/null || true
  ls -l "$work/out.o" | awk '{print "object", $5, "bytes"}'
  exit 0
fi

generate ()
{
  local n=$1 f=$work/model-$1.cpp
  {
    echo '#include <memory>'
    echo '#include <string>'
    echo '#include <vesk/sqlite/mapping.hpp>'
    echo 'namespace gen {'
    echo 'namespace m = vesk::mapping;'
    classes "$n" 18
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
for n in 1 5 10 20; do
  row "hand $n" "$(hand_every $n)"
  row "every $n" "$(every $n)"
  row "extern $n" "$(every $n extern)"
done
