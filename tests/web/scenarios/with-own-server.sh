#!/usr/bin/env bash
# Runs a scenario against the program's own simulation server instead of the shared node-opcua one (which offers
# no address-space editing): starts PROGRAM --simulation-server on a free loopback port, points
# ZO_OPCUA_SERVER_INFO at it and runs the command. The server stops when its input closes, with this script.
# Usage: with-own-server.sh PROGRAM COMMAND...
set -u
program=$1
shift
work=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkfifo "$work/input"
"$program" --simulation-server --quiet --localhost-only --port "$port" <"$work/input" >"$work/server.log" 2>&1 &
server=$!
exec 3>"$work/input"
cleanup() {
  exec 3>&-
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 200); do
  grep -q ZENK_SIMULATION_READY "$work/server.log" && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "the simulation server ended:" >&2
    cat "$work/server.log" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q ZENK_SIMULATION_READY "$work/server.log" || { echo "the simulation server did not start" >&2; exit 1; }
printf '{"endpointUrl":"opc.tcp://127.0.0.1:%s"}\n' "$port" >"$work/info.json"
ZO_OPCUA_SERVER_INFO="$work/info.json" "$@"
