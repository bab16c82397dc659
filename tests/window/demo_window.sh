#!/usr/bin/env bash
# Runs the built demo in a real X window under Xvfb and drives it as a person
# would, with the real mouse and keyboard (xdotool). Screenshots go to the
# folder given; the database file is read with the sqlite3 shell.
#
#   demo_window.sh BRACKENFOLD SAMPLE_SQL SCREENSHOT_DIR
set -euo pipefail

exe=$1
sample=$2
shots=$3
mkdir -p "$shots"

. "$(dirname "$0")/xvfb.sh"
window_setup brackenfold-window
start_display 1024x768x24

app_pid=""
mkdir -p "$work/app" "$work/elsewhere"
cp "$exe" "$work/app/Brackenfold"

start_app() {
  # Started from another working directory: the database is found beside the executable.
  (cd "$work/elsewhere" && exec "$work/app/Brackenfold") >"$work/app.log" 2>&1 &
  app_pid=$!
  track "$app_pid"
}
stop_app() {
  stop "$app_pid"
  app_pid=""
}
# Waits for a visible window whose title matches $1; prints its id.
wait_window() {
  local id=""
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    running "$app_pid" || { cat "$work/app.log" >&2; fail "the program exited"; }
    sleep 0.1
  done
  return 1
}
shot() { import -window root "$shots/$1.png"; echo "screenshot: $shots/$1.png"; }
# Gives the focus to the window whose title matches $1 (there is no window
# manager to do it) and presses the key $2 there.
press_in() {
  local id
  id=$(wait_window "$1") || fail "no window '$1'"
  xdotool windowfocus --sync "$id" 2>/dev/null || true
  xdotool key "$2"
}
# Waits for the program's write transaction, if one is under way, rather
# than failing on the lock.
sql() { sqlite3 -batch -noheader -cmd '.timeout 5000' "$work/app/Brackenfold.db" "$1"; }
# Waits up to 5 s for the query $1 to answer $2: on a busy machine the
# program may not have got to its write yet. Fails with $3 and the answer.
expect_sql() {
  local answer
  for _ in $(seq 50); do
    answer=$(sql "$1")
    [ "$answer" = "$2" ] && return 0
    sleep 0.1
  done
  fail "$3: '$answer'"
}

echo "== without the database: an error box, then the window with an empty tree"
start_app
wait_window "Error|Brackenfold" >/dev/null || fail "no error box"
sleep 0.5
shot no-database-error
press_in "Error|Brackenfold" Return
main=$(wait_window "^zarnDBTreeview Demo$") || fail "no main window after the error box"
sleep 0.3
shot no-database-window
stop_app
[ ! -e "$work/app/Brackenfold.db" ] || fail "a database file was created"

echo "== with the sample database"
sqlite3 "$work/app/Brackenfold.db" <"$sample"
before=$(sql 'SELECT count(*) FROM "DBTreeviewTable"')
start_app
main=$(wait_window "zarnDBTreeview Demo") || fail "no main window"
title=$(xdotool getwindowname "$main")
[ "$title" = "zarnDBTreeview Demo" ] || fail "title is '$title'"
sleep 0.5
shot demo-window
echo "window: '$title'; rows: $before"

# Without a window manager the window sits at the screen's top left, so its
# client coordinates are the screen's. The tree starts below the 29-pixel
# toolbar and the 27-pixel find bar; its lines are 18 pixels apart, the first at y=65:
#   65 root, 83 Inbox, 101 read me first, 119 archive, 137 Garden, 155 Kitchen, 173 Travel
line() { echo $((65 + 18 * $1)); }
click() { xdotool mousemove --sync "$1" "$2" click 1; sleep 0.3; }
snapshot() { sql 'SELECT RefNo, Parent, IsFolder, Caption, Memo FROM "DBTreeviewTable" ORDER BY rowid'; }

echo "== select a note, then rename it with F2"
click 90 "$(line 2)"
xdotool key F2; sleep 0.3
xdotool key ctrl+a type --delay 20 "Read me first"
xdotool key Return; sleep 0.5
shot renamed
expect_sql 'SELECT Caption FROM "DBTreeviewTable" WHERE RefNo = 4' "Read me first" "the rename did not reach the file"

echo "== drag the note into the Garden folder"
after_rename=$(snapshot)
xdotool mousemove --sync 90 "$(line 2)" mousedown 1
sleep 0.2
for y in $(seq "$(line 2)" 4 "$(line 4)"); do xdotool mousemove --sync 92 "$y"; sleep 0.03; done
xdotool mousemove --sync 90 "$(line 4)"; sleep 0.3
shot drop-target
xdotool mouseup 1; sleep 0.5
shot dragged
import -window "$main" "$shots/demo-working.png"
expect_sql 'SELECT Parent FROM "DBTreeviewTable" WHERE RefNo = 4' "1" "the move did not reach the file"
expected=$(echo "$after_rename" | sed 's/^4|0|/4|1|/')
[ "$(snapshot)" = "$expected" ] || fail "the move changed more than the parent of the dragged row"

