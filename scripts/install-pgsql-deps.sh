#!/bin/sh
# Installs what the PostgreSQL backend and its tests need: libpq's
# development files, a PostgreSQL server and PgBouncer (started per test
# run by scripts/pgsql-server.sh, never as a service), and for the cluster
# tests Patroni, etcd and curl (a three-node cluster per test run, started
# by scripts/pgsql-cluster.sh). Debian or Ubuntu, as root (or through sudo
# when it needs no password). Only missing packages are installed.
set -eu

packages="libpq-dev postgresql pgbouncer patroni etcd-server curl"

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null |
    grep -q "install ok installed" || missing="$missing $p"
done

if [ -z "$missing" ]; then
  exit 0
fi

as_root=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    as_root="sudo -n"
  else
    echo "install-pgsql-deps: missing packages:$missing (run as root to install them)" >&2
    exit 1
  fi
fi

export DEBIAN_FRONTEND=noninteractive
if ! $as_root apt-get install -y --no-install-recommends $missing </dev/null; then
  $as_root apt-get update </dev/null
  $as_root apt-get install -y --no-install-recommends $missing </dev/null
fi
