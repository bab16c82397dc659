#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need, and only
# those that are missing. Runs apt-get through sudo when not root.
#   scripts/deps.sh        what make build/test/run need
#   scripts/deps.sh fuzz   that, and clang with its libFuzzer and sanitizer runtimes
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-private-dev libqt6opengl6-dev
  libsqlite3-dev sqlite3 libicu-dev
  libpq-dev postgresql
  libgtest-dev libgmock-dev
  xvfb xauth xdotool x11-apps x11-utils imagemagick fonts-dejavu-core
)
if [ "${1:-}" = fuzz ]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "Not root and no sudo: as root, run  apt-get install ${missing[*]}" >&2
    exit 1
  fi
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
