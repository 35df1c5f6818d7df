#!/bin/sh
# Installs what the PostgreSQL backend and its tests need: libpq's
# development files, a PostgreSQL server and PgBouncer (started per test
# run by scripts/pgsql-server.sh, never as a service). Debian or Ubuntu,
# run as root.
set -eu

exec "$(dirname "$0")/install-deps.sh" libpq-dev postgresql pgbouncer
