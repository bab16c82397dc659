#!/usr/bin/env bash
# Two BrackenfoldShared windows side by side under Xvfb, on the table
# demo/postgres.sql makes on a throwaway PostgreSQL server of the test's
# own (Unix socket, no TCP). A rename, an insert, a delete and a drag made
# with the mouse and keyboard in the left window must show in the right one
# within two seconds, and the right window's tree must then look exactly as
# the tree of a window opened afresh on the table.
#
#   shared_server_window.sh BRACKENFOLD_SHARED POSTGRES_SQL CLUSTER_SCRIPT SCREENSHOT_DIR
set -euo pipefail

exe=$1
script=$2
cluster_script=$3
shots=$4
mkdir -p "$shots"

. "$(dirname "$0")/xvfb.sh"
window_setup brackenfold-shared
# Short: the server's socket lies in it.
pg=$(mktemp -d /tmp/brackenfold-spg-XXXXXX)
# Stopped once the windows connected to it have gone.
at_exit 'bash "$cluster_script" kill "$pg" >/dev/null 2>&1; rm -rf "$pg"'

echo "== a server of our own, the demo's table on it"
bash "$cluster_script" start "$pg" fast || fail "the server did not start"
server="$(bash "$cluster_script" conninfo "$pg")"
psql -qX "$server" -c "CREATE DATABASE brackenfold" >/dev/null
database="host=$pg port=5432 dbname=brackenfold user=postgres"
psql -qX -v ON_ERROR_STOP=1 "$database" -f "$script" >/dev/null || fail "demo/postgres.sql did not load"
sql() { psql -tAX "$database" -c "$1"; }
# Waits up to 5 s for the query $1 to answer $2. Fails with $3.
expect_sql() {
  local answer=""
  for _ in $(seq 50); do
    answer=$(sql "$1")
    [ "$answer" = "$2" ] && return 0
    sleep 0.1
  done
  fail "$3: '$answer'"
}

start_display 1400x1000x24

connection="Provider=PostgreSQL;Data Source=\"$database\""
# Starts a window on the table; sets window_id and window_pid once it shows.
# Not run in a subshell: the program must be tracked by this shell.
start_window() {
  local log="$work/app-$1.log" id=""
  "$exe" --connection "$connection" >"$log" 2>&1 &
  local pid=$!
  track "$pid"
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --pid "$pid" --name "zarnDBTreeview Demo" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { window_id=$id; window_pid=$pid; return 0; }
    running "$pid" || { cat "$log" >&2; fail "window $1 exited"; }
    sleep 0.1
  done
  fail "window $1 did not show"
}
shot() { import -window root "$shots/$1.png"; echo "screenshot: $shots/$1.png"; }
# The tree's rows below the root's line, inside its frame: the root's line
# is left out, being drawn as selected in a focused window and not in the
# others.
tree_of() { import -window "$1" -crop 205x343+4+75 +repage "$2"; }
same_picture() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" = "0" ]; }

start_window left
left=$window_id
start_window right
right=$window_id
# No window manager: both start at the top left; the right one moves over.
xdotool windowmove --sync "$right" 700 0
xdotool windowfocus --sync "$left"
sleep 0.5
shot shared-two-windows

# The left window is at the screen's top left, its client coordinates the
# screen's: the tree's lines are 18 pixels apart below the 29-pixel toolbar and
# the 27-pixel find bar,
#   65 root, 83 Inbox, 101 read me first, 119 archive, 137 Garden, 155 Kitchen, 173 Travel
line() { echo $((65 + 18 * $1)); }
click() { xdotool mousemove --sync "$1" "$2" click 1; sleep 0.3; }
now_ms() { date +%s%3N; }

# After an action in the left window that ended at $1 (ms): the right
# window's tree must change from the picture $2 within two seconds, and
# then look as a window opened afresh does. $3 names the step.
expect_followed() {
  local since=$1 before=$2 step=$3 seen="$work/seen.png" fresh="$work/fresh.png" changed=""
  while [ $(( $(now_ms) - since )) -le 2000 ]; do
    tree_of "$right" "$seen"
    if ! same_picture "$seen" "$before"; then changed=$(( $(now_ms) - since )); break; fi
    sleep 0.05
  done
  [ -n "$changed" ] || { shot "shared-$step-not-followed"; fail "$step: the right window did not change within 2 s"; }
  echo "   the right window followed in ${changed} ms"
  sleep 0.3  # a change may come in more than one notification
  local id pid
  start_window fresh
  id=$window_id pid=$window_pid
  xdotool windowmove --sync "$id" 700 490
  sleep 0.5
  tree_of "$right" "$seen"
  tree_of "$id" "$fresh"
  shot "shared-$step"
  stop "$pid"
  same_picture "$seen" "$fresh" || fail "$step: the right window's tree is not what a fresh window shows"
  xdotool windowfocus --sync "$left"
}

echo "== rename a note in the left window"
tree_of "$right" "$work/before.png"
click 90 "$(line 2)"
xdotool key F2; sleep 0.3
xdotool key ctrl+a type --delay 20 "Read me first"
xdotool key Return
t=$(now_ms)
expect_sql 'SELECT "Caption" FROM "DBTreeviewTable" WHERE "RefNo" = 4' "Read me first" "the rename did not reach the server"
expect_followed "$t" "$work/before.png" rename

echo "== insert a folder under the root"
tree_of "$right" "$work/before.png"
click 90 "$(line 0)"
click 12 14   # Insert, alone with the root selected
sleep 0.5
xdotool key Return   # "Noeud répertoire?" Yes: a folder
sleep 0.5
xdotool key ctrl+a type --delay 20 "Projects"
xdotool key Return
t=$(now_ms)
expect_sql "SELECT \"IsFolder\", \"Caption\" FROM \"DBTreeviewTable\" WHERE \"Parent\" = 0 AND \"Caption\" = 'Projects'" \
  "t|Projects" "the folder did not reach the server"
expect_followed "$t" "$work/before.png" insert

echo "== delete the note renamed"
# Lines now: 1 Inbox, 2 Read me first, 3 archive, 4 Garden, 5 Kitchen, 6 Projects, 7 Travel
tree_of "$right" "$work/before.png"
click 90 "$(line 2)"
click 12 14   # Delete, alone with an item selected
sleep 0.5
xdotool key Return   # "Delete record?" OK
t=$(now_ms)
expect_sql 'SELECT count(*) FROM "DBTreeviewTable" WHERE "RefNo" = 4' "0" "the deletion did not reach the server"
expect_followed "$t" "$work/before.png" delete

echo "== drag Inbox into Garden"
# Lines now: 1 Inbox, 2 archive, 3 Garden, 4 Kitchen, 5 Projects, 6 Travel
tree_of "$right" "$work/before.png"
xdotool mousemove --sync 90 "$(line 1)" mousedown 1
sleep 0.2
for y in $(seq "$(line 1)" 4 "$(line 3)"); do xdotool mousemove --sync 92 "$y"; sleep 0.03; done
xdotool mousemove --sync 90 "$(line 3)"; sleep 0.3
xdotool mouseup 1
t=$(now_ms)
expect_sql 'SELECT "Parent" FROM "DBTreeviewTable" WHERE "RefNo" = 5' "1" "the move did not reach the server"
expect_followed "$t" "$work/before.png" drag

shot shared-done
echo "PASS"
