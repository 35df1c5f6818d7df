# Sourced by pgsql-server.sh and pgsql-cluster.sh: a libpq environment that
# no variable of the caller's steers, the server programs and the user that
# runs them.

unset PGHOST PGHOSTADDR PGPORT PGDATABASE PGUSER PGPASSWORD PGPASSFILE \
      PGSERVICE PGSERVICEFILE PGOPTIONS PGSSLMODE PGTARGETSESSIONATTRS \
      PGAPPNAME PGDATA PGCONNECT_TIMEOUT PGTZ PGCLIENTENCODING
export LC_ALL=C

# The directory of initdb and pg_ctl: pg_config's, else the newest
# Debian-style installation, else the one on PATH.
find_bindir () {
  local b
  if command -v pg_config >/dev/null 2>&1; then
    b=$(pg_config --bindir 2>/dev/null || true)
    if [[ -x "$b/initdb" && -x "$b/pg_ctl" ]]; then
      echo "$b"
      return
    fi
  fi
  for b in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    if [[ -x "$b/initdb" && -x "$b/pg_ctl" ]]; then
      echo "$b"
      return
    fi
  done
  if command -v initdb >/dev/null 2>&1; then
    dirname "$(command -v initdb)"
    return
  fi
  echo "$(basename "$0" .sh): no PostgreSQL server programs (initdb, pg_ctl) found" >&2
  return 1
}

# As root the servers run as the postgres user (created when missing),
# since initdb and postgres refuse root.
server_user=""
setup_user () {
  if [[ $(id -u) -ne 0 ]]; then
    return
  fi
  server_user=postgres
  if ! id "$server_user" >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin \
            "$server_user" </dev/null
  fi
}

# Whether /dev/shm is too small for parallel workers' segments (as in many
# containers): the servers then use mmap instead.
small_shm () {
  local kb
  kb=$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 {print $2}')
  [[ -z "$kb" || "$kb" -lt 262144 ]]
}

# fixture_start WHAT TESTS COMMAND...: COMMAND starts the servers of a CTest
# fixture. When it fails, the fixture fails under CI (CI=true) and otherwise
# says so and succeeds, so that the tests skip with a message instead of not
# running.
fixture_start () {
  local what=$1 tests=$2
  shift 2
  if ! "$@"; then
    if [[ "${CI:-}" == "true" ]]; then
      echo "$(basename "$0" .sh): the test $what did not start" >&2
      exit 1
    fi
    echo "$(basename "$0" .sh): no test $what could be started; the $tests tests will skip"
  fi
}
