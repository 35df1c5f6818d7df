#!/bin/sh
# Builds the bookshelf demo with the default preset and runs it on
# ./bookshelf.db (created when missing). Arguments go to the program:
#
#   scripts/demo.sh                  # the whole account
#   scripts/demo.sh --trace          # with every statement on stderr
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
exec "$top/build/default/examples/bookshelf/bookshelf" "$@"
