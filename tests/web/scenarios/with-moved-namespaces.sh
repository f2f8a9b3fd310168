#!/usr/bin/env bash
# Runs a scenario against reordered-namespaces-server.mjs of its own: once the screenshot <name>.png named by
# RESTART_AFTER appears, the server ends and comes back on the same port with --moved, urn:world moved from
# namespace index 3 to 4 and another namespace with its own s=Double at 3.
# Usage: with-moved-namespaces.sh NODE RESTART_AFTER COMMAND...
set -u
node=$1
restart_after=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
server_script="$here/../../interop/reordered-namespaces-server.mjs"
shots=${ZENK_ORVEL_SELF_TEST_SCREENSHOTS:?the screenshot folder}
mkdir -p "$shots"
rm -f "$shots/$restart_after.png"
work=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
server=
start_server() {
  rm -f "$work/ready"
  "$node" "$server_script" --port "$port" "$@" </dev/null >"$work/ready" 2>>"$work/server.log" &
  server=$!
  for _ in $(seq 300); do
    [ -s "$work/ready" ] && return 0
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  echo "the reordered-namespaces server did not start:" >&2
  cat "$work/server.log" >&2
  return 1
}
stop_server() {
  [ -n "$server" ] || return 0
  kill -TERM "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  server=
}
cleanup() {
  [ -n "${scenario:-}" ] && kill "$scenario" 2>/dev/null
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT
start_server || exit 1
head -n 1 "$work/ready" >"$work/info.json"
ZO_OPCUA_SERVER_INFO="$work/info.json" "$@" &
scenario=$!
while kill -0 "$scenario" 2>/dev/null; do
  if [ -f "$shots/$restart_after.png" ]; then
    stop_server
    echo "with-moved-namespaces: server on port $port stopped"
    sleep 1
    start_server --moved || exit 1
    echo "with-moved-namespaces: server on port $port started again with urn:world at index 4"
    break
  fi
  sleep 0.1
done
wait "$scenario"
status=$?
scenario=
exit $status
