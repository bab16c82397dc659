#!/usr/bin/env bash
# make run-shared: the demo's table on a PostgreSQL server of the project's
# own, and two windows on it side by side, so that a change made in one
# shows in the other.
#
# The cluster lies in BUILD/postgres and listens on a Unix socket there, on
# no TCP port; it is made (and demo/postgres.sql loaded) the first time, kept
# between runs, and stopped when both windows are closed.
set -eu
build="$1"
here="$(cd "$(dirname "$0")/.." && pwd)"
exe="$build/demo/BrackenfoldShared"
cluster="$(realpath -m "$build/postgres")"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): run it under Xvfb with 'xvfb-run -a make run-shared', or from a desktop session."
  exit 1
fi

bash "$here/scripts/pg-cluster.sh" start "$cluster"
trap 'bash "$here/scripts/pg-cluster.sh" stop "$cluster"' EXIT
server="$(bash "$here/scripts/pg-cluster.sh" conninfo "$cluster")"
if [ "$(psql -tAX "$server" -c "SELECT count(*) FROM pg_database WHERE datname = 'brackenfold'")" = 0 ]; then
  psql -qX "$server" -c "CREATE DATABASE brackenfold"
fi
database="host=$cluster port=5432 dbname=brackenfold user=postgres"
if [ "$(psql -tAX "$database" -c "SELECT to_regclass('\"DBTreeviewTable\"') IS NULL")" = t ]; then
  echo "Loading demo/postgres.sql into the database brackenfold"
  psql -qX -v ON_ERROR_STOP=1 "$database" -f "$here/demo/postgres.sql"
fi

connection="Provider=PostgreSQL;Data Source=\"$database\""
echo "Two windows on: $connection"
"$exe" --connection "$connection" &
first=$!
"$exe" --connection "$connection" &
second=$!
# Side by side, where a window manager or xdotool lets us place them.
if command -v xdotool >/dev/null; then
  left=$(xdotool search --sync --onlyvisible --pid "$first" 2>/dev/null | head -n 1 || true)
  right=$(xdotool search --sync --onlyvisible --pid "$second" 2>/dev/null | head -n 1 || true)
  [ -n "$left" ] && xdotool windowmove "$left" 20 40 2>/dev/null || true
  [ -n "$right" ] && xdotool windowmove "$right" 680 40 2>/dev/null || true
fi
wait "$first" "$second" || true
