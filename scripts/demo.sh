#!/bin/sh
# Builds the bookshelf demo with the default preset and runs it on
# ./bookshelf.db (created when missing), or with --pgsql on a throwaway
# PostgreSQL server that it starts and stops (scripts/pgsql-server.sh).
# Other arguments go to the program:
#
#   scripts/demo.sh                  # the whole account
#   scripts/demo.sh --trace          # with every statement on stderr
#   scripts/demo.sh --pgsql          # the same on PostgreSQL
#   scripts/demo.sh --help
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)

cmake -S "$top" --preset default >/dev/null
# The demo runs on either backend and is built only beside vesk-pgsql.
if ! cmake --build "$top/build/default" --target help | grep -q '^bookshelf:'; then
  echo "demo: the bookshelf needs libpq: install libpq-dev (scripts/install-deps.sh installs every package, as root)" >&2
  exit 1
fi
cmake --build "$top/build/default" --target bookshelf
echo
bookshelf=$top/build/default/examples/bookshelf/bookshelf

if [ "${1:-}" != "--pgsql" ]; then
  exec "$bookshelf" "$@"
fi
shift

# A short directory: it holds the server's socket.
dir=$(mktemp -d /tmp/vesk-demo-XXXXXX)
trap '"$top/scripts/pgsql-server.sh" stop "$dir" >/dev/null 2>&1 || true' EXIT
if ! conninfo=$("$top/scripts/pgsql-server.sh" start "$dir"); then
  echo "demo: no PostgreSQL server could be started: install postgresql (scripts/install-pgsql-deps.sh, as root)" >&2
  exit 1
fi
echo "demo: a throwaway PostgreSQL server runs until the demo ends; the demo is"
echo "  bookshelf --db '$conninfo'"
echo
"$bookshelf" --db "$conninfo" "$@"
