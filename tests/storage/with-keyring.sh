#!/bin/sh
# Runs a test in a private D-Bus session, in a throw-away home folder.
#   with-keyring.sh keyring <command...>      with an unlocked gnome-keyring providing the Secret Service
#   with-keyring.sh no-service <command...>   with a session bus on which no Secret Service can be started
set -eu
mode=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
export HOME="$tmp/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

case "$mode" in
  keyring)
    # The daemon creates and unlocks a login keyring with this throw-away password.
    exec dbus-run-session -- sh -c '
      eval "$(printf "%s" "zo-test-keyring" | gnome-keyring-daemon --unlock --components=secrets)"
      exec "$@"' sh "$@"
    ;;
  no-service)
    exec dbus-run-session --config-file="$here/session-without-services.conf" -- "$@"
    ;;
  *)
    echo "usage: $0 keyring|no-service command..." >&2
    exit 2
    ;;
esac
