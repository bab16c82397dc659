#!/usr/bin/env bash
# Two windows of the built demo on one file, under Xvfb, driven with the
# real mouse and keyboard (xdotool), as two people or two programs at once:
# a rename in one window shows in the other within two seconds; a drag in
# one of a node the other has just deleted is refused with a message, and
# the file keeps what the other did. Screenshots go to the folder given; the
# database file is read with the sqlite3 shell.
#
#   shared_window.sh BRACKENFOLD SAMPLE_SQL SCREENSHOT_DIR
set -euo pipefail

exe=$1
sample=$2
shots=$3
mkdir -p "$shots"

work=$(mktemp -d /tmp/brackenfold-shared-XXXXXX)
xvfb_pid=""
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || fail "no connection to the display $DISPLAY"
unset QT_QPA_PLATFORM

mkdir -p "$work/app"
cp "$exe" "$work/app/Brackenfold"
sqlite3 "$work/app/Brackenfold.db" <"$sample"
sql() { sqlite3 -batch -noheader -cmd ".timeout 3000" "$work/app/Brackenfold.db" "$1"; }

# Starts one more window of the program; prints the id of its window once
# it shows, placed at x = $1 (there is no window manager to place it).
start_window() {
  local before id
  before=$(xdotool search --onlyvisible --name "^zarnDBTreeview Demo$" 2>/dev/null | sort || true)
  (cd "$work" && exec "$work/app/Brackenfold") >>"$work/app.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    id=$(comm -13 <(echo "$before") <(xdotool search --onlyvisible --name "^zarnDBTreeview Demo$" 2>/dev/null | sort) |
      head -n 1 || true)
    if [ -n "$id" ]; then
      xdotool windowmove --sync "$id" "$1" 0 2>/dev/null || xdotool windowmove "$id" "$1" 0
      sleep 0.5
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  cat "$work/app.log" >&2
  fail "no window appeared"
}
shot() { import -window root "$shots/$1.png"; echo "screenshot: $shots/$1.png"; }
# The tree of the window at x = $1, as pixels.
tree_pixels() { import -window root -crop "217x400+$(($1))+34" +repage rgb:- | md5sum; }

# Lines of the tree are 18 pixels apart below the 29-pixel toolbar, the root
# at y=38; with the sample: 38 root, 56 Inbox, 74 read me first, 92 archive,
# 110 Garden, 128 Kitchen, 146 Travel.
line() { echo $((38 + 18 * $1)); }
click() { xdotool mousemove --sync "$1" "$2" click 1; sleep 0.3; }

echo "== two windows on one file"
a=$(start_window 0)
b=$(start_window 640)
shot shared-two-windows

echo "== a rename in the left window shows in the right one within two seconds"
before=$(tree_pixels 640)
sleep 0.3
[ "$(tree_pixels 640)" = "$before" ] || fail "the right window changes on its own"
click 90 "$(line 2)"
xdotool key F2; sleep 0.3
xdotool key ctrl+a type --delay 20 "Read me twice"
xdotool key Return
[ "$(sql 'SELECT Caption FROM "DBTreeviewTable" WHERE RefNo = 4')" = "Read me twice" ] ||
  { sleep 0.5; [ "$(sql 'SELECT Caption FROM "DBTreeviewTable" WHERE RefNo = 4')" = "Read me twice" ]; } ||
  fail "the rename did not reach the file"
shown=""
for _ in $(seq 20); do
  if [ "$(tree_pixels 640)" != "$before" ]; then shown=yes; break; fi
  sleep 0.1
done
[ -n "$shown" ] || { shot shared-rename-not-shown; fail "the right window did not follow within two seconds"; }
shot shared-rename-followed

echo "== the left window deletes a note; the right one, not yet looking, drags it"
# Right after the right window took in the rename (its look comes about
# once a second), the left one deletes the note and the right one drags it
# at once: the drag is still on what it showed.
# The renamed note is selected in the left window: the navigator offers
# Delete alone, across its whole width.
xdotool mousemove --sync 120 14 click 1
for _ in $(seq 40); do xdotool search --onlyvisible --name "Confirm" >/dev/null 2>&1 && break; sleep 0.02; done
xdotool key Return
xdotool mousemove --sync 730 "$(line 2)" mousedown 1
for y in $(seq "$(line 2)" 4 "$(line 4)"); do xdotool mousemove --sync 732 "$y"; done
xdotool mousemove --sync 730 "$(line 4)"; sleep 0.1
xdotool mouseup 1
[ "$(sql 'SELECT count(*) FROM "DBTreeviewTable" WHERE RefNo = 4')" = "0" ] || fail "the delete did not reach the file"
told=""
for _ in $(seq 30); do
  if xdotool search --onlyvisible --name "Brackenfold" >/dev/null 2>&1; then told=yes; break; fi
  sleep 0.1
done
sleep 0.3
shot shared-drag-refused
[ -n "$told" ] || fail "the drag of a deleted note was not refused with a message"
[ "$(sql 'SELECT count(*) FROM "DBTreeviewTable" WHERE RefNo = 4')" = "0" ] || fail "the deleted note came back"
[ "$(sql 'SELECT count(*) FROM "DBTreeviewTable" WHERE Parent = 1 AND RefNo = 4')" = "0" ] || fail "something moved"
box=$(xdotool search --onlyvisible --name "Brackenfold" | head -n 1)
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key Return
sleep 1.5
shot shared-after
[ "$(sql 'PRAGMA integrity_check')" = "ok" ] || fail "integrity check"
echo "PASS"
