#!/usr/bin/env bash
# The whole job in the standalone application's real window, by mouse and
# keyboard alone, on a virtual display: choose the pickup and microphone
# recordings in the file dialogs, press Train, wait for the match, switch the
# attack character to Roomy, choose an IR length and rate, add an EQ band and
# drag it past the top of the view and back (undo, redo, Delete), Tab (the
# focus ring) and Space (no output device here: the bar says so), export
# through the save dialog (accepting the suggested file name), check the
# written WAV, export again over it (the dialog asks), export a length that
# is fitted first and quit through the window's close button at once (the
# file is written before the application quits, and the settings file keeps
# the state); then start again: the match is back on the main view and
# exports the same file; Ctrl+Q quits. No muted-input notice is shown.
#
# usage: e2e_standalone.sh <Velorin standalone executable> <fixture folder> [screenshot folder]
# With a screenshot folder, the wizard, the fit in progress and the finished
# match are saved there as PNGs (the README's pictures).
#
# Every wait is bounded; a failure says what was expected and where the last
# screenshot is.
set -uo pipefail

app=$1 fixtures=$2 shots=${3:-}
if [ ! -f "$fixtures/pickup.wav" ] || [ ! -f "$fixtures/mic.wav" ]; then
    echo "skipped: the recorded fixtures are not there ($fixtures)"
    exit 77
fi
# With zenity or kdialog installed the framework shows those instead of its
# own file dialog, whose layout this script knows.
if command -v zenity >/dev/null || command -v kdialog >/dev/null; then
    echo "skipped: zenity or kdialog would replace the framework's file dialog"
    exit 77
fi
work=$(mktemp -d /tmp/velorin-e2e.XXXXXX)
export HOME=$work/home
mkdir -p "$HOME"
app_pid="" xvfb_pid=""

cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
}
trap cleanup EXIT

shot() { xwd -root -silent | convert xwd:- "$1"; }

# A picture of the application's window alone.
window_shot() { xwd -root -silent | convert xwd:- -crop "${mw}x${mh}+${mx}+${my}" +repage "$1"; }

fail() {
    shot "$work/failure.png" 2>/dev/null
    echo "FAILED: $*"
    echo "screenshot: $work/failure.png; application log: $work/app.log"
    exit 1
}

# --- a display of our own ----------------------------------------------------
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")

# The colour of one screen pixel as RRGGBB.
pixel() { xwd -root -silent | convert xwd:- -format '%[hex:u.p{'"$1,$2"'}]' info: 2>/dev/null | cut -c1-6 | tr 'a-f' 'A-F'; }

# Waits up to $3 seconds until the pixel at editor position ($1, $2) has colour $4.
wait_pixel() {
    local x=$1 y=$2 seconds=$3 colour=$4 what=$5
    for _ in $(seq $((seconds * 4))); do
        [ "$(pixel $((ex + x)) $((ey + y)))" = "$colour" ] && return 0
        sleep 0.25
    done
    fail "$what: editor pixel ($x, $y) is $(pixel $((ex + x)) $((ey + y))), expected $colour"
}

click() { xdotool mousemove "$((ex + $1))" "$((ey + $2))" click 1; sleep 0.4; }

# Waits for a top-level window titled $1 and sets wx, wy, ww, wh to its geometry.
find_window() {
    local id="" i pattern
    pattern="^$(printf '%s' "$1" | sed 's/[][().*^$]/\\&/g')\$"
    for i in $(seq 40); do
        id=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | tail -n1)
        [ -n "$id" ] && break
        sleep 0.25
    done
    [ -n "$id" ] || fail "no window \"$1\" (windows shown: $(for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do printf '"%s" ' "$(xdotool getwindowname "$w")"; done))"
    eval "$(xdotool getwindowgeometry --shell "$id")"
    wx=$X wy=$Y ww=$WIDTH wh=$HEIGHT
}

# In the framework's file dialog: the file name box sits 63 pixels above the
# dialog's bottom edge, its Open/Save button 24 above it and 57 left of its
# right edge. Types a full path into the box (Return moves the dialog to that
# folder and file) and presses the button; with no path the suggested file is
# accepted as it stands.
choose_in_dialog() {
    find_window "$1"
    sleep 0.3
    if [ -n "$2" ]; then
        xdotool mousemove $((wx + ww / 2)) $((wy + wh - 63)) click 1
        sleep 0.3
        xdotool key ctrl+a
        xdotool type --delay 10 "$2"
        xdotool key Return
        sleep 0.6
    fi
    xdotool mousemove $((wx + ww - 57)) $((wy + wh - 24)) click 1
    sleep 0.6
}

