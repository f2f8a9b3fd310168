#!/usr/bin/env bash
# Runs a scenario in the program and acts outside its page when the scenario's screenshots appear:
# web-process-kill.png: SIGKILL of the program's newest web process (the last workbench opened);
# web-process-box.png: a click on the OK button of the "Unable to load Zenk\Orvel" box, as a user's, after a
# picture of the box (web-process-error-box.png) and of the window whose page ended (web-process-ended-window.png).
# Usage: web-process-kill.sh SCREENSHOT_DIR XVFB_RUNNER BRIDGE_SELF_TEST PROGRAM RUNNER_JS SCENARIO_JS
set -u
shots=$1
shift
command -v xdotool >/dev/null 2>&1 || { echo "xdotool is not installed: skipped"; exit 77; }
mkdir -p "$shots"
rm -f "$shots"/web-process-*.png
export ZENK_ORVEL_SELF_TEST_SCREENSHOTS=$shots
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$@" >"$work/out" 2>&1 &
launched=$!

descendants() {
  local children
  children=$(ps -o pid= --ppid "$1" 2>/dev/null)
  for c in $children; do echo "$c"; descendants "$c"; done
}
# "start-time pid" of each web process of this run, newest last.
web_processes() {
  for p in $(descendants "$launched"); do
    [ "$(cat /proc/"$p"/comm 2>/dev/null)" = WebKitWebProces ] || continue
    echo "$(awk '{print $22}' /proc/"$p"/stat 2>/dev/null) $p"
  done | sort -n
}
# The program's display and X authority, as variable assignments.
program_display() {
  for p in $(descendants "$launched"); do
    [ "$(cat /proc/"$p"/comm 2>/dev/null)" = zenk-orvel ] || continue
    tr '\0' '\n' </proc/"$p"/environ 2>/dev/null | grep -E '^(DISPLAY|XAUTHORITY)=' | tr '\n' ' '
    return
  done
}
# A picture of an X window: screen DISPLAY-AND-AUTHORITY NAME WINDOW writes <name>.png (when xwd and netpbm are
# there).
screen() {
  command -v xwd >/dev/null 2>&1 && command -v pnmtopng >/dev/null 2>&1 || return 0
  env $1 xwd -id "$3" -silent 2>/dev/null | xwdtopnm 2>/dev/null | pnmtopng >"$shots/$2.png" 2>/dev/null
}
killed="" clicked=""
while kill -0 "$launched" 2>/dev/null; do
  if [ -z "$killed" ] && [ -f "$shots/web-process-kill.png" ]; then
    list=$(web_processes)
    victim=$(echo "$list" | tail -1 | awk '{print $2}')
    echo "WEB PROCESS KILL: $(echo "$list" | grep -c .) web processes (start time in ticks, pid: $(echo "$list" | tr '\n' ';'));" \
      "SIGKILL to the newest, $victim"
    [ -n "$victim" ] && kill -KILL "$victim"
    killed=1
  fi
  if [ -z "$clicked" ] && [ -f "$shots/web-process-box.png" ]; then
    display=$(program_display)
    box=$(env $display xdotool search --name '^Unable to load Zenk' 2>/dev/null | head -1)
    if [ -n "$box" ]; then
      screen "$display" web-process-error-box "$box"
      ended=$(env $display xdotool search --name 'page ended' 2>/dev/null | head -1)
      [ -n "$ended" ] && screen "$display" web-process-ended-window "$ended"
      eval "$(env $display xdotool getwindowgeometry --shell "$box")"
      # The message box's one button spans its foot.
      env $display xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 18)) click 1
      echo "WEB PROCESS BOX: clicked OK at $((X + WIDTH / 2)),$((Y + HEIGHT - 18)) of the box at $X,$Y ${WIDTH}x${HEIGHT}"
    else
      echo "WEB PROCESS BOX: no box to click"
    fi
    clicked=1
  fi
  sleep 0.2
done
wait "$launched"
code=$?
grep -v '^ZENK_STARTUP' "$work/out"
exit $code
