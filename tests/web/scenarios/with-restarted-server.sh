#!/usr/bin/env bash
# Runs a scenario against a node-opcua server of its own that it stops and starts again on the same port while
# the scenario runs: once the screenshot <name>.png named by RESTART_AFTER appears in the screenshot folder,
# the server ends, stays away for DOWN_SECONDS and comes back with the same certificate. The shared server is
# not touched, so other tests run on while this one is without a server. RESTART_AGAIN_AFTER names a second
# screenshot after which the server ends and comes back once more. SERVER_SCRIPT names another server script (taking
# --port and --info), RESTART_ARGS what it is given when it comes back.
# Usage: [RESTART_AGAIN_AFTER=name] [SERVER_SCRIPT=path] [RESTART_ARGS=args] with-restarted-server.sh NODE RESTART_AFTER
#        DOWN_SECONDS COMMAND...
set -u
node=$1
restart_after=$2
down=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
server_script=${SERVER_SCRIPT:-$here/../../interop/opcua-server.mjs}
read -r -a restart_args <<<"${RESTART_ARGS:-}"
shots=${ZENK_ORVEL_SELF_TEST_SCREENSHOTS:?the screenshot folder}
mkdir -p "$shots"
rm -f "$shots/$restart_after.png"
work=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
server=
start_server() {
  rm -f "$work/info.json"
  "$node" "$server_script" --port "$port" --host 127.0.0.1 --info "$work/info.json" --pki "$work/pki" --watch-pid $$ \
    "$@" </dev/null >>"$work/server.log" 2>&1 &
  server=$!
  for _ in $(seq 300); do
    [ -f "$work/info.json" ] && return 0
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  echo "the node-opcua server did not start:" >&2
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
cp "$work/info.json" "$work/scenario-info.json"
ZO_OPCUA_SERVER_INFO="$work/scenario-info.json" "$@" &
scenario=$!
again=${RESTART_AGAIN_AFTER:-}
[ -n "$again" ] && rm -f "$shots/$again.png"
for shot in "$restart_after" ${again:+"$again"}; do
  while kill -0 "$scenario" 2>/dev/null; do
    if [ -f "$shots/$shot.png" ]; then
      stop_server
      echo "with-restarted-server: server on port $port stopped"
      sleep "$down"
      start_server "${restart_args[@]}" || exit 1
      echo "with-restarted-server: server on port $port started again"
      break
    fi
    sleep 0.1
  done
done
wait "$scenario"
status=$?
scenario=
exit $status
