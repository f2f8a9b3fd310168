#!/usr/bin/env bash
# Benchmark: start-up to page mount (from the start-up phase log) over several runs, and the resident memory
# of the idle program with its WebKit processes. Runs under its own Xvfb; prints figures, checks nothing.
# Usage: bench-startup.sh PROGRAM [RUNS]
set -u
program=$(realpath "$1")
runs=${2:-5}
settle_s=2
if [ -z "${ZO_BENCH_IN_XVFB:-}" ]; then
  export ZO_BENCH_IN_XVFB=1 NO_AT_BRIDGE=1
  exec xvfb-run -a -s "-screen 0 1400x900x24 -nolisten tcp" "$0" "$@"
fi

times=()
for ((i = 0; i < runs; i++)); do
  ms=$(ZENK_ORVEL_SELF_TEST=1 "$program" 2>&1 >/dev/null | sed -n 's/^ZENK_STARTUP phase=react-mounted elapsed_ms=//p')
  times+=("${ms:-none}")
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n | paste -sd' ')
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
echo "start-up to page mount over $runs runs (ms): $sorted; median $median"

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
echo "limits: one shared machine (load average $(cut -d' ' -f1 /proc/loadavg)), Xvfb software rendering; the"
echo "mount time includes GTK start-up and launching WebKit's web and network processes"
