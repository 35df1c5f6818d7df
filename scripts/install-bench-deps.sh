#!/bin/sh
# Installs the packages that only the comparison benchmarks need: SOCI with
# its SQLite and PostgreSQL backends, the Boost headers that SOCI's headers
# include, and libpqxx.
# Debian or Ubuntu, run as root. The library and its tests do not need them.
set -eu

packages="libsoci-dev libboost-dev libpqxx-dev"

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
