# Sourced by the window tests (bash, after `set -euo pipefail`): a display of
# the test's own under Xvfb, the programs the test starts on it, and one
# clean-up for any way the script ends.
#
#   window_setup PREFIX     a work folder ($work) and the trap; call first
#   at_exit COMMAND...      run on exit, after the programs and the display
#   start_display WxHxD     Xvfb up and answering, DISPLAY exported
#   track PID / stop PID    a program on the display / end one and wait for it
#   running PID             whether it still runs
#   fail MESSAGE            the test fails with the message
#
# On exit the programs go first, waited for, then the display, then what
# at_exit named. A program still running when its display goes dies on an X
# I/O error, and an X client connecting while the server resets gets one
# too: both were seen on busy machines, so a program is started only once
# the server has answered a client, the server never resets (-noreset), and
# it is not stopped while anything tracked still runs.

window_pids=()
window_exit=()
xvfb_pid=""
work=""

fail() { echo "FAIL: $*" >&2; exit 1; }

track() { window_pids+=("$1"); }

# Whether the process runs. Not kill -0: a child of this shell that has
# exited stays a zombie, which kill -0 finds, until the shell waits for it.
running() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ $state != Z* ]]
}

# Ends a program and waits for it (up to 5 s, then it is killed): it must not
# outlive its display, nor a window test its test.
stop() {
  local pid=$1 p kept=()
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do running "$pid" || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for p in "${window_pids[@]}"; do [ "$p" = "$pid" ] || kept+=("$p"); done
  window_pids=("${kept[@]}")
}

at_exit() { window_exit+=("$*"); }

window_cleanup() {
  local i
  trap - EXIT INT TERM HUP
  set +e
  while [ ${#window_pids[@]} -gt 0 ]; do stop "${window_pids[0]}"; done
  # Waited for: a server shutting down removes its socket and lock file, and
  # the next run may by then have been given the same display number.
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    for _ in $(seq 50); do running "$xvfb_pid" || break; sleep 0.1; done
    kill -9 "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
  fi
  for ((i = ${#window_exit[@]} - 1; i >= 0; i--)); do eval "${window_exit[i]}"; done
  [ -z "$work" ] || rm -rf "$work"
}

window_setup() {
  work=$(mktemp -d "/tmp/$1-XXXXXX")
  trap window_cleanup EXIT
  # Without these a timeout's signal ends the shell without its EXIT trap,
  # leaving Xvfb and the programs behind.
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}

start_display() {
  local number=""
  # Xvfb takes the first free display number itself (its lock file settles
  # runs side by side) and writes it to fd 3 once it listens.
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 300); do
    number=$(head -n 1 "$work/display" 2>/dev/null || true)
    [ -n "$number" ] && break
    running "$xvfb_pid" || break
    sleep 0.05
  done
  [ -n "$number" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
  export DISPLAY=":$number"
  # Listening is not yet answering: a client is started only once one has
  # been served.
  for _ in $(seq 200); do
    xdpyinfo >/dev/null 2>&1 && break
    running "$xvfb_pid" || break
    sleep 0.1
  done
  xdpyinfo >/dev/null 2>&1 || { cat "$work/xvfb.log" >&2; fail "no connection to the display $DISPLAY"; }
  unset QT_QPA_PLATFORM
}
