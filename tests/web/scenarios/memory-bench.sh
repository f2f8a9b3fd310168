#!/usr/bin/env bash
# Runs memory-bench.js in the program for SECONDS (600 unless ZO_MEMORY_BENCH_SECONDS says otherwise) against the
# server ZO_OPCUA_SERVER_INFO names (with-fast-events.sh gives one raising an event every 50 ms), and prints the
# resident memory of the program's web processes when the scenario's start and end screenshots appear.
# Usage: memory-bench.sh SCREENSHOT_DIR XVFB_RUNNER BRIDGE_SELF_TEST PROGRAM RUNNER_JS SCENARIO_JS
set -u
shots=$1 xvfb=$2 bridge=$3 program=$4 runner=$5 scenario=$6
seconds=${ZO_MEMORY_BENCH_SECONDS:-600}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'const MEMORY_BENCH_SECONDS = %d;\n' "$seconds" >"$work/seconds.js"
mkdir -p "$shots"
rm -f "$shots/memory-bench-start.png" "$shots/memory-bench-end.png"
export ZENK_ORVEL_SELF_TEST_SCREENSHOTS=$shots
export ZENK_ORVEL_SELF_TEST_SCRIPT_SECONDS=$((seconds + 240))
export ZO_XVFB_TIMEOUT=$((seconds + 360))

"$xvfb" "$bridge" "$program" "$runner" "$work/seconds.js" "$scenario" >"$work/out" 2>&1 &
launched=$!

descendants() {
  local children
  children=$(ps -o pid= --ppid "$1" 2>/dev/null)
  for c in $children; do echo "$c"; descendants "$c"; done
}
# "pid:MiB" of each web process of this run, oldest (the first workbench's) first.
web_processes() {
  for p in $(descendants "$launched"); do
    [ "$(cat /proc/"$p"/comm 2>/dev/null)" = WebKitWebProces ] || continue
    kb=$(awk '/^VmRSS:/ {print $2}' /proc/"$p"/status 2>/dev/null)
    [ -n "$kb" ] && echo "$(awk '{print $22}' /proc/"$p"/stat) $((kb / 1024)) $p"
  done | sort -n | awk '{printf "%s%s:%d MiB", (NR > 1 ? ", " : ""), $3, $2}'
}
start="" end=""
while kill -0 "$launched" 2>/dev/null; do
  if [ -z "$start" ] && [ -f "$shots/memory-bench-start.png" ]; then start=$(web_processes); fi
  if [ -z "$end" ] && [ -f "$shots/memory-bench-end.png" ]; then end=$(web_processes); fi
  sleep 0.2
done
wait "$launched"
code=$?
grep -v '^ZENK_STARTUP' "$work/out"
page() { echo "${1%%,*}" | sed 's/.*:\([0-9]*\) MiB/\1/'; }
if [ -n "$start" ] && [ -n "$end" ]; then
  echo "MEMORY BENCH: page process $(page "$start") MiB at start, $(page "$end") MiB after ${seconds} s" \
    "(a user's mix repeated: three detached windows opened and closed, History read all of 2,500 values and a depth-2" \
    "graph twice each, events at 20/s, every tool and pane, a reconnect; a second workbench open). Web processes," \
    "pid:RSS, the first workbench's first: at start ${start}; at end ${end}. Limits: RSS counts the engine's heaps, caches and freed memory it" \
    "has not given back yet; JavaScriptCore collects garbage when it chooses, so a single reading can sit up to" \
    "one collection above the live size."
fi
exit $code