echo "== insert a folder under the root with the navigator"
# A new row takes a key above every key and every parent key in the table.
next=$(sql 'SELECT max((SELECT max(RefNo) FROM "DBTreeviewTable"), (SELECT max(Parent) FROM "DBTreeviewTable")) + 1')
click 90 "$(line 0)"
# The navigator's buttons keep their width: Insert, alone with the root
# selected, is the first 24 pixels of the bar.
click 12 14
wait_window "Brackenfold|Confirm" >/dev/null || fail "no question"
sleep 0.3
shot insert-question
press_in "Brackenfold|Confirm" Return
sleep 0.5
xdotool key ctrl+a type --delay 20 "Projects"
xdotool key Return; sleep 0.5
shot inserted
expect_sql 'SELECT RefNo, Parent, IsFolder, Caption FROM "DBTreeviewTable" ORDER BY rowid DESC LIMIT 1' \
  "$next|0|1|Projects" "the new row is not the folder typed"
[ "$(sql 'SELECT count(*) FROM "DBTreeviewTable"')" = "$((before + 1))" ] || fail "row count"
[ "$(sql 'PRAGMA integrity_check')" = "ok" ] || fail "integrity check"

stop_app

echo "== keyboard only: no mouse event from here on"
rm -f "$work/app/Brackenfold.db"
sqlite3 "$work/app/Brackenfold.db" <"$sample"
start_app
main=$(wait_window "^zarnDBTreeview Demo$") || fail "no main window"
xdotool windowfocus --sync "$main"
sleep 0.5
[ -n "$(xprop -id "$main" _NET_WM_ICON | grep -v 'not found')" ] || fail "the window has no icon"
key() { xdotool key "$@"; sleep 0.3; }
# The root's children, in order: the items Inbox and "read me first", then
# the folders archive, Garden, Kitchen, (Projects,) Travel. Lines are reached
# with Home and Down, which a busy machine cannot take for anything else.
down() { for _ in $(seq "$1"); do key Down; done; }

echo "-- insert a folder under the root and name it"
next=$(sql 'SELECT max((SELECT max(RefNo) FROM "DBTreeviewTable"), (SELECT max(Parent) FROM "DBTreeviewTable")) + 1')
key Home
key Insert
wait_window "Brackenfold|Confirm" >/dev/null || fail "no question after Insert"
press_in "Brackenfold|Confirm" Return
sleep 0.5
xdotool type --delay 20 "Projects"
key Return
expect_sql "SELECT RefNo, Parent, IsFolder, Caption FROM \"DBTreeviewTable\" WHERE RefNo = $next" \
  "$next|0|1|Projects" "the folder typed is not in the file"

echo "-- cut an item and paste it into the folder"
key Home
down 2
key ctrl+x
down 4
key ctrl+v
expect_sql 'SELECT Parent FROM "DBTreeviewTable" WHERE RefNo = 4' "$next" "the paste did not reach the file"

echo "-- the context menu at the selected node"
key Menu
sleep 0.5
shot context-menu
key Escape

echo "-- delete another item, then undo the deletion"
compost=$(sql 'SELECT RefNo, Parent, IsFolder, Caption, Memo FROM "DBTreeviewTable" WHERE RefNo = 16')
[ -n "$compost" ] || fail "no Compost row in the sample"
key Home
down 3
key Right
down 1
key Delete
wait_window "Brackenfold|Confirm" >/dev/null || fail "no question after Delete"
press_in "Brackenfold|Confirm" Return
expect_sql 'SELECT count(*) FROM "DBTreeviewTable" WHERE RefNo = 16' "0" "the deletion did not reach the file"
xdotool windowfocus --sync "$main"
key ctrl+z
expect_sql 'SELECT RefNo, Parent, IsFolder, Caption, Memo FROM "DBTreeviewTable" WHERE RefNo = 16' "$compost" \
  "the undo did not bring the row back whole"
sleep 0.3
shot keyboard-done
[ "$(sql 'PRAGMA integrity_check')" = "ok" ] || fail "integrity check"

echo "-- find: Ctrl+F, type, F3 through the matches, Escape"
# "list" is in two labels: Pantry list (Kitchen) and Packing list (Travel).
key ctrl+f
xdotool type --delay 30 "LIST"
sleep 0.8
shot find-typed
key Return
key F3
sleep 0.3
shot find-next
key shift+F3
key Escape
sleep 0.3
shot find-cleared
# Back in the tree with the pick selected and its row current: F2 renames it.
key F2
xdotool key ctrl+a type --delay 20 "Pantry"
key Return
expect_sql 'SELECT Caption FROM "DBTreeviewTable" WHERE RefNo = 30' "Pantry" "the pick was not selected after Escape"
expect_sql 'SELECT Caption FROM "DBTreeviewTable" WHERE RefNo = 39' "Packing list" "another node was renamed"

stop_app
echo "PASS"
