#!/usr/bin/env bash
# A throwaway replicated PostgreSQL cluster for the failover tests: three
# Patroni nodes and a one-node etcd, loopback TCP only, on free ports chosen
# at start (so that several clusters and the tests' other servers can run
# side by side), no fsync, UTC, everything under DIR.
#
#   scripts/pgsql-cluster.sh start DIR [--sync|--async]
#                                   # etcd and three nodes; returns once a
#                                   # leader accepts writes and both
#                                   # replicas stream (--sync, the default:
#                                   # synchronous_mode on)
#   scripts/pgsql-cluster.sh env DIR [conninfo|node1|node2|node3|leader]
#                                   # the multi-host string (read-write),
#                                   # the per-node strings and the leader,
#                                   # as KEY='value' lines; with a name, that
#                                   # value alone
#   scripts/pgsql-cluster.sh status DIR
#   scripts/pgsql-cluster.sh stop DIR       # kill everything, delete DIR
#
# Events; each acts on the current leader, prints what it did and how long
# the cluster took to have a writable leader again (--no-wait: returns at
# once), and appends that line to DIR/events.log:
#
#   switchover DIR [nodeN]  # planned change of leader (to nodeN)
#   failover DIR            # the leader's Patroni stopped (SIGTERM): it
#                           # shuts its server down and hands over
#   kill DIR                # node loss: every process of the leader SIGKILLed
#   hang DIR                # every process of the leader SIGSTOPped
#   resume DIR              # SIGCONT to the hung node
#   heal DIR                # hung nodes resumed, stopped ones started; waits
#                           # until three nodes are healthy again, and
#                           # re-initialises from the leader a node that
#                           # does not stream within 45 s
#   sync DIR on|off         # synchronous_mode, waited for
#
# fixture-start is start for a CTest fixture: when the cluster cannot start
# it fails under CI (CI=true) and otherwise says so and succeeds, so that
# the tests skip with a message instead of not running.
#
# Every wait is bounded; a failed start leaves no process behind, and a
# failed wait prints the cluster's state and logs and keeps a copy of the
# logs in DIR.failed-TIME. As root
# (CI) the cluster's programs run as the postgres user (created when
# missing), since PostgreSQL refuses root. Nothing reads standard input and
# every program logs to DIR, so no inherited pipe stays open.

# The ports are read from DIR/ports (load_ports).
# shellcheck disable=SC2154
set -euo pipefail

# shellcheck source=scripts/pgsql-common.sh
. "$(dirname "$0")/pgsql-common.sh"

usage () {
  echo "usage: $0 start|fixture-start|env|status|switchover|failover|kill|hang|resume|heal|sync|stop DIR [...]" >&2
  exit 2
}

