#!/usr/bin/env bash
# Benchmark: start-up to page mount (from the start-up phase log) over several runs, with the median of every
# phase, and the resident memory of the idle program with its WebKit processes. Runs under its own Xvfb and,
# as on a desktop, inside a D-Bus session (the session and accessibility buses are up before the runs that
# count: one warm-up run starts them). Prints figures, checks nothing.
# Usage: bench-startup.sh PROGRAM [RUNS]
set -u
program=$(realpath "$1")
runs=${2:-7}
settle_s=2
if [ -z "${ZO_BENCH_IN_XVFB:-}" ]; then
  export ZO_BENCH_IN_XVFB=1 NO_AT_BRIDGE=1
  session=()
  command -v dbus-run-session >/dev/null 2>&1 && session=(dbus-run-session --)
  exec xvfb-run -a -s "-screen 0 1400x900x24 -nolisten tcp" "${session[@]}" "$0" "$@" 2>/dev/null
fi
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
export ZENK_ORVEL_CONFIG_DIR=$config

phases() { ZENK_ORVEL_SELF_TEST=1 "$program" 2>&1 >/dev/null | sed -n 's/^ZENK_STARTUP phase=\([a-z-]*\) elapsed_ms=\([0-9]*\)$/\1 \2/p'; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR ? a[int((NR+1)/2)] : "none")}'; }

phases >/dev/null # warm-up: starts the buses, fills the page cache
all=$(mktemp)
for ((i = 0; i < runs; i++)); do phases >>"$all"; done
mounts=$(awk '$1 == "react-mounted" {print $2}' "$all")
echo "start-up to page mount over $runs runs (ms): $(sort -n <<<"$mounts" | paste -sd' '); median $(median <<<"$mounts")"
line="median per phase (ms):"
for phase in event-loop-started native-window-created web-application-submitted webview-loaded react-mounted; do
  line+=" $phase=$(awk -v p="$phase" '$1 == p {print $2}' "$all" | median)"
done
echo "$line"
rm -f "$all"
echo "limits: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) while measuring;" \
  "GPU render node: $(ls /dev/dri/renderD* >/dev/null 2>&1 && echo yes || echo none)"

# Idle: the program without self-test, measured once its page has mounted and it has settled.
log=$(mktemp)
"$program" 2>"$log" &
pid=$!
for ((w = 0; w < 200; w++)); do
  grep -q "phase=react-mounted" "$log" && break
  sleep 0.1
done
sleep "$settle_s"
own=$(awk '/^VmRSS/ {print $2}' /proc/$pid/status)
descendants() { for c in $(pgrep -P "$1"); do echo "$c"; descendants "$c"; done; }
children=0
for child in $(descendants "$pid"); do
  kb=$(awk '/^VmRSS/ {print $2}' /proc/"$child"/status 2>/dev/null)
  children=$((children + ${kb:-0}))
done
echo "idle resident memory: program ${own} KiB, its WebKit processes ${children} KiB, total $((own + children)) KiB"
kill "$pid"
wait "$pid" 2>/dev/null
rm -f "$log"
