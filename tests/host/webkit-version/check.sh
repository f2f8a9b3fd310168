#!/usr/bin/env bash
# The host's WebKitGTK requirement against pkg-config files of a given version: 2.38 is refused, 2.40 accepted.
# Usage: check.sh SOURCE_DIR WORK_DIR
set -u
source=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
for version in 2.38.6 2.40.0; do
  pc="$work/pc-$version"
  rm -rf "$pc" "$work/build-$version"
  mkdir -p "$pc"
  printf 'Name: webkit2gtk-4.1\nDescription: stand-in\nVersion: %s\nCflags:\nLibs:\n' "$version" >"$pc/webkit2gtk-4.1.pc"
  if PKG_CONFIG_LIBDIR="$pc" PKG_CONFIG_PATH="" cmake -S "$here" -B "$work/build-$version" -DZO_SOURCE_DIR="$source" \
    >"$work/out-$version" 2>&1; then
    result=accepted
  else
    result=refused
  fi
  echo "WebKitGTK $version: $result"
  grep -o 'webkit2gtk-4.1>=2.40[^"]*' "$work/out-$version" | head -1
done