[[ $# -ge 2 ]] || usage
cmd=$1
dir=$2
shift 2
dir=${dir%/}

nodes="1 2 3"
# Seconds: a leader's key lives ttl after its last renewal; each node runs
# its loop every loop_wait. They bound how long a lost leader goes unseen.
ttl=5
loop_wait=1
retry_timeout=2

fail () {
  echo "pgsql-cluster: $*" >&2
  exit 1
}

now () {
  date +%s%N
}

# Seconds since $1 (from now), with two decimals.
since () {
  local t
  t=$(now)
  awk -v a="$1" -v b="$t" 'BEGIN {printf "%.2f", (b - a) / 1e9}'
}

# --- Programs -------------------------------------------------------------

find_programs () {
  bindir=$(find_bindir)
  [[ -x "$bindir/pg_rewind" && -x "$bindir/psql" ]] ||
    fail "no pg_rewind or psql beside $bindir/initdb"
  patroni=$(command -v patroni || true)
  etcd=$(command -v etcd || true)
  [[ -n "$patroni" ]] || fail "patroni is not installed (scripts/install-pgsql-deps.sh)"
  [[ -n "$etcd" ]] || fail "etcd is not installed (scripts/install-pgsql-deps.sh)"
  command -v curl >/dev/null 2>&1 || fail "curl is not installed"
  python=/usr/bin/python3
  [[ -x $python ]] || python=$(command -v python3 || true)
  [[ -n "$python" ]] || fail "python3 is not installed"
}

# Starts a program in the background as the server's user, in a session of
# its own (a signal to the caller's process group does not reach it), with
# no standard input and its output appended to log.
spawn () {
  local log=$1
  shift
  if [[ -n "$server_user" ]]; then
    set -- setpriv --reuid="$server_user" --regid="$server_user" \
                   --init-groups -- "$@"
  fi
  (cd / && exec setsid "$@" </dev/null >>"$log" 2>&1) &
}

# --- Processes ------------------------------------------------------------

# The processes whose command line holds one of the given texts, and all
# their descendants (PostgreSQL's children carry titles of their own).
process_tree () {
  local IFS=$'\n'
  ps -e -ww -o pid=,ppid=,args= 2>/dev/null | VESK_PATTERNS="$*" awk -v self=$$ '
    BEGIN {n = split (ENVIRON["VESK_PATTERNS"], p, "\n")}
    {
      pid = $1; ppid = $2; $1 = ""; $2 = ""
      parent[pid] = ppid
      for (i = 1; i <= n; ++i)
        if (p[i] != "" && index ($0, p[i]) && pid != self)
          hit[pid] = 1
    }
    END {
      for (more = 1; more;)
      {
        more = 0
        for (q in parent)
          if (!(q in hit) && (parent[q] in hit))
          {
            hit[q] = 1
            more = 1
          }
      }
      for (q in hit)
        print q
    }'
}

node_pids () {
  process_tree "$dir/node$1/"
}

all_pids () {
  process_tree "$dir/node1/" "$dir/node2/" "$dir/node3/" "$dir/etcd/"
}

signal () {
  local sig=$1
  shift
  [[ $# -eq 0 ]] || kill "-$sig" "$@" 2>/dev/null || true
}

# Kills every process of the cluster and waits (bounded) until they are
# gone.
kill_all () {
  local pids i
  for ((i = 0; i < 50; ++i)); do
    pids=$(all_pids)
    [[ -n "$pids" ]] || return 0
    # shellcheck disable=SC2086
    signal KILL $pids
    sleep 0.1
  done
  echo "pgsql-cluster: processes still running after SIGKILL: $(echo $pids)" >&2
  return 1
}

patroni_running () {
  [[ -n $(process_tree "$dir/node$1/patroni.yml") ]]
}

# --- Probes ---------------------------------------------------------------

# Sets etcd_client, etcd_peer, pg1..3 (the servers) and api1..3 (Patroni's
# REST interfaces).
load_ports () {
  [[ -f "$dir/ports" ]] || fail "no cluster in '$dir'"
  # shellcheck disable=SC1091
  . "$dir/ports"
}

# Free loopback ports below the ephemeral range (so that no outgoing
# connection takes one before its server binds it), held until all are
# found.
choose_ports () {
  "$python" - "$@" <<'EOF'
import random, socket, sys
names = sys.argv[1:]
held, ports = [], []
rng = random.SystemRandom ()
for attempt in range (2000):
    if len (ports) == len (names):
        break
    p = rng.randrange (20000, 32000)
    if p in ports:
        continue
    s = socket.socket ()
    try:
        s.bind (("127.0.0.1", p))
    except OSError:
        s.close ()
        continue
    held.append (s)
    ports.append (p)
if len (ports) != len (names):
    sys.exit ("no free ports")
for n, p in zip (names, ports):
    print ("%s=%d" % (n, p))
EOF
}

node_conninfo () {
  local p="pg$1"
  echo "host=127.0.0.1 port=${!p} user=postgres dbname=postgres connect_timeout=2"
}

cluster_conninfo () {
  echo "host=127.0.0.1,127.0.0.1,127.0.0.1 port=$pg1,$pg2,$pg3 user=postgres dbname=postgres target_session_attrs=read-write connect_timeout=2"
}

# psql on node N, bounded by the connect and statement timeouts.
sql () {
  local n=$1
  shift
  "$bindir/psql" -X -A -t -q \
    -d "$(node_conninfo "$n") options='-c statement_timeout=3000'" \
    -c "$*" </dev/null 2>/dev/null
}

# The HTTP status of GET path on the REST interface of each node not hung,
# as "N code" lines (000 for no answer), asked of all nodes at once.
rest_codes () {
  local path=$1 n a urls=() hung
  hung=$(hung_nodes)
  for n in $nodes; do
    # A stopped node would hold the answer of the others for the timeout.
    ! grep -qx "$n" <<<"$hung" || continue
    a="api$n"
    urls+=("http://127.0.0.1:${!a}$path#$n")
  done
  curl -s -Z -o /dev/null -m 1 -w '%{url_effective} %{http_code}\n' \
       "${urls[@]}" 2>/dev/null | sed 's/.*#\([0-9]*\) /\1 /' || true
}

# The node whose REST interface says it is the writable leader, or nothing.
leader () {
  rest_codes /primary | awk '$2 == 200 {print $1; exit}'
}

# The leader when it accepts writes: its Patroni says so and its server is
# out of recovery.
writable_leader () {
  local n
  n=$(leader)
  [[ -n "$n" ]] || return 1
  [[ $(sql "$n" "SELECT pg_is_in_recovery ()") == f ]] || return 1
  echo "$n"
}

hung_nodes () {
  cat "$dir/hung" 2>/dev/null || true
}

sync_wanted () {
  [[ $(cat "$dir/sync" 2>/dev/null) == on ]]
}

# Fails, noting why in DIR/unhealthy for a failure's account.
unhealthy () {
  echo "$*" 2>/dev/null >"$dir/unhealthy" || true
  return 1
}

# Three healthy nodes: a writable leader, both others running replicas
# that stream from it (one of them synchronous under synchronous_mode),
# none hung.
healthy () {
  local l codes streaming sync_count
  [[ -z $(hung_nodes) ]] || unhealthy "a node is hung" || return 1
  l=$(writable_leader) || unhealthy "no writable leader" || return 1
  codes=$(rest_codes /health)
  [[ $(awk '$2 == 200' <<<"$codes" | wc -l) -eq 3 ]] ||
    unhealthy "/health answered" "${codes//$'\n'/, }" || return 1
  streaming=$(sql "$l" "SELECT count (*) FROM pg_stat_replication WHERE state = 'streaming'") ||
    unhealthy "no answer from the leader node$l" || return 1
  [[ "$streaming" == 2 ]] ||
    unhealthy "$streaming replicas streaming from node$l" || return 1
  if sync_wanted; then
    # The key that names the synchronous standby, without which no
    # replica may take over automatically, is written after the server
    # reports the standby synchronous.
    sync_count=$(sql "$l" "SELECT count (*) FROM pg_stat_replication WHERE sync_state = 'sync'") ||
      unhealthy "no answer from the leader node$l" || return 1
    [[ "$sync_count" -ge 1 ]] ||
      unhealthy "no synchronous replica of node$l" || return 1
    [[ $(rest_codes /sync | awk '$2 == 200' | wc -l) -ge 1 ]] ||
      unhealthy "no node answers /sync" || return 1
  else
    [[ -z $(sql "$l" "SHOW synchronous_standby_names") ]] ||
      unhealthy "node$l still names synchronous standbys" || return 1
  fi
  rm -f "$dir/unhealthy"
}

# wait_for SECONDS WHAT COMMAND...: runs COMMAND every 0.1 s until it
# succeeds (its output then goes to standard output) or SECONDS pass.
wait_for () {
  local limit=$1 what=$2 start out
  shift 2
  start=$(now)
  while true; do
    if out=$("$@"); then
      [[ -z "$out" ]] || echo "$out"
      return 0
    fi
    if (( ($(now) - start) / 1000000000 >= limit )); then
      echo "pgsql-cluster: no $what after ${limit} s" >&2
      return 1
    fi
    sleep 0.1
  done
}

# A writable leader other than node $1.
new_leader () {
  local l
  l=$(writable_leader) || return 1
  [[ "$l" != "$1" ]] || return 1
  echo "$l"
}

# For a failure, on standard error: each node's role and its Patroni's
# own account, the leader's replication, the last lines of every log; and
# a copy of the logs kept in DIR.failed-TIME (beside DIR, which stop
# deletes), named there.
show_logs () {
  local f n a l keep
  # After a start that failed in a subshell, its programs and ports are
  # found again.
  [[ -n "${bindir:-}" ]] || bindir=$(find_bindir 2>/dev/null) || true
  [[ ! -f "$dir/ports" ]] || load_ports
  {
    echo "--- the cluster when it failed"
    if [[ -f "$dir/unhealthy" ]]; then
      echo "not healthy: $(cat "$dir/unhealthy")"
    fi
    status 2>&1 || true
    for n in $nodes; do
      ! grep -qx "$n" <<<"$(hung_nodes)" || continue
      a="api$n"
      echo "node$n says: $(curl -s -m 1 "http://127.0.0.1:${!a}/patroni" 2>/dev/null || true)"
    done
    l=$(leader || true)
    if [[ -n "$l" && -n "$bindir" ]]; then
      echo "replication on node$l:"
      sql "$l" "SELECT application_name, state, sync_state, replay_lsn FROM pg_stat_replication" || true
    fi
    for f in "$dir"/etcd/etcd.log "$dir"/node*/patroni.log "$dir"/node*/postgres.log; do
      if [[ -f "$f" ]]; then
        echo "--- $f"
        tail -n 40 "$f"
      fi
    done
  } >&2
  keep="$dir.failed-$(date -u +%Y%m%dT%H%M%S)"
  if mkdir -p "$keep" 2>/dev/null; then
    cp "$dir/events.log" "$dir/etcd/etcd.log" "$keep/" 2>/dev/null || true
    for n in $nodes; do
      mkdir -p "$keep/node$n" || true
      cp "$dir/node$n"/*.log "$dir/node$n/patroni.yml" "$keep/node$n/" 2>/dev/null || true
    done
    echo "pgsql-cluster: the logs are kept in $keep" >&2
  fi
}

# --- Start ----------------------------------------------------------------

patroni_config () {
  local n=$1 pg="pg$1" api="api$1" shm="" sync=false
  if small_shm; then
    shm="dynamic_shared_memory_type: mmap"
  fi
  if sync_wanted; then
    sync=true
  fi
  cat <<EOF
# Throwaway test cluster node (scripts/pgsql-cluster.sh).
scope: vesk
name: node$n
namespace: /vesk/
log:
  level: INFO
restapi:
  listen: 127.0.0.1:${!api}
  connect_address: 127.0.0.1:${!api}
# etcd's v2 interface: through the v3 one this Patroni (3.0) writes its
# leader key back without a condition when it resumes after a stop, and two
# nodes lead at once.
etcd:
  host: 127.0.0.1:$etcd_client
  protocol: http
watchdog:
  mode: off
bootstrap:
  dcs:
    ttl: $ttl
    loop_wait: $loop_wait
    retry_timeout: $retry_timeout
    maximum_lag_on_failover: 16777216
    synchronous_mode: $sync
    postgresql:
      use_pg_rewind: true
      use_slots: true
      remove_data_directory_on_rewind_failure: true
      remove_data_directory_on_diverged_timelines: true
      parameters:
        wal_log_hints: 'on'
        max_connections: 200
        max_wal_senders: 10
        max_replication_slots: 10
        wal_keep_size: 128MB
  initdb:
    - encoding: UTF8
    - locale: C
    - auth: trust
postgresql:
  listen: 127.0.0.1:${!pg}
  connect_address: 127.0.0.1:${!pg}
  data_dir: $dir/node$n/data
  bin_dir: $bindir
  pgpass: $dir/node$n/pgpass
  use_unix_socket: false
  authentication:
    superuser:
      username: postgres
      password: vesk
    replication:
      username: postgres
      password: vesk
  pg_hba:
    - host all all 127.0.0.1/32 trust
    - host replication all 127.0.0.1/32 trust
  parameters:
    unix_socket_directories: ''
    fsync: 'off'
    timezone: UTC
    shared_buffers: 32MB
    logging_collector: 'on'
    log_directory: $dir/node$n
    log_filename: postgres.log
    log_min_messages: warning
    $shm
EOF
}

start_etcd () {
  mkdir -p "$dir/etcd"
  [[ -z "$server_user" ]] || chown "$server_user:" "$dir/etcd"
  spawn "$dir/etcd/etcd.log" "$etcd" --name vesk --data-dir "$dir/etcd/data" \
    --listen-client-urls "http://127.0.0.1:$etcd_client" \
    --advertise-client-urls "http://127.0.0.1:$etcd_client" \
    --listen-peer-urls "http://127.0.0.1:$etcd_peer" \
    --initial-advertise-peer-urls "http://127.0.0.1:$etcd_peer" \
    --initial-cluster "vesk=http://127.0.0.1:$etcd_peer" \
    --initial-cluster-state new --enable-v2=true --log-level warn
  etcd_up () {
    curl -s -m 1 "http://127.0.0.1:$etcd_client/health" 2>/dev/null |
      grep -q '"health":"true"'
  }
  wait_for 20 "etcd answering" etcd_up
}

start_node () {
  spawn "$dir/node$1/patroni.log" "$patroni" "$dir/node$1/patroni.yml"
}

start () {
  local sync=on t0 n
  case "${1:-}" in
    ""|--sync) ;;
    --async) sync=off ;;
    *) usage ;;
  esac
  t0=$(now)

  find_programs
  setup_user

  if [[ -d "$dir" ]]; then
    kill_all || true
    rm -rf "$dir"
  fi
  mkdir -p "$dir"
  chmod 700 "$dir"
  echo "$sync" >"$dir/sync"
  choose_ports etcd_client etcd_peer pg1 pg2 pg3 api1 api2 api3 >"$dir/ports" ||
    fail "no free ports"
  load_ports

  for n in $nodes; do
    mkdir -p "$dir/node$n"
    patroni_config "$n" >"$dir/node$n/patroni.yml"
    : >"$dir/node$n/pgpass"
    chmod 600 "$dir/node$n/pgpass"
    chmod 700 "$dir/node$n"
  done
  if [[ -n "$server_user" ]]; then
    chown -R "$server_user:" "$dir"
  fi

  start_etcd || return 1
  for n in $nodes; do
    start_node "$n"
  done
  wait_for 90 "healthy cluster" healthy >/dev/null || return 1
  echo "start: healthy after $(since "$t0") s (leader node$(leader))" |
    tee -a "$dir/events.log" >&2
  print_env
}

# Start, and on failure the logs shown and no process left.
start_or_clean () {
  local rc
  set +e
  (set -e; start "$@")
  rc=$?
  set -e
  [[ $rc -ne 0 ]] || return 0
  echo "pgsql-cluster: the cluster in '$dir' did not start; its logs:" >&2
  show_logs
  kill_all || true
  return 1
}

# --- Commands -------------------------------------------------------------

print_env () {
  local n l
  load_ports
  echo "VESK_PGSQL_CLUSTER_CONNINFO='$(cluster_conninfo)'"
  for n in $nodes; do
    echo "VESK_PGSQL_CLUSTER_NODE$n='$(node_conninfo "$n")'"
  done
  l=$(leader || true)
  echo "VESK_PGSQL_CLUSTER_LEADER='${l:+node$l}'"
}

env_value () {
  local l
  load_ports
  case "$1" in
    conninfo) cluster_conninfo ;;
    node1|node2|node3) node_conninfo "${1#node}" ;;
    leader)
      l=$(leader || true)
      [[ -n "$l" ]] || fail "no leader"
      echo "node$l"
      ;;
    *) usage ;;
  esac
}

# GET path on node n's REST interface: its HTTP status, 000 for none.
rest_code () {
  local a="api$1"
  curl -s -o /dev/null -m 1 -w '%{http_code}' \
       "http://127.0.0.1:${!a}$2" 2>/dev/null || true
}

status () {
  local n role pids
  load_ports
  for n in $nodes; do
    pids=$(node_pids "$n" | wc -l)
    role=down
    if grep -qx "$n" "$dir/hung" 2>/dev/null; then
      role=hung
    elif [[ $pids -gt 0 ]]; then
      if [[ $(rest_code "$n" /primary) == 200 ]]; then
        role=leader
      elif [[ $(rest_code "$n" /sync) == 200 ]]; then
        role="synchronous replica"
      elif [[ $(rest_code "$n" /replica) == 200 ]]; then
        role=replica
      else
        role=starting
      fi
    fi
    echo "node$n: $role, $pids processes; $(node_conninfo "$n")"
  done
  echo "synchronous_mode $(cat "$dir/sync")"
}

# Records and prints an event's line.
event () {
  echo "$*" | tee -a "$dir/events.log"
}

# Waits for a writable leader other than $2 after the event $1 began at
# $3, unless --no-wait was given.
settle () {
  local what=$1 old=$2 t0=$3 l
  if [[ $no_wait -eq 1 ]]; then
    event "$what: node$old (not waited for)"
    return 0
  fi
  l=$(wait_for 60 "new leader after $what of node$old" new_leader "$old") || {
    show_logs
    return 1
  }
  event "$what: node$old -> node$l, writable after $(since "$t0") s"
}

current_leader () {
  local l
  l=$(wait_for 10 "leader" leader) || fail "no leader to act on"
  echo "$l"
}

switchover () {
  local l candidate="" t0 body
  l=$(current_leader)
  if [[ -n "${1:-}" ]]; then
    candidate=${1#node}
    body="{\"leader\": \"node$l\", \"candidate\": \"node$candidate\"}"
  else
    body="{\"leader\": \"node$l\"}"
  fi
  t0=$(now)
  local a="api$l" out
  out=$(curl -s -m 30 -X POST -H 'Content-Type: application/json' -d "$body" \
             "http://127.0.0.1:${!a}/switchover" 2>&1) || fail "switchover request failed: $out"
  grep -qi "switched over\|scheduled" <<<"$out" || fail "switchover refused: $out"
  settle switchover "$l" "$t0"
}

failover () {
  local l t0
  l=$(current_leader)
  t0=$(now)
  # shellcheck disable=SC2046
  signal TERM $(process_tree "$dir/node$l/patroni.yml")
  settle failover "$l" "$t0"
}

# Stops every process of node n and prints their ids. A process forked
# after a listing (a backend for a new connection, which the pool's closes
# and reopens make often) escapes that listing's signal, and once its
# parent is killed it is no longer found as a descendant: an orphan backend
# that serves its client on, or blocks it for ever on a lock that a killed
# process held. So the node is listed and stopped again until a listing
# finds nothing new (a stopped parent forks no more), at most 20 times.
stop_node () {
  local n=$1 pids more i
  pids=$(node_pids "$n")
  for ((i = 0; i < 20; ++i)); do
    # shellcheck disable=SC2086
    signal STOP $pids
    more=$(comm -13 <(sort <<<"$pids") <(node_pids "$n" | sort))
    [[ -n "$more" ]] || break
    pids=$(printf '%s\n%s\n' "$pids" "$more")
  done
  echo "$pids"
}

node_loss () {
  local l t0 pids
  l=$(current_leader)
  t0=$(now)
  # Stopped first, so that no process of the node sees another die.
  pids=$(stop_node "$l")
  # shellcheck disable=SC2086
  signal KILL $pids
  settle "node loss" "$l" "$t0"
}

hang () {
  local l t0
  l=$(current_leader)
  t0=$(now)
  echo "$l" >>"$dir/hung"
  stop_node "$l" >/dev/null
  settle hang "$l" "$t0"
}

resume () {
  local n
  for n in $(hung_nodes); do
    # shellcheck disable=SC2046
    signal CONT $(node_pids "$n")
    event "resume: node$n"
  done
  rm -f "$dir/hung"
}

# The nodes other than the leader $1 that do not stream from it.
not_streaming () {
  local l=$1 n s
  s=$(sql "$l" "SELECT application_name FROM pg_stat_replication WHERE state = 'streaming'") || s=""
  for n in $nodes; do
    [[ $n == "$l" ]] || grep -qx "node$n" <<<"$s" || echo "$n"
  done
}

# Node n rebuilt as a fresh copy of the leader, whatever it is doing and
# whatever its data directory holds: by its Patroni when it answers, else
# (its Patroni gone, say after finding a data directory of another
# cluster) by removing its data directory and starting Patroni again,
# which then copies the leader's. Prints what was done.
reinit_node () {
  local n=$1 a="api$1" out="" i
  if patroni_running "$n"; then
    out=$(curl -s -m 10 -X POST -H 'Content-Type: application/json' \
               -d '{"force": true}' "http://127.0.0.1:${!a}/reinitialize" 2>&1) || true
  fi
  if [[ "$out" == "reinitialize started"* ]]; then
    echo "$out"
    return 0
  fi
  for ((i = 0; i < 50; ++i)); do
    # shellcheck disable=SC2046
    signal KILL $(node_pids "$n")
    [[ -n $(node_pids "$n") ]] || break
    sleep 0.1
  done
  rm -rf "$dir/node$n/data"
  start_node "$n"
  echo "data directory removed, Patroni started again (it had answered: ${out:-nothing})"
}

# Within rejoin_bound seconds a node that was stopped, killed or hung is
# a streaming replica again (a rewind included); one that is not by then
# is re-initialised from the leader, and heal waits again.
rejoin_bound=45

heal () {
  local n t0 l late a
  t0=$(now)
  resume >/dev/null
  for n in $nodes; do
    if ! patroni_running "$n"; then
      start_node "$n"
    fi
  done
  if ! wait_for "$rejoin_bound" "healthy cluster" healthy >/dev/null 2>&1; then
    echo "pgsql-cluster: not healthy after $rejoin_bound s: $(cat "$dir/unhealthy" 2>/dev/null)" >&2
    late=""
    if l=$(writable_leader); then
      late=$(not_streaming "$l")
    fi
    for n in $late; do
      a="api$n"
      {
        echo "--- node$n, not streaming from node$l: $(curl -s -m 1 "http://127.0.0.1:${!a}/patroni" 2>/dev/null || true)"
        tail -n 15 "$dir/node$n/patroni.log" "$dir/node$n/postgres.log" 2>/dev/null || true
      } >&2
      event "heal: node$n re-initialised from node$l after $(since "$t0") s: $(reinit_node "$n")"
    done
    wait_for 90 "healthy cluster" healthy >/dev/null || {
      show_logs
      return 1
    }
  fi
  event "heal: healthy after $(since "$t0") s (leader node$(leader))"
}

set_sync () {
  local v t0 a l
  case "${1:-}" in
    on) v=true ;;
    off) v=false ;;
    *) usage ;;
  esac
  t0=$(now)
  l=$(current_leader)
  a="api$l"
  curl -s -m 10 -X PATCH -H 'Content-Type: application/json' \
       -d "{\"synchronous_mode\": $v}" "http://127.0.0.1:${!a}/config" \
       >/dev/null || fail "the configuration could not be changed"
  echo "$1" >"$dir/sync"
  wait_for 30 "synchronous_mode $1" healthy >/dev/null || {
    show_logs
    return 1
  }
  event "sync: synchronous_mode $1 after $(since "$t0") s"
}

no_wait=0
args=()
for a in "$@"; do
  if [[ "$a" == --no-wait ]]; then
    no_wait=1
  else
    args+=("$a")
  fi
done
set -- "${args[@]+"${args[@]}"}"

case "$cmd" in
  start)
    start_or_clean "$@"
    ;;
  fixture-start)
    fixture_start cluster cluster start_or_clean "$@"
    ;;
  env)
    find_programs
    if [[ -n "${1:-}" ]]; then
      env_value "$1"
    else
      print_env
    fi
    ;;
  status)
    find_programs
    status
    ;;
  stop)
    kill_all
    rm -rf "$dir"
    ;;
  switchover|failover|kill|hang|resume|heal|sync)
    find_programs
    setup_user
    load_ports
    case "$cmd" in
      switchover) switchover "$@" ;;
      failover) failover ;;
      kill) node_loss ;;
      hang) hang ;;
      resume) resume ;;
      heal) heal ;;
      sync) set_sync "$@" ;;
    esac
    ;;
  *)
    usage
    ;;
esac
