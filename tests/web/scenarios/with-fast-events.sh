#!/usr/bin/env bash
# Runs a command against a node-opcua server of its own that raises an event every 50 ms, in place of the shared
# one (every 500 ms): ZO_OPCUA_SERVER_INFO names it while the command runs.
# Usage: with-fast-events.sh NODE COMMAND...
node=$1
shift
exec "$(dirname "$0")/with-node-server.sh" "$node" --event-interval 50 -- "$@"
