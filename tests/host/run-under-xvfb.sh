#!/usr/bin/env bash
# Runs a command under a private Xvfb display; exits 77 (skipped) when no X server can start.
set -u
skip=77
command -v xvfb-run >/dev/null 2>&1 || { echo "xvfb-run is not installed: skipped"; exit $skip; }
server_args="-screen 0 1400x900x24 -nolisten tcp"
if ! timeout 30 xvfb-run -a -s "$server_args" true >/dev/null 2>&1; then
  echo "no X server could start: skipped"
  exit $skip
fi
# No accessibility bus, nothing listens, unless a test brings one of its own (with-accessibility-bus.sh).
[ "${ZO_ACCESSIBILITY_BUS:-}" = 1 ] || export NO_AT_BRIDGE=1
exec timeout "${ZO_XVFB_TIMEOUT:-120}" xvfb-run -a -s "$server_args" "$@"
