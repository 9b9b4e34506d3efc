#!/usr/bin/env bash
# Builds the viewer, runs it on the simulated cameras in a private Xvfb display, clicks
# Scan Camera, Connect and Capture as a user would, and saves the window as
# docs/live-view.png. Checks on the way that the live picture moves.
# BUILD_DIR (default build) and extra CMake arguments are passed to setup.sh; SCREENSHOT_OUT
# names another file (scripts/genicam-demo.sh --screenshot uses it for the GenICam picture).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh "$@"
build_dir=${BUILD_DIR:-build}
out=${SCREENSHOT_OUT:-docs/live-view.png}
mkdir -p docs

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the given descriptor.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
DISPLAY=:$(cat "$work/display")
export DISPLAY

"$build_dir/moravel" >"$work/moravel.log" 2>&1 &
app_pid=$!
window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name "TARNIX Qt Demo" 2>/dev/null | head -n1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "The viewer's window did not appear:"; cat "$work/moravel.log"; exit 1; }
sleep 0.5

# Button centres in the window, from forms/moravel.ui (group box origin + button centre).
click() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
  sleep "${3:-1}"
}
click 80 41    # Scan Camera
click 80 101   # Connect
# A real camera's discovery and connect take a few seconds; the title names the camera then.
for _ in $(seq 100); do
  title=$(xdotool getwindowname "$window")
  case $title in *" | "*) break ;; esac
  sleep 0.1
done
case $title in
  *" | "*) ;;
  *) echo "Connect did not succeed (title \"$title\")"; exit 1 ;;
esac
click 80 161 2 # Capture; the rate label shows after the first half-second window

eval "$(xdotool getwindowgeometry --shell "$window")"
crop="${WIDTH}x${HEIGHT}+${X}+${Y}"
import -window root -crop "$crop" +repage "$out"
sleep 0.3
import -window root -crop "$crop" +repage "$work/later.png"

# The image label sits at (300, 10), 511 x 321, in the window.
area=511x321+300+10
changed=$(compare -metric AE "${out}[$area]" "$work/later.png[$area]" null: 2>&1 || true)
echo "Saved $out ($WIDTH x $HEIGHT, window \"$title\"); image pixels changed in 0.3 s: $changed"

click 220 161 0.5 # Stop
click 220 101 0.5 # Disconnect
# There is no window manager to ask the window to close; the camera is already given back.
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=

if [ "${changed%% *}" = 0 ]; then
  echo "The live picture did not move."
  exit 1
fi
