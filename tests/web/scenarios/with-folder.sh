#!/usr/bin/env bash
# Runs a scenario with ZENK_ORVEL_SELF_TEST_FOLDER naming a new folder (the program's dialogs answer with it),
# then, when the scenario passed, checks the files it wrote there. Prints "FILES CHECK PASS: <check>" or
# "FILES CHECK FAIL: <why>". Usage: with-folder.sh graph|model COMMAND...
set -u
check=$1
shift
folder=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$folder" "$log"' EXIT
ZENK_ORVEL_SELF_TEST_FOLDER=$folder "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
[ "$status" -eq 77 ] && exit 77 # no display: skipped
fail() { echo "FILES CHECK FAIL: $*"; exit 1; }
grep -q "ZENK_WEBVIEW_SELF_TEST PASS mode=script PASS: " "$log" || fail "the scenario did not pass"
case "$check" in
  graph)
    svg=$folder/zenk-graph.svg
    [ -s "$svg" ] || fail "no $svg"
    head -c 4 "$svg" | grep -q '^<svg' || fail "$svg does not begin with <svg"
    tail -c 6 "$svg" | grep -q '</svg>' || fail "$svg does not end with </svg>"
    grep -q "@font-face{font-family:'zenk Inter'" "$svg" || fail "$svg carries no export fonts"
    grep -q 'Methods' "$svg" || fail "$svg does not name the Methods node"
    png=$folder/zenk-graph.png
    [ "$(head -c 8 "$png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
    pdf=$folder/zenk-graph.pdf
    [ "$(head -c 5 "$pdf" 2>/dev/null)" = "%PDF-" ] || fail "$pdf is not a PDF"
    # The exported files go beside the screenshots, for people to look at.
    if [ -n "${ZENK_ORVEL_SELF_TEST_SCREENSHOTS:-}" ] && mkdir -p "$ZENK_ORVEL_SELF_TEST_SCREENSHOTS"; then
      for f in "$svg" "$png" "$pdf"; do cp "$f" "$ZENK_ORVEL_SELF_TEST_SCREENSHOTS/web-graph-export.${f##*.}"; done
    fi
    ;;
  model)
    xml=$folder/interop.NodeSet2.xml
    [ -s "$xml" ] || fail "no $xml"
    grep -q '<UANodeSet' "$xml" || fail "$xml is not a NodeSet2 document"
    grep -q '<Uri>urn:zenk-orvel:interop</Uri>' "$xml" || fail "$xml does not name the namespace"
    [ "$(ls "$folder" | wc -l)" -eq 1 ] || fail "unexpected files: $(ls "$folder")"
    grep -q "ZENK_ORVEL_SELF_TEST shows the folder $folder" "$log" || fail "the folder was not shown"
    ;;
  *) fail "unknown check $check" ;;
esac
echo "FILES CHECK PASS: $check"
exit "$status"
