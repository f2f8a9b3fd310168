#!/usr/bin/env bash
# Runs the program in self-test "script" mode with scripts/bridge-connect.js (or the given scripts, joined in
# order) pointed at the shared node-opcua server (ZO_OPCUA_SERVER_INFO), in a configuration folder of its own.
# Usage: bridge-self-test.sh PROGRAM [SCRIPT...]
set -u
program=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
info=${ZO_OPCUA_SERVER_INFO:?the info file of the shared server}
endpoint=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["endpointUrl"])' "$info") || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/config"
printf 'const endpointUrl = %s;\n' "$(python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$endpoint")" \
  >"$work/script.js"
if [ $# -eq 0 ]; then set -- "$here/scripts/bridge-connect.js"; fi
cat "$@" >>"$work/script.js" || exit 1
ZENK_ORVEL_CONFIG_DIR="$work/config" ZENK_ORVEL_SELF_TEST=script ZENK_ORVEL_SELF_TEST_SCRIPT="$work/script.js" \
  "$program"
