#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests: socket only (no TCP port, so
# it cannot collide with another server), no fsync, UTC, everything under DIR.
#
#   scripts/pgsql-server.sh start DIR [--standby|--pooler|--tcp PORT]
#                                                  # initdb and start (DIR is
#                                                  # created, short: sockets)
#   scripts/pgsql-server.sh env DIR                # the connection string
#   scripts/pgsql-server.sh stop DIR               # stop and delete DIR
#
# With --tcp PORT the server also listens on localhost:PORT (trust
# authentication: for a throwaway server only), and start and env print the
# TCP string, host=localhost port=PORT user=postgres dbname=postgres.
#
# With --standby a streaming standby of the primary runs beside it (port
# 5433 on the same socket directory); env then prints a multi-host string
# that finds the read-write one. With --pooler a PgBouncer in transaction
# mode with one server connection per database runs in front of it (port
# 6432, same directory; `env DIR pooler` prints its string; user postgres
# may change its settings on the console, database pgbouncer). For failure
# tests:
#
#   scripts/pgsql-server.sh crash DIR [primary|standby]   # stop -m immediate
#   scripts/pgsql-server.sh restart DIR                   # restart -m fast
#   scripts/pgsql-server.sh promote DIR                   # standby -> primary
#
# fixture-start is start for a CTest fixture: when the server cannot start it
# fails under CI (CI=true) and otherwise says so and succeeds, so that the
# tests skip with a message instead of not running.
#
# As root (CI) the server's tools run as the postgres user (created when
# missing), since initdb refuses root. Nothing reads standard input and the
# server logs to DIR/*.log, so no inherited pipe stays open.
set -euo pipefail

# shellcheck source=scripts/pgsql-common.sh
. "$(dirname "$0")/pgsql-common.sh"

usage () {
  echo "usage: $0 start|fixture-start|env|stop|crash|restart|promote DIR [...]" >&2
  exit 2
}

