#!/usr/bin/env bash
# Starts the demo, or says in one line why it cannot and how to run it headless.
set -eu
exe="$1"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): run it under Xvfb with 'xvfb-run -a make run', or from a desktop session."
  exit 1
fi
exec "$exe"
