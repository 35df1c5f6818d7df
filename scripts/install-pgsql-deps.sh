#!/bin/sh
# Installs what the PostgreSQL backend and its tests need: libpq's
# development files, a PostgreSQL server and PgBouncer (started per test
# run by scripts/pgsql-server.sh, never as a service), and for the cluster
# tests Patroni, etcd and curl (a three-node cluster per test run, started
# by scripts/pgsql-cluster.sh). Debian or Ubuntu, as root (or through sudo
# when it needs no password). Only missing packages are installed.
set -eu

exec "$(dirname "$0")/install-deps.sh" libpq-dev postgresql pgbouncer \
     patroni etcd-server curl
