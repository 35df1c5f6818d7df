#!/bin/sh
# Installs what the PostgreSQL backend and its tests need: libpq's
# development files, a PostgreSQL server and PgBouncer (started per test
# run by scripts/pgsql-server.sh, never as a service). Debian or Ubuntu,
# run as root.
set -eu

packages="libpq-dev postgresql pgbouncer"

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null |
    grep -q "install ok installed" || missing="$missing $p"
done

if [ -z "$missing" ]; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y --no-install-recommends $missing; then
  apt-get update
  apt-get install -y --no-install-recommends $missing
fi
