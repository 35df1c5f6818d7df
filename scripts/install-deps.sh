#!/bin/sh
# Installs the packages that are missing, Debian or Ubuntu, as root (or
# through sudo when it needs no password).
#
#   scripts/install-deps.sh               # every prerequisite of the default
#                                         # build: the compiler and build
#                                         # tools, SQLite, GoogleTest, Google
#                                         # Benchmark, then the PostgreSQL and
#                                         # comparison-benchmark packages
#   scripts/install-deps.sh PACKAGE...    # just these
set -eu

here=$(cd "$(dirname "$0")" && pwd)

if [ $# -eq 0 ]; then
  "$here/install-deps.sh" g++ cmake ninja-build pkg-config libsqlite3-dev \
                          libgtest-dev libgmock-dev libbenchmark-dev
  "$here/install-pgsql-deps.sh"
  exec "$here/install-bench-deps.sh"
fi

missing=""
for p in "$@"; do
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
    echo "install-deps: missing packages:$missing (run as root to install them)" >&2
    exit 1
  fi
fi

export DEBIAN_FRONTEND=noninteractive
if ! $as_root apt-get install -y --no-install-recommends $missing </dev/null; then
  $as_root apt-get update </dev/null
  $as_root apt-get install -y --no-install-recommends $missing </dev/null
fi
