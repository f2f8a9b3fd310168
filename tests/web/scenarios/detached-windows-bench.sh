#!/usr/bin/env bash
# Runs detached-windows-bench.js in the program and prints its web processes (count, RSS and PSS) with the main
# window alone and with four detached windows open.
# Usage: detached-windows-bench.sh SCREENSHOT_DIR XVFB_RUNNER BRIDGE_SELF_TEST PROGRAM RUNNER_JS SCENARIO_JS
set -u
shots=$1 xvfb=$2 bridge=$3 program=$4 runner=$5 scenario=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$shots"
rm -f "$shots/detached-bench-main.png" "$shots/detached-bench-open.png"
export ZENK_ORVEL_SELF_TEST_SCREENSHOTS=$shots
"$xvfb" "$bridge" "$program" "$runner" "$scenario" >"$work/out" 2>&1 &
launched=$!

descendants() {
  local children
  children=$(ps -o pid= --ppid "$1" 2>/dev/null)
  for c in $children; do echo "$c"; descendants "$c"; done
}
# "N web processes, RSS r MiB, PSS p MiB (all processes of the program: RSS R MiB, PSS P MiB)"
figures() {
  local n=0 rss=0 pss=0 allr=0 allp=0 r p
  for pid in $(descendants "$launched"); do
    r=$(awk '/^Rss:/ {print $2}' /proc/"$pid"/smaps_rollup 2>/dev/null)
    p=$(awk '/^Pss:/ {print $2}' /proc/"$pid"/smaps_rollup 2>/dev/null)
    [ -n "$r" ] || continue
    allr=$((allr + r)) allp=$((allp + p))
    [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = WebKitWebProces ] || continue
    n=$((n + 1)) rss=$((rss + r)) pss=$((pss + p))
  done
  echo "$n web processes, RSS $((rss / 1024)) MiB, PSS $((pss / 1024)) MiB (whole program: RSS $((allr / 1024)) MiB, PSS $((allp / 1024)) MiB)"
}
main="" open=""
while kill -0 "$launched" 2>/dev/null; do
  if [ -z "$main" ] && [ -f "$shots/detached-bench-main.png" ]; then main=$(figures); fi
  if [ -z "$open" ] && [ -f "$shots/detached-bench-open.png" ]; then open=$(figures); fi
  sleep 0.2
done
wait "$launched"
code=$?
grep -v '^ZENK_STARTUP' "$work/out"
echo "DETACHED BENCH: main window alone: ${main:-not measured}; with Data Changes, Simulation, Log History and" \
  "a second workbench open: ${open:-not measured}. Limits: RSS counts pages shared between processes once per" \
  "process, PSS divides them; JavaScriptCore collects garbage when it chooses."
exit $code
