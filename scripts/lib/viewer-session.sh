# Sourced by the scripts that run the viewer's real window: a private Xvfb display, a fresh
# Wine prefix for the Windows build, and a run that clicks Scan Camera, Connect and Capture
# as a user would. Needs xvfb, xdotool and imagemagick. The caller sets `set -euo pipefail`;
# drive_viewer checks each of its steps itself, since a caller's `drive_viewer ... || fail`
# turns `set -e` off inside it.

session_dir=$(mktemp -d)
session_xvfb=
session_app=
session_cleanup() {
    if [ -n "$session_app" ]; then kill "$session_app" 2>/dev/null || true; fi
    if [ -n "$session_xvfb" ]; then kill "$session_xvfb" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    rm -rf "$session_dir"
}
trap session_cleanup EXIT

# Starts Xvfb on a free display and exports DISPLAY.
start_xvfb() {
    # Xvfb picks a free display itself and writes its number to the given descriptor.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$session_dir/display" \
        2>"$session_dir/xvfb.log" &
    session_xvfb=$!
    for _ in $(seq 100); do
        [ -s "$session_dir/display" ] && break
        sleep 0.1
    done
    [ -s "$session_dir/display" ] || { echo "Xvfb did not start:"; cat "$session_dir/xvfb.log"; return 1; }
    DISPLAY=:$(cat "$session_dir/display")
    export DISPLAY
}

# new_wine_prefix DIR [fonts]: a fresh Wine prefix in DIR, exported as WINEPREFIX. With
# "fonts" it gets the Tahoma that Windows has and Wine leaves out: Qt's dialog font
# "MS Shell Dlg 2" is Tahoma, and without it every text falls back to some other font.
new_wine_prefix() {
    export WINEDEBUG=-all
    # No .NET or Gecko installers, and no menu entries made in the Linux home folder.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    export WINEPREFIX=$1
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wineserver -w
    if [ "${2:-}" = fonts ]; then
        cp /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf \
            "$WINEPREFIX/drive_c/windows/Fonts/"
    fi
}

# pixels_changed A B: how many pixels of the image label differ between two screenshots; fails
# (saying why) when compare did not give a number, or gave 0.
pixels_changed() {
    local area=511x321+300+10 out status=0 # the image label, at (300, 10) in the window
    out=$(compare -metric AE "$1[$area]" "$2[$area]" null: 2>&1) || status=$?
    # compare exits 0 for equal pictures, 1 for different ones, 2 when it could not compare.
    if [ "$status" -gt 1 ] || ! [[ $out =~ ^[0-9.e+]+$ ]]; then
        echo "compare failed: $out"
        return 1
    fi
    echo "$out"
    awk -v n="$out" 'BEGIN { exit !(n > 0) }'
}

# drive_viewer SCREENSHOT COMMAND...: starts the viewer with COMMAND, clicks Scan Camera,
# Connect and Capture, saves the window as SCREENSHOT, checks that the live picture moves,
# then stops, disconnects and ends the viewer. Sets viewer_title to the connected window's
# title ("TARNIX Qt Demo | <camera id>"). With VIEWER_FORMAT_CHANGE=1 it also picks the next
# output format while capturing, and checks that the picture still moves after it (the
# window tests check what the camera was set to).
drive_viewer() {
    local out=$1
    shift
    "$@" >"$session_dir/viewer.log" 2>&1 &
    session_app=$!
    local window=
    # Wine takes a few seconds to start a program.
    for _ in $(seq 300); do
        window=$(xdotool search --onlyvisible --name "TARNIX Qt Demo" 2>/dev/null | head -n1) &&
            [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || { echo "The viewer's window did not appear:"; cat "$session_dir/viewer.log"; return 1; }
    sleep 0.5

    # Button centres in the window, from forms/moravel.ui (group box origin + button centre).
    click() {
        xdotool mousemove --window "$window" "$1" "$2" click 1
        sleep "${3:-1}"
    }
    click 80 41  # Scan Camera
    click 80 101 # Connect
    # A real camera's discovery and connect take a few seconds; the title names the camera then.
    viewer_title=
    for _ in $(seq 100); do
        viewer_title=$(xdotool getwindowname "$window")
        case $viewer_title in *" | "*) break ;; esac
        sleep 0.1
    done
    case $viewer_title in
        *" | "*) ;;
        *) echo "Connect did not succeed (title \"$viewer_title\")"; return 1 ;;
    esac
    click 80 161 2 # Capture; the rate label shows after the first half-second window

    local geometry
    geometry=$(xdotool getwindowgeometry --shell "$window") ||
        { echo "The window's geometry could not be read"; return 1; }
    eval "$geometry"
    local crop="${WIDTH}x${HEIGHT}+${X}+${Y}" step_failed= changed moved=1
    shoot() { import -window root -crop "$crop" +repage "$1" || { echo "No screenshot $1"; return 1; }; }
    shoot "$out" && sleep 0.3 && shoot "$session_dir/later.png" || return 1
    changed=$(pixels_changed "$out" "$session_dir/later.png") || moved=
    echo "Saved $out ($WIDTH x $HEIGHT, window \"$viewer_title\"); image pixels changed in 0.3 s: $changed"

    if [ "${VIEWER_FORMAT_CHANGE:-}" = 1 ]; then
        # The format box at (185, 221): its list opens on a click, the next entry is taken.
        click 185 221 0.5
        xdotool key Down Return
        sleep 2
        shoot "$session_dir/format.png" && sleep 0.3 && shoot "$session_dir/format-later.png" ||
            return 1
        local moving
        if ! moving=$(pixels_changed "$session_dir/format.png" "$session_dir/format-later.png"); then
            echo "The live picture stopped after the format change ($moving)."
            step_failed=1
        fi
        echo "Next format: image pixels changed in 0.3 s after it: $moving"
    fi

    click 220 161 0.5 # Stop
    click 220 101 0.5 # Disconnect
    local after=
    after=$(xdotool getwindowname "$window") || true
    if [ "$after" != "TARNIX Qt Demo" ]; then
        echo "Disconnect did not succeed (title \"$after\")"
        step_failed=1
    fi
    # There is no window manager to ask the window to close; the camera is already given back.
    kill "$session_app" 2>/dev/null || true
    wait "$session_app" 2>/dev/null || true
    session_app=
    if [ -z "$moved" ]; then
        echo "The live picture did not move ($changed)."
        return 1
    fi
    [ -z "$step_failed" ]
}
