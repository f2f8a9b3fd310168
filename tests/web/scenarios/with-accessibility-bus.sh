#!/usr/bin/env bash
# Runs a command in a D-Bus session with an accessibility bus turned on, beside a checker that reads the
# program over AT-SPI; exits 77 (skipped) when the session bus, the AT-SPI bus or Python's Atspi is missing.
# Usage: with-accessibility-bus.sh CHECKER COMMAND...
set -u
skip=77
checker=$1
shift
command -v dbus-run-session >/dev/null 2>&1 || { echo "dbus-run-session is not installed: skipped"; exit $skip; }
command -v gdbus >/dev/null 2>&1 || { echo "gdbus is not installed: skipped"; exit $skip; }
launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || { echo "at-spi2-core is not installed: skipped"; exit $skip; }
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
  { echo "python3-gi with the Atspi typelib is not installed: skipped"; exit $skip; }
if [ "${ZO_IN_ACCESSIBILITY_SESSION:-}" != 1 ]; then
  ZO_IN_ACCESSIBILITY_SESSION=1 exec dbus-run-session -- "$0" "$checker" "$@"
fi
"$launcher" --launch-immediately &
launcher_pid=$!
trap 'kill "$launcher_pid" 2>/dev/null' EXIT
# The bus is up once it answers; then it is told that assistive technology is running.
for _ in $(seq 100); do
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
  sleep 0.1
done
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.freedesktop.DBus.Properties.Set \
  org.a11y.Status IsEnabled '<true>' >/dev/null || { echo "the accessibility bus did not start"; exit 1; }
export ZO_ACCESSIBILITY_BUS=1
"$@" &
program=$!
/usr/bin/python3 "$checker"
checked=$?
wait "$program"
ran=$?
[ "$ran" -eq 0 ] && [ "$checked" -eq 0 ]
