#!/usr/bin/env bash
# Runs a command against a node-opcua server of its own (opcua-server.mjs with the given options) in place of the
# shared one: ZO_OPCUA_SERVER_INFO names it while the command runs.
# Usage: with-node-server.sh NODE [SERVER_OPTION...] -- COMMAND...
set -u
node=$1
shift
serverOptions=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  serverOptions+=("$1")
  shift
done
[ $# -gt 0 ] || { echo "usage: with-node-server.sh NODE [SERVER_OPTION...] -- COMMAND..." >&2; exit 2; }
shift
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill -TERM "$server" 2>/dev/null; rm -rf "$work"' EXIT
"$node" "$here/../../interop/opcua-server.mjs" --port 0 --host 127.0.0.1 --info "$work/info.json" --pki "$work/pki" \
  ${serverOptions[@]+"${serverOptions[@]}"} --watch-pid $$ </dev/null >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 300); do
  [ -f "$work/info.json" ] && break
  sleep 0.1
done
[ -f "$work/info.json" ] || { echo "the node-opcua server did not start:"; cat "$work/server.log"; exit 1; }
ZO_OPCUA_SERVER_INFO=$work/info.json "$@"
