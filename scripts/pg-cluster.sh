#!/usr/bin/env bash
# A PostgreSQL cluster of our own in one folder, for the tests, the benchmark
# and `make run-shared`: the server listens on a Unix socket in that folder
# and on no TCP port, so nothing outside this machine can reach it.
#
#   pg-cluster.sh start DIR [fast]  make the cluster when DIR has none, then start it;
#                                   fast: no syncing to disk (throwaway clusters)
#   pg-cluster.sh stop DIR          stop it; open connections are ended
#   pg-cluster.sh kill DIR          stop it at once, as a crash would
#   pg-cluster.sh conninfo DIR      the libpq connection string of its database
#
# initdb and the server refuse to run as root: run as root, they run as the
# unprivileged user nobody, which then owns DIR.
set -euo pipefail

usage() { echo "usage: $0 start|stop|kill|conninfo DIR [fast]" >&2; exit 2; }
[ $# -ge 2 ] || usage
command="$1"
dir="$(realpath -m "$2")"
data="$dir/data"
mode="${3:-}"

bindir="${PG_BINDIR:-}"
if [ -z "$bindir" ] && command -v pg_config >/dev/null; then
  # pg_config of libpq-dev names the client's folder, where Debian also puts
  # initdb and pg_ctl once the server package is there.
  bindir="$(pg_config --bindir)"
fi
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
  bindir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)"
fi
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ] || [ ! -x "$bindir/pg_ctl" ]; then
  echo "PostgreSQL's initdb and pg_ctl were not found: install the server (apt-get install postgresql)" >&2
  exit 1
fi

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
  else
    "$@"
  fi
}

case "$command" in
  conninfo)
    echo "host=$dir port=5432 dbname=postgres user=postgres"
    ;;
  start)
    # A Unix socket's path has room for 107 bytes.
    if [ $(( ${#dir} + 17 )) -gt 107 ]; then
      echo "The folder's path is too long for a Unix socket in it: $dir" >&2
      exit 1
    fi
    mkdir -p "$dir"
    if [ "$(id -u)" -eq 0 ]; then
      chown nobody:nogroup "$dir"
      if ! setpriv --reuid=nobody --regid=nogroup --clear-groups -- test -w "$dir"; then
        echo "The user nobody cannot reach $dir (a folder above it is closed to others): choose another folder" >&2
        exit 1
      fi
    fi
    chmod 700 "$dir"
    if [ ! -f "$data/PG_VERSION" ]; then
      sync_flag=()
      [ "$mode" = fast ] && sync_flag=(--no-sync)
      if ! as_owner "$bindir/initdb" -D "$data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 "${sync_flag[@]}" \
           >"$dir/initdb.log" 2>&1; then
        cat "$dir/initdb.log" >&2
        exit 1
      fi
      {
        echo "listen_addresses = ''"
        echo "unix_socket_directories = '$dir'"
        echo "port = 5432"
        echo "max_connections = 40"
        echo "shared_buffers = 64MB"
        if [ "$mode" = fast ]; then
          echo "fsync = off"
          echo "synchronous_commit = off"
          echo "full_page_writes = off"
        fi
      } >>"$data/postgresql.conf"
    fi
    if ! as_owner "$bindir/pg_ctl" -D "$data" -l "$dir/server.log" -w -t 60 start >/dev/null; then
      tail -n 30 "$dir/server.log" >&2 || true
      exit 1
    fi
    ;;
  stop)
    [ -f "$data/postmaster.pid" ] || exit 0
    as_owner "$bindir/pg_ctl" -D "$data" -m fast -w -t 60 stop >/dev/null
    ;;
  kill)
    [ -f "$data/postmaster.pid" ] || exit 0
    as_owner "$bindir/pg_ctl" -D "$data" -m immediate -w -t 60 stop >/dev/null
    ;;
  *) usage ;;
esac
