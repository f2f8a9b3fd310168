#!/usr/bin/env bash
# Runs the program in self-test "script" mode with scripts/bridge-connect.js pointed at the shared node-opcua
# server (ZO_OPCUA_SERVER_INFO), in a configuration folder of its own. Usage: bridge-self-test.sh PROGRAM
set -u
program=$1
here=$(cd "$(dirname "$0")" && pwd)
info=${ZO_OPCUA_SERVER_INFO:?the info file of the shared server}
endpoint=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["endpointUrl"])' "$info") || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/config"
printf 'const endpointUrl = %s;\n' "$(python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$endpoint")" \
  >"$work/script.js"
cat "$here/scripts/bridge-connect.js" >>"$work/script.js"
ZENK_ORVEL_CONFIG_DIR="$work/config" ZENK_ORVEL_SELF_TEST=script ZENK_ORVEL_SELF_TEST_SCRIPT="$work/script.js" \
  "$program"
