#!/usr/bin/env bash
# Two windows of the built demo on one file, under Xvfb, driven with the
# real mouse and keyboard (xdotool), as two people or two programs at once:
# a rename in one window shows in the other within two seconds; a drag in
# one of a node the other deletes meanwhile is refused with a message, and
# the file keeps what the other did. Screenshots go to the folder given; the
# database file is read with the sqlite3 shell.
#
#   shared_window.sh BRACKENFOLD SAMPLE_SQL SCREENSHOT_DIR
set -euo pipefail

exe=$1
sample=$2
shots=$3
mkdir -p "$shots"

. "$(dirname "$0")/xvfb.sh"
window_setup brackenfold-shared
start_display 1280x800x24

mkdir -p "$work/app"
cp "$exe" "$work/app/Brackenfold"
sqlite3 "$work/app/Brackenfold.db" <"$sample"
sql() { sqlite3 -batch -noheader -cmd ".timeout 3000" "$work/app/Brackenfold.db" "$1"; }

# Starts one more window of the program; sets window_id to the id of its
# window once it shows, placed at x = $1 (there is no window manager to place
# it). Not run in a subshell: the program must be tracked by this shell.
start_window() {
  local before id
  before=$(xdotool search --onlyvisible --name "^zarnDBTreeview Demo$" 2>/dev/null | sort || true)
  (cd "$work" && exec "$work/app/Brackenfold") >>"$work/app.log" 2>&1 &
  track $!
  for _ in $(seq 100); do
    id=$(comm -13 <(echo "$before") <(xdotool search --onlyvisible --name "^zarnDBTreeview Demo$" 2>/dev/null | sort) |
      head -n 1 || true)
    if [ -n "$id" ]; then
      xdotool windowmove --sync "$id" "$1" 0 2>/dev/null || xdotool windowmove "$id" "$1" 0
      sleep 0.5
      window_id=$id
      return 0
    fi
    sleep 0.1
  done
  cat "$work/app.log" >&2
  fail "no window appeared"
}
shot() { import -window root "$shots/$1.png"; echo "screenshot: $shots/$1.png"; }
# The tree of the window at x = $1, as pixels.
tree_pixels() { import -window root -crop "217x373+$(($1))+61" +repage rgb:- | md5sum; }

# Lines of the tree are 18 pixels apart below the 29-pixel toolbar and the
# 27-pixel find bar, the root at y=65; with the sample: 65 root, 83 Inbox,
# 101 read me first, 119 archive, 137 Garden, 155 Kitchen, 173 Travel.
line() { echo $((65 + 18 * $1)); }
click() { xdotool mousemove --sync "$1" "$2" click 1; sleep 0.3; }

echo "== two windows on one file"
start_window 0
a=$window_id
start_window 640
shot shared-two-windows

echo "== a rename in the left window shows in the right one within two seconds"
# The left window active first (the right one draws its selection paler),
# then the right one's tree as it stays.
click 90 "$(line 2)"
sleep 0.5
before=$(tree_pixels 640)
sleep 0.3
[ "$(tree_pixels 640)" = "$before" ] || fail "the right window changes on its own"
xdotool key F2; sleep 0.3
xdotool key ctrl+a type --delay 20 "Read me twice"
xdotool key Return
[ "$(sql 'SELECT Caption FROM "DBTreeviewTable" WHERE RefNo = 4')" = "Read me twice" ] ||
  { sleep 0.5; [ "$(sql 'SELECT Caption FROM "DBTreeviewTable" WHERE RefNo = 4')" = "Read me twice" ]; } ||
  fail "the rename did not reach the file"
# The renamed note sorts after Inbox: line 2 of both windows. With the left
# window's selection back on the root, line 2 of each is drawn alike: the
# same pixels when the labels are the same.
label_pixels() { import -window root -crop "150x16+$(($1 + 60))+$(($(line 2) - 8))" +repage rgb:- | md5sum; }
old_label=$(label_pixels 640)
xdotool mousemove --sync 90 "$(line 0)" click 1
shown=""
for _ in $(seq 20); do
  if [ "$(label_pixels 640)" = "$(label_pixels 0)" ] && [ "$(label_pixels 640)" != "$old_label" ]; then shown=yes; break; fi
  sleep 0.1
done
[ -n "$shown" ] || { shot shared-rename-not-shown; fail "the right window did not show the new label within two seconds"; }
shot shared-rename-followed

echo "== the right window drags a note; meanwhile the left one deletes it"
click 90 "$(line 2)"
# The right window shows the note and the user starts dragging it; while
# the drag is under way, the left window (the focus given to it from the
# keyboard: the pointer is the drag's) deletes the note with its Delete key.
xdotool mousemove --sync 730 "$(line 2)" mousedown 1
for y in $(seq "$(line 2)" 4 "$(line 3)"); do xdotool mousemove --sync 732 "$y"; done
xdotool windowfocus --sync "$a" 2>/dev/null || xdotool windowfocus "$a"
sleep 0.2
xdotool key Delete
for _ in $(seq 50); do xdotool search --onlyvisible --name "Confirm" >/dev/null 2>&1 && break; sleep 0.05; done
box=$(xdotool search --onlyvisible --name "Confirm" | head -n 1) || fail "no question after Delete"
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key Return
for _ in $(seq 50); do [ "$(sql 'SELECT count(*) FROM "DBTreeviewTable" WHERE RefNo = 4')" = "0" ] && break; sleep 0.1; done
[ "$(sql 'SELECT count(*) FROM "DBTreeviewTable" WHERE RefNo = 4')" = "0" ] || fail "the delete did not reach the file"
shot shared-deleted-during-drag
for y in $(seq "$(line 3)" 4 "$(line 4)"); do xdotool mousemove --sync 732 "$y"; done
xdotool mousemove --sync 730 "$(line 4)"; sleep 0.1
xdotool mouseup 1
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
# Once the box is closed the right window follows: the note is gone from
# both, line 2 of each shows the same label. The left window's selection
# went to line 2 with the delete and stays drawn without the focus: the root
# takes it, as before the rename above.
xdotool mousemove --sync 90 "$(line 0)" click 1
followed=""
for _ in $(seq 20); do
  if [ "$(label_pixels 640)" = "$(label_pixels 0)" ]; then followed=yes; break; fi
  sleep 0.1
done
[ -n "$followed" ] || fail "the right window still shows the deleted note"
[ "$(sql 'PRAGMA integrity_check')" = "ok" ] || fail "integrity check"
echo "PASS"
