#!/usr/bin/env bash
# Runs a command in German (de_DE.UTF-8), a language GTK translates. When the system has no such locale it is
# compiled into the build tree and found through LOCPATH; without the locale sources the run is skipped (77).
set -u
locale_name=de_DE.UTF-8
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  dir=${ZO_LOCALE_DIR:-${TMPDIR:-/tmp}/zo-locales}
  if [ ! -d "$dir/$locale_name" ]; then
    mkdir -p "$dir"
    command -v localedef >/dev/null 2>&1 || { echo "no localedef: skipped"; exit 77; }
    localedef -i de_DE -f UTF-8 "$dir/$locale_name" >/dev/null 2>&1 || { echo "de_DE cannot be compiled: skipped"; exit 77; }
  fi
  export LOCPATH=$dir
fi
export LANG=$locale_name LC_ALL=$locale_name LANGUAGE=de_DE:de ZO_EXPECT_TRANSLATED_GTK=1
exec "$@"
