#!/usr/bin/env bash
# Runs the program in its default self-test mode and checks the main window's start-up phase log: the phases
# in order, exactly one frame-shown phase, times that never go down; prints the start-up-to-mount time. The
# detached windows that the self-test opens afterwards log phases of their own, which are not looked at.
# Usage: startup-phases.sh PROGRAM [ARGS...] (under a display)
set -u
program=$1
log=$(ZENK_ORVEL_SELF_TEST=1 "$program" "${@:2}" 2>&1 >/dev/null)
rc=$?
echo "$log"
[ $rc -eq 0 ] || { echo "FAIL: exit code $rc"; exit 1; }
grep -q "^ZENK_WEBVIEW_SELF_TEST PASS " <<<"$log" || { echo "FAIL: no passing verdict"; exit 1; }
phases=$(sed -n 's/^ZENK_STARTUP phase=\([a-z-]*\) elapsed_ms=\([0-9]*\)$/\1 \2/p' <<<"$log" |
  awk '$1 ~ /^detached-/ { exit } { print }')
order=$(awk '{print $1}' <<<"$phases" | grep -v '^frame-shown-' | paste -sd' ')
expected="event-loop-started native-window-created web-application-submitted webview-loaded react-mounted"
[ "$order" = "$expected" ] || { echo "FAIL: phases '$order', expected '$expected'"; exit 1; }
frames=$(grep -c '^frame-shown-' <<<"$phases")
[ "$frames" -eq 1 ] || { echo "FAIL: $frames frame-shown phases"; exit 1; }
awk 'NR > 1 && $2 < last { bad = 1 } { last = $2 } END { exit bad }' <<<"$phases" || { echo "FAIL: time went down"; exit 1; }
mount=$(awk '$1 == "react-mounted" { print $2 }' <<<"$phases")
echo "start-up to page mount: ${mount} ms (process start to the page's mounted report, under Xvfb)"
