#!/bin/sh
# Installs the packages that only the comparison benchmarks need: SOCI with
# its SQLite and PostgreSQL backends, the Boost headers that SOCI's headers
# include, and libpqxx.
# Debian or Ubuntu, run as root. The library and its tests do not need them.
set -eu

exec "$(dirname "$0")/install-deps.sh" libsoci-dev libboost-dev libpqxx-dev