[[ $# -ge 2 ]] || usage
cmd=$1
dir=$2
shift 2

primary_port=5432
standby_port=5433
pooler_port=6432

# Runs a server tool as the server's user, from a directory that user can
# read.
as_server () {
  if [[ -z "$server_user" ]]; then
    (cd / && "$@")
  elif command -v setpriv >/dev/null 2>&1; then
    (cd / && setpriv --reuid="$server_user" --regid="$server_user" \
                     --init-groups -- "$@")
  elif command -v runuser >/dev/null 2>&1; then
    (cd / && runuser -u "$server_user" -- "$@")
  else
    (cd / && su -s /bin/sh "$server_user" -c "$(printf '%q ' "$@")")
  fi
}

conninfo () {
  if [[ "${1:-}" == "pooler" ]]; then
    echo "host=$dir port=$pooler_port user=postgres dbname=postgres"
  elif [[ -f "$dir/tcp-port" ]]; then
    echo "host=localhost port=$(cat "$dir/tcp-port") user=postgres dbname=postgres"
  elif [[ -d "$dir/standby" ]]; then
    echo "host=$dir,$dir port=$primary_port,$standby_port user=postgres dbname=postgres target_session_attrs=read-write"
  else
    echo "host=$dir port=$primary_port user=postgres dbname=postgres"
  fi
}

server_config () {
  local port=$1
  local listen=${2:-}
  local shm=""
  if small_shm; then
    shm="dynamic_shared_memory_type = mmap"
  fi
  cat <<EOF

# Throwaway test server (scripts/pgsql-server.sh).
listen_addresses = '$listen'
unix_socket_directories = '$dir'
port = $port
fsync = off
synchronous_commit = off
full_page_writes = off
timezone = 'UTC'
max_connections = 200
shared_buffers = 32MB
max_prepared_transactions = 0
logging_collector = off
log_min_messages = warning
$shm
EOF
}

wait_ready () {
  local port=$1
  local i
  for ((i = 0; i < 100; ++i)); do
    if as_server "$bindir/pg_isready" -q -h "$dir" -p "$port" </dev/null; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

stop_all () {
  local d
  if [[ -f "$dir/pgbouncer.pid" ]]; then
    kill "$(cat "$dir/pgbouncer.pid")" 2>/dev/null || true
    for ((d = 0; d < 50; ++d)); do
      [[ -f "$dir/pgbouncer.pid" ]] || break
      sleep 0.1
    done
  fi
  for d in standby primary; do
    if [[ -f "$dir/$d/postmaster.pid" ]]; then
      as_server "$bindir/pg_ctl" -D "$dir/$d" -m immediate -w -t 30 stop \
        </dev/null >/dev/null 2>&1 || true
    fi
  done
}

start () {
  local standby=0 pooler=0 tcp_port=""
  if [[ "${1:-}" == "--standby" ]]; then
    standby=1
  elif [[ "${1:-}" == "--pooler" ]]; then
    pooler=1
  elif [[ "${1:-}" == "--tcp" ]]; then
    tcp_port=${2:-}
    if [[ ! "$tcp_port" =~ ^[0-9]+$ ]]; then
      echo "pgsql-server: --tcp needs a port number" >&2
      return 1
    fi
  fi

  bindir=$(find_bindir)
  setup_user

  # The socket path (DIR/.s.PGSQL.5432) must stay within 107 bytes.
  if [[ ${#dir} -gt 80 ]]; then
    echo "pgsql-server: '$dir' is too long for a socket directory" >&2
    return 1
  fi

  if [[ -d "$dir" ]]; then
    stop_all
    rm -rf "$dir"
  fi
  mkdir -p "$dir"
  chmod 700 "$dir"
  if [[ -n "$server_user" ]]; then
    chown "$server_user:" "$dir"
  fi

  local locale=C.UTF-8
  if ! locale -a 2>/dev/null | grep -qi '^c\.utf-\?8$'; then
    locale=C
  fi

  as_server "$bindir/initdb" -D "$dir/primary" -U postgres --auth=trust \
            --encoding=UTF8 --locale="$locale" --no-sync \
            </dev/null >"$dir/initdb.log" 2>&1 || {
    cat "$dir/initdb.log" >&2
    return 1
  }
  if [[ -n "$tcp_port" ]]; then
    # The port is the socket's too (DIR/.s.PGSQL.PORT).
    server_config "$primary_port" localhost |
      as_server tee -a "$dir/primary/postgresql.conf" >/dev/null
    printf 'port = %s\n' "$tcp_port" |
      as_server tee -a "$dir/primary/postgresql.conf" >/dev/null
    primary_port=$tcp_port
    echo "$tcp_port" >"$dir/tcp-port"
  else
    server_config "$primary_port" | as_server tee -a "$dir/primary/postgresql.conf" >/dev/null
  fi

  as_server "$bindir/pg_ctl" -D "$dir/primary" -l "$dir/primary.log" -w -t 60 \
            start </dev/null >/dev/null 2>&1 || {
    cat "$dir/primary.log" >&2 || true
    return 1
  }
  wait_ready "$primary_port"

  if [[ $standby -eq 1 ]]; then
    as_server "$bindir/pg_basebackup" -h "$dir" -p "$primary_port" \
              -U postgres -D "$dir/standby" -R -X stream --no-sync \
              </dev/null >"$dir/basebackup.log" 2>&1 || {
      cat "$dir/basebackup.log" >&2
      return 1
    }
    echo "port = $standby_port" | as_server tee -a "$dir/standby/postgresql.conf" >/dev/null
    as_server "$bindir/pg_ctl" -D "$dir/standby" -l "$dir/standby.log" -w \
              -t 60 start </dev/null >/dev/null 2>&1 || {
      cat "$dir/standby.log" >&2 || true
      return 1
    }
    wait_ready "$standby_port"
  fi

  if [[ $pooler -eq 1 ]]; then
    local pgbouncer
    pgbouncer=$(command -v pgbouncer || echo /usr/sbin/pgbouncer)
    if [[ ! -x "$pgbouncer" ]]; then
      echo "pgsql-server: pgbouncer is not installed" >&2
      return 1
    fi
    cat >"$dir/pgbouncer.ini" <<EOF
[databases]
postgres = host=$dir port=$primary_port dbname=postgres user=postgres

[pgbouncer]
listen_addr =
listen_port = $pooler_port
unix_socket_dir = $dir
auth_type = any
admin_users = postgres
pool_mode = transaction
default_pool_size = 1
max_client_conn = 100
server_reset_query =
logfile = $dir/pgbouncer.log
pidfile = $dir/pgbouncer.pid
EOF
    if [[ -n "$server_user" ]]; then
      chown "$server_user:" "$dir/pgbouncer.ini"
    fi
    as_server "$pgbouncer" -q -d "$dir/pgbouncer.ini" </dev/null >/dev/null 2>&1 || {
      cat "$dir/pgbouncer.log" >&2 || true
      return 1
    }
    wait_ready "$pooler_port"
  fi

  conninfo
}

case "$cmd" in
  start)
    start "$@"
    ;;
  fixture-start)
    fixture_start server pgsql start "$@"
    ;;
  env)
    conninfo "${1:-}"
    ;;
  stop)
    bindir=$(find_bindir)
    setup_user
    stop_all
    rm -rf "$dir"
    ;;
  crash)
    bindir=$(find_bindir)
    setup_user
    as_server "$bindir/pg_ctl" -D "$dir/${1:-primary}" -m immediate -w -t 30 \
              stop </dev/null >/dev/null
    ;;
  restart)
    bindir=$(find_bindir)
    setup_user
    if [[ -f "$dir/tcp-port" ]]; then
      primary_port=$(cat "$dir/tcp-port")
    fi
    as_server "$bindir/pg_ctl" -D "$dir/primary" -l "$dir/primary.log" \
              -m fast -w -t 60 restart </dev/null >/dev/null
    wait_ready "$primary_port"
    ;;
  promote)
    bindir=$(find_bindir)
    setup_user
    as_server "$bindir/pg_ctl" -D "$dir/standby" -w -t 60 promote \
              </dev/null >/dev/null
    ;;
  *)
    usage
    ;;
esac
