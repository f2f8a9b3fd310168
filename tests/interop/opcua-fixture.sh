#!/usr/bin/env bash
# Starts and stops the shared node-opcua server of the interop tests (CTest fixture opcua_server).
#   opcua-fixture.sh start <node> <server-dir> [timeout-seconds]
#   opcua-fixture.sh stop <server-dir>
# The server runs in the background with its output in <server-dir>/server.log, its pid in
# <server-dir>/server.pid and its info file at <server-dir>/info.json.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cmd=${1:-}
case "$cmd" in
  start) [ $# -ge 3 ] || { echo "usage: $0 start <node> <server-dir> [timeout]" >&2; exit 2; } ;;
  stop) [ $# -ge 2 ] || { echo "usage: $0 stop <server-dir>" >&2; exit 2; } ;;
  *) echo "usage: $0 start|stop ..." >&2; exit 2 ;;
esac

is_our_server() {
  # true when pid $1 is alive and runs opcua-server.mjs (a stale pid file may name another process)
  [ -n "$1" ] && kill -0 "$1" 2>/dev/null && tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | grep -q 'opcua-server\.mjs'
}

stop_server() {
  local dir=$1 pid
  pid=$(cat "$dir/server.pid" 2>/dev/null || true)
  if is_our_server "$pid"; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
      is_our_server "$pid" || break
      sleep 0.1
    done
    if is_our_server "$pid"; then
      echo "opcua-fixture: server $pid ignored SIGTERM; killing it" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
    echo "opcua-fixture: stopped server $pid"
  elif [ -n "$pid" ]; then
    echo "opcua-fixture: server $pid was no longer running; its log ends with:" >&2
    tail -n 20 "$dir/server.log" >&2 2>/dev/null || true
  fi
  rm -f "$dir/server.pid" "$dir/info.json"
}

if [ "$cmd" = stop ]; then
  stop_server "$2"
  exit 0
fi

node=$2
dir=$3
timeout=${4:-60}
if [ ! -d "$here/node_modules/node-opcua" ]; then
  echo "opcua-fixture: node-opcua is not installed in $here/node_modules: run 'npm ci' in tests/interop (scripts/bootstrap test does it)" >&2
  exit 1
fi
if ! command -v "$node" >/dev/null 2>&1; then
  echo "opcua-fixture: Node.js ($node) not found" >&2
  exit 1
fi

mkdir -p "$dir"
stop_server "$dir" 2>/dev/null # a server left by an interrupted run
echo "opcua-fixture: Node.js $("$node" --version) ($node)"
# --security-revert lets Node 20 do the RSA PKCS#1 v1.5 padding of Basic128Rsa15 and Basic256;
# Node 22 does it without and rejects the flag.
revert=()
if "$node" --security-revert=CVE-2023-46809 -e 0 >/dev/null 2>&1; then
  revert=(--security-revert=CVE-2023-46809)
fi
# --watch-pid: the server also ends when this CTest run ends without the stop fixture.
"$node" "${revert[@]}" "$here/opcua-server.mjs" \
  --port 0 --host 127.0.0.1 --info "$dir/info.json" --pki "$dir/pki" --watch-pid "$PPID" \
  </dev/null >"$dir/server.log" 2>&1 &
pid=$!
echo "$pid" >"$dir/server.pid"

deadline=$((SECONDS + timeout))
while [ ! -f "$dir/info.json" ]; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "opcua-fixture: the server exited before it was ready; its log:" >&2
    cat "$dir/server.log" >&2
    rm -f "$dir/server.pid"
    exit 1
  fi
  if [ $SECONDS -ge $deadline ]; then
    echo "opcua-fixture: the server was not ready after ${timeout} s; its log:" >&2
    cat "$dir/server.log" >&2
    kill -KILL "$pid" 2>/dev/null || true
    rm -f "$dir/server.pid"
    exit 1
  fi
  sleep 0.1
done
echo "opcua-fixture: server $pid ready: $(grep -o '"endpointUrl": "[^"]*"' "$dir/info.json")"