# Checks that $1 is a mono 32-bit float WAV at rate $2 with $3 finite, not
# silent samples.
check_wav() {
    python3 - "$@" <<'EOF'
import math, struct, sys
data = open(sys.argv[1], "rb").read()
assert data[0:4] == b"RIFF" and data[8:12] == b"WAVE", "not a RIFF WAVE file"
pos, fmt, samples = 12, None, None
while pos + 8 <= len(data):
    tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
    body = data[pos + 8:pos + 8 + size]
    if tag == b"fmt ":
        fmt = struct.unpack("<HHIIHH", body[:16])
    elif tag == b"data":
        samples = struct.unpack("<%df" % (size // 4), body)
    pos += 8 + size + (size & 1)
tag, channels, rate, _, _, bits = fmt
assert tag in (3, 0xFFFE) and bits == 32, "not 32-bit float: format %d, %d bits" % (tag, bits)
assert channels == 1, "%d channels" % channels
assert rate == int(sys.argv[2]), "rate %d" % rate
assert len(samples) == int(sys.argv[3]), "%d samples" % len(samples)
assert all(math.isfinite(s) for s in samples), "not finite"
peak = max(abs(s) for s in samples)
assert peak > 1e-4, "silent (peak %g)" % peak
print("exported: mono 32-bit float, %d Hz, %d samples, peak %.3f" % (rate, len(samples), peak))
EOF
}

# --- the application -----------------------------------------------------------
"$app" >"$work/app.log" 2>&1 &
app_pid=$!
find_window "Velorin"
mx=$wx my=$wy mw=$ww mh=$wh

# The editor's top-left corner: the first row under the title bar (and the
# muted-input notice) in the toolbar's colour.
find_editor() {
    local toolbar=121B33 row
    ex="" ey=""
    for _ in $(seq 20); do
        # One screenshot, one column of it: the rows' colours top-down.
        row=$(xwd -root -silent | convert xwd:- -crop "1x121+$((mx + 450))+$my" +repage -depth 8 txt:- 2>/dev/null |
              grep -n "#$toolbar" | head -n1 | cut -d: -f1)
        if [ -n "$row" ]; then ex=$mx ey=$((my + row - 2)); break; fi
        sleep 0.25
    done
    [ -n "$ey" ] || fail "the editor's toolbar was not found in the window"
    echo "editor at ($ex, $ey)"
}
find_editor

# The application never uses an audio input: no notice that the input is
# muted (the framework's light yellow bar) between the title bar and the editor.
if xwd -root -silent | convert xwd:- -crop "1x$((ey - my + 1))+$((mx + 450))+$my" +repage -depth 8 txt:- 2>/dev/null |
       grep -i '#FAFAD2' >/dev/null; then
    fail "the window shows the muted-input notice"
fi
echo "no muted-input notice"

# Page 1: the two file buttons, then Train.
click 312 336
choose_in_dialog "Select Pickup (DI) Recording" "$fixtures/pickup.wav"
click 588 336
choose_in_dialog "Select Microphone Recording" "$fixtures/mic.wav"
[ -n "$shots" ] && { sleep 1; window_shot "$shots/standalone-wizard.png"; }

click 450 390

# The fit runs behind the "Training Complete" strip (its top line at y 500),
# then the main view shows the playback panel (bgMid at the bottom).
if [ -n "$shots" ]; then
    # The fit takes a second or two: grab the screen quickly and keep the
    # first picture of the strip.
    for i in $(seq 60); do xwd -root -silent >"$work/grab$i.xwd"; sleep 0.05; done
    for i in $(seq 60); do
        # The strip's top line (drawn across the row's edge, so blended) at
        # y 500, where the file page has plain background.
        c=$(convert "xwd:$work/grab$i.xwd" -format '%[hex:u.p{'"$((ex + 450)),$((ey + 500))"'}]' info: | cut -c1-6 | tr 'a-f' 'A-F')
        if [ "$c" != 1A1A2E ] && [ "$c" != 16213E ]; then
            convert "xwd:$work/grab$i.xwd" -crop "${mw}x${mh}+${mx}+${my}" +repage "$shots/standalone-fitting.png"
            break
        fi
    done
    [ -s "$shots/standalone-fitting.png" ] || echo "note: the fit was over before a picture of it was taken"
fi
wait_pixel 450 595 120 16213E "the main view after training"
echo "match ready"

# A selector's menu opens under it from its left edge ($3), its items 30
# pixels apart, in the framework's menu colours (plain or highlighted; checked
# left of the items' texts). The first menu of a run can
# be slow to appear, so each is waited for, and the selector clicked again if
# it did not open.
pick() {
    local x=$1 y=$((36 + 16 + ($2 - 1) * 30)) attempt c
    for attempt in 1 2 3; do
        click "$x" 20
        for _ in $(seq 12); do
            c=$(pixel $((ex + $3 + 12)) $((ey + 36 + 16)))
            if [ "$c" = 323E44 ] || [ "$c" = 181F22 ]; then
                click "$x" "$y"
                return 0
            fi
            sleep 0.25
        done
    done
    fail "the selector at x $x did not open its menu"
}

# The attack character Roomy (third item), IR length 2048 and rate 48k (the
# second items of theirs).
sleep 0.5
pick 551 3 509
pick 743 2 686
pick 849 2 807

# An EQ band: added by a double-click, dragged past the top of the view (it
# stays on the view's top edge, at +24 dB), dragged back down; undo puts it
# back on the edge, redo down again; Delete removes it and undo brings it back.
# The node is a ring in the node colour around a dark centre: (6, 3) from its
# centre is node colour. The curve's view starts under the toolbar (y 40).
node=E94560
node_at() { [ "$(pixel $((ex + $1 + 6)) $((ey + $2 + 3)))" = "$node" ]; }
wait_node() {
    for _ in $(seq 20); do node_at "$1" "$2" && return 0; sleep 0.25; done
    fail "$3: no node at editor ($1, $2)"
}
wait_no_node() {
    for _ in $(seq 20); do node_at "$1" "$2" || return 0; sleep 0.25; done
    fail "$3: a node is still at editor ($1, $2)"
}
drag() {
    xdotool mousemove $((ex + $1)) $((ey + $2)) mousedown 1
    for step in 1 2 3 4 5 6; do
        xdotool mousemove $((ex + $1 + ($3 - $1) * step / 6)) $((ey + $2 + ($4 - $2) * step / 6)); sleep 0.05
    done
    xdotool mouseup 1; sleep 0.4
}
bx=300 by=200
xdotool mousemove $((ex + bx)) $((ey + by)) click --repeat 2 --delay 80 1
wait_node $bx $by "the band added by a double-click"
drag $bx $by $bx -80
wait_node $bx 40 "the band dragged past the top, on the view's edge"
wait_no_node $bx $by "the band dragged past the top"
drag $bx 42 $bx $by
wait_node $bx $by "the band dragged back from the edge"
xdotool key ctrl+z
wait_node $bx 40 "undo of the drag back"
xdotool key ctrl+shift+z
wait_node $bx $by "redo of the drag back"
xdotool key Delete
wait_no_node $bx $by "Delete on the selected band"
xdotool key ctrl+z
wait_node $bx $by "undo of the delete"
echo "band: dragged past the top and back, undo, redo, Delete and undo"

if [ -n "$shots" ]; then
    xdotool mousemove $((ex + 250)) $((ey + 12))
    sleep 1
    window_shot "$shots/standalone-match.png"
fi

# Tab shows where the keyboard focus is: the first Tab puts it on "?" (the
# toolbar's first control, 8..36 x 4..36), ringed in the accent colour just
# outside it; a click hides the ring again.
# (Any pixel of the row left of the button's face, x 3..11, in a red.)
ring_left_of_about() {
    local row
    row=$(xwd -root -silent | convert xwd:- -crop "9x1+$((ex + 3))+$((ey + 20))" +repage -depth 8 txt:- 2>/dev/null)
    printf '%s\n' "$row" | grep -E >/dev/null '#(E[0-9A-F]|F[0-9A-F]|D[0-9A-F]|C[0-9A-F])[0-7][0-9A-F][0-9A-F]{2}'
}
xdotool key Tab
for _ in $(seq 12); do ring_left_of_about && break; sleep 0.25; done
ring_left_of_about || fail "Tab: no focus ring around \"?\""
xdotool mousemove $((ex + 700)) $((ey + 300)) click 1
sleep 0.5
ring_left_of_about && fail "the focus ring stayed after a click"
echo "Tab: focus ring shown, and hidden by a click"

# The match column beside the graph (the editor's right 96 pixels): the
# chosen character's curve is drawn bold, so choosing another changes the
# graph at once; turning the "Match amount" knob (dragged down) changes it too;
# C switches Compare on (the button lights) and off again.
graph_sum() { xwd -root -silent | convert xwd:- -crop "780x300+$ex+$((ey + 45))" +repage -depth 8 rgb:- 2>/dev/null | md5sum; }
wait_graph_change() {
    local was=$1 what=$2
    for _ in $(seq 20); do [ "$(graph_sum)" != "$was" ] && return 0; sleep 0.25; done
    fail "$what: the graph did not change"
}
before=$(graph_sum)
pick 551 1 509
wait_graph_change "$before" "choosing Direct"
before=$(graph_sum)
pick 551 3 509
wait_graph_change "$before" "choosing Roomy again"
sleep 0.5
before=$(graph_sum)
drag 852 95 852 165
wait_graph_change "$before" "turning the match amount down"
# A double-click on the knob brings back 100 %, and with it the same drawing.
xdotool mousemove $((ex + 852)) $((ey + 95)) click --repeat 2 --delay 80 1
for _ in $(seq 20); do [ "$(graph_sum)" = "$before" ] && break; sleep 0.25; done
[ "$(graph_sum)" = "$before" ] || fail "a double-click on the match amount did not bring back the match at 100 %"
echo "match column: the character and the amount change the drawn response; a double-click restores 100 %"
compare_face() { pixel $((ex + 820)) $((ey + 161)); }
face_off=$(compare_face)
xdotool key c
for _ in $(seq 12); do [ "$(compare_face)" != "$face_off" ] && break; sleep 0.25; done
[ "$(compare_face)" != "$face_off" ] || fail "C did not switch Compare on"
xdotool key c
for _ in $(seq 12); do [ "$(compare_face)" = "$face_off" ] && break; sleep 0.25; done
[ "$(compare_face)" = "$face_off" ] || fail "C again did not switch Compare off"
echo "Compare: switched on and off with C"

# Space plays; on a machine without a sound card there is no audio output
# device, so instead of playing, the playback bar says so (in red over the
# position bar, y 526..554).
tomato_in_bar() {
    xwd -root -silent | convert xwd:- -crop "500x28+$((ex + 90))+$((ey + 526))" +repage -depth 8 txt:- 2>/dev/null | grep '#FF63' >/dev/null  # (not -q: with pipefail a grep that stops early fails the pipe)
}
if grep -q '^ *[0-9]' /proc/asound/cards 2>/dev/null; then
    echo "note: a sound card is present; Space would play, so its check without a device is left out"
else
    tomato_in_bar && fail "red text in the playback bar before Space"
    xdotool key space
    for _ in $(seq 12); do tomato_in_bar && break; sleep 0.25; done
    tomato_in_bar || fail "Space: no word about the missing output device"
    echo "Space: the missing output device is named"
fi

# Export, accepting the suggested name: it carries the attack character, the
# length and the rate.
click 640 20
choose_in_dialog "Export Impulse Response" ""
out=$HOME/Velorin_IR_Roomy_2048_48kHz.wav
# A length other than the live one is fitted first (a second or two).
for _ in $(seq 240); do [ -s "$out" ] && break; sleep 0.25; done
[ -s "$out" ] || fail "no $out (files in $HOME: $(ls "$HOME"))"
sleep 0.5   # the writer finishes the header as it closes

check_wav "$out" 48000 2048 || fail "the exported WAV is not what was asked for"

# Export again over the same file: the dialog asks first. Cancelled, the
# file stays as it was; confirmed, it is written again.
before=$(stat -c %.9Y "$out")
click 640 20
find_window "Export Impulse Response"
sleep 1   # the dialog finds the existing file in its folder first
xdotool mousemove $((wx + ww - 57)) $((wy + wh - 24)) click 1
find_window "File already exists"
xdotool windowfocus --sync "$(xdotool search --onlyvisible --name '^File already exists$' | tail -n1)" 2>/dev/null
xdotool key Escape
sleep 1
[ "$(stat -c %.9Y "$out")" = "$before" ] || fail "the export replaced the file although replacing was cancelled"
# The save dialog is still open: save again, and confirm this time.
find_window "Export Impulse Response"
xdotool mousemove $((wx + ww - 57)) $((wy + wh - 24)) click 1
find_window "File already exists"
xdotool windowfocus --sync "$(xdotool search --onlyvisible --name '^File already exists$' | tail -n1)" 2>/dev/null
xdotool key Return
for _ in $(seq 40); do [ "$(stat -c %.9Y "$out")" != "$before" ] && break; sleep 0.25; done
[ "$(stat -c %.9Y "$out")" != "$before" ] || fail "the confirmed export did not write the file again"
sleep 0.5
echo "export over an existing file: asked, cancelled, confirmed"

# "?" offers the help view (the steps and the shortcuts) and the About box in
# a menu under it, its items 22 pixels apart.
help_menu() {
    local y=$((36 + 12 + ($1 - 1) * 22)) attempt c
    for attempt in 1 2 3; do
        click 22 20
        for _ in $(seq 12); do
            c=$(pixel $((ex + 20)) $((ey + 36 + 12)))
            if [ "$c" = 323E44 ] || [ "$c" = 181F22 ]; then
                click 80 "$y"
                return 0
            fi
            sleep 0.25
        done
    done
    fail "\"?\" did not open its menu"
}
help_menu 1
find_window "Velorin Help"
help=$(xdotool search --onlyvisible --name '^Velorin Help$' | tail -n1)
xdotool windowfocus --sync "$help" 2>/dev/null
xdotool key Escape
for _ in $(seq 20); do xdotool search --onlyvisible --name '^Velorin Help$' >/dev/null 2>&1 || break; sleep 0.25; done
xdotool search --onlyvisible --name '^Velorin Help$' >/dev/null 2>&1 && fail "Escape did not close the help view"
echo "help view opened from \"?\" and closed"

# The About box: "?" then About opens it, Escape closes it.
help_menu 2
find_window "About Velorin"
about=$(xdotool search --onlyvisible --name '^About Velorin$' | tail -n1)
[ -n "$shots" ] && shot "$shots/about.png"
xdotool windowfocus --sync "$about" 2>/dev/null
xdotool key Escape
for _ in $(seq 20); do xdotool search --onlyvisible --name '^About Velorin$' >/dev/null 2>&1 || break; sleep 0.25; done
xdotool search --onlyvisible --name '^About Velorin$' >/dev/null 2>&1 && fail "Escape did not close the About box"
# Opened again, its Close button closes it.
help_menu 2
find_window "About Velorin"
xdotool mousemove $((wx + ww / 2)) $((wy + wh - 34)) click 1
for _ in $(seq 20); do xdotool search --onlyvisible --name '^About Velorin$' >/dev/null 2>&1 || break; sleep 0.25; done
xdotool search --onlyvisible --name '^About Velorin$' >/dev/null 2>&1 && fail "the About box's Close button did not close it"
echo "About box opened and closed (Escape, Close)"

# Export with a length that is fitted first (8192 samples), and quit through
# the window's close button at once, while the fit runs: the application
# writes the file whole first, then quits; the settings file keeps the state.
pick 743 4 686
early=$HOME/quit-early.wav
click 640 20
find_window "Export Impulse Response"
sleep 0.3
xdotool mousemove $((wx + ww / 2)) $((wy + wh - 63)) click 1
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 10 "$early"
xdotool key Return
sleep 0.6
xdotool mousemove $((wx + ww - 57)) $((wy + wh - 24)) click 1
xdotool mousemove $((mx + mw - 17)) $((my + 13)) click 1
for _ in $(seq 120); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.25; done
kill -0 "$app_pid" 2>/dev/null && fail "the application did not quit from its close button"
app_pid=""
[ -s "$early" ] || fail "quitting during the export's fit wrote no $early (files in $HOME: $(ls -a "$HOME"))"
check_wav "$early" 48000 8192 || fail "the export finished while quitting is not whole"
ls -A "$HOME" | grep -q '_temp' && fail "a temporary file left beside the exports: $(ls -A "$HOME")"
echo "export then quit at once: the file was written whole before quitting"
settings=$HOME/.config/Velorin.settings
grep -q 'name="filterState"' "$settings" 2>/dev/null || fail "no saved state in $settings"
echo "settings saved in ~/.config/Velorin.settings"

# --- started again ------------------------------------------------------------
# The match comes back with the saved state: the window opens on the main view
# with no training, and the export (with the length and rate chosen before,
# remembered) writes the same file as the one written while quitting.
mv "$early" "$HOME/before-quitting.wav"
rm -f "$out"
"$app" >"$work/app2.log" 2>&1 &
app_pid=$!
find_window "Velorin"
mx=$wx my=$wy mw=$ww mh=$wh
find_editor
wait_pixel 450 595 30 16213E "the main view after starting again, without training"
echo "match restored on start"

sleep 0.5
click 640 20
choose_in_dialog "Export Impulse Response" ""
out=$HOME/Velorin_IR_Roomy_8192_48kHz.wav
for _ in $(seq 240); do [ -s "$out" ] && break; sleep 0.25; done
[ -s "$out" ] || fail "no $out after starting again (files in $HOME: $(ls "$HOME"))"
sleep 0.5
cmp -s "$out" "$HOME/before-quitting.wav" || fail "the export after starting again differs from the one before quitting"
echo "export after starting again equals the one before quitting"

# The toolbar follows the page: in the main view after starting again the
# attack character and Reset EQ are there (not the toolbar's own colour);
# "Recordings..." goes back to the file page, where Reset EQ and the attack
# character go and the export controls close up to the right.
toolbar_bg=121B33
[ "$(pixel $((ex + 515)) $((ey + 10)))" != "$toolbar_bg" ] || fail "no attack-character box after starting again"
[ "$(pixel $((ex + 440)) $((ey + 10)))" != "$toolbar_bg" ] || fail "no Reset EQ after starting again"
click 850 572
wait_pixel 450 595 10 1A1A2E "the file page after Recordings..."
sleep 0.5
[ "$(pixel $((ex + 440)) $((ey + 10)))" = "$toolbar_bg" ] || fail "Reset EQ stayed over the file page"
echo "toolbar: the match's controls in the main view, gone over the file page"

# New recordings over the match: a silent microphone is refused, the page
# stays, and "Back to the Match" (top left of the page) returns to the main
# view with the match; it is still there after the next start.
python3 -c 'import sys, wave; w = wave.open(sys.argv[1], "wb"); w.setnchannels(1); w.setsampwidth(2); w.setframerate(48000); w.writeframes(bytes(2 * 48000 * 40)); w.close()' \
    "$work/silent.wav" || fail "could not write a silent recording"
click 588 336
choose_in_dialog "Select Microphone Recording" "$work/silent.wav"
click 450 390
sleep 2
[ "$(pixel $((ex + 450)) $((ey + 595)))" = 1A1A2E ] || fail "a silent microphone left the file page"
click 92 67
wait_pixel 450 595 10 16213E "the main view with the match after a refused pair"
echo "new recordings refused: the match still there"

# (The save dialog took the display's keyboard focus with it when it closed:
# a click on the window's empty part gives it back.)
click 450 150
xdotool key ctrl+q
for _ in $(seq 40); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.25; done
kill -0 "$app_pid" 2>/dev/null && fail "the application did not quit on Ctrl+Q"
app_pid=""
echo "Ctrl+Q quits"

"$app" >"$work/app3.log" 2>&1 &
app_pid=$!
find_window "Velorin"
mx=$wx my=$wy mw=$ww mh=$wh
find_editor
wait_pixel 450 595 30 16213E "the main view after a refused pair and a new start"
click 450 150
xdotool key ctrl+q
for _ in $(seq 40); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.25; done
kill -0 "$app_pid" 2>/dev/null && fail "the application did not quit on Ctrl+Q"
app_pid=""
echo "the match kept through the refused pair and a new start"

rm -rf "$work"
echo "standalone end-to-end: passed"
