#!/usr/bin/env bash
# The LV2 build in jalv (the reference LV2 host, console build, no window) on
# JACK's dummy driver:
# 1. the plug-in opens no X connection without a window: neither without
#    DISPLAY (the framework's default would be ":0.0") nor with DISPLAY naming
#    a server (the framework's would connect at load); checked with strace
#    when it is installed;
# 2. with DISPLAY naming a virtual X server that then exits, the host keeps
#    running and still ends normally when its input closes (before, Xlib ended
#    the host: "X connection to :N broken").
# Exit 77 (skipped) when jalv, jackd or Xvfb is missing.
set -uo pipefail
bundle_dir=$1 uri=$2

for tool in jalv jackd jack_wait Xvfb; do
    command -v "$tool" >/dev/null || { echo "$tool not installed: skipped"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A JACK server of this run's own, so that parallel runs and a user's server
# are left alone.
export JACK_DEFAULT_SERVER="velorin-test-$$"
export LV2_PATH=$(dirname "$bundle_dir")
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
if ! jack_wait -w -t 10 >/dev/null 2>&1; then
    echo "JACK's dummy server did not start:"; cat "$work/jackd.log"; exit 1
fi

# jalv runs until its standard input closes: `sleep N |` keeps it N seconds.
run_jalv() { # seconds, name, log, then the environment's changes
    local seconds=$1 name=$2 log=$3
    shift 3
    (sleep "$seconds" | env "$@" timeout $((seconds + 20)) jalv -x -n "$name" "$uri" >"$log" 2>&1
     echo "exit status $?" >>"$log") &
}

failed=0

# 1. No X connection without a window, with no display named and with one.
Xvfb -displayfd 3 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
pids+=($xvfb)
for _ in $(seq 40); do [ -s "$work/display" ] && break; sleep 0.25; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
display=":$(cat "$work/display")"

if command -v strace >/dev/null; then
    for case in nodisplay display; do
        if [ "$case" = nodisplay ]; then setting=(-u DISPLAY); else setting=(DISPLAY="$display"); fi
        (sleep 4 | env "${setting[@]}" strace -f -e trace=connect -o "$work/connect-$case.txt" \
            timeout 25 jalv -x -n "velorin-$case" "$uri" >"$work/$case.log" 2>&1
         echo "exit status $?" >>"$work/$case.log")
        if ! grep -q 'exit status 0$' "$work/$case.log"; then
            echo "FAIL ($case): jalv did not run the plug-in and end normally:"; cat "$work/$case.log"; failed=1
        elif grep -q 'X11-unix' "$work/connect-$case.txt"; then
            echo "FAIL ($case): the plug-in connected to an X server without a window:"; grep 'X11-unix' "$work/connect-$case.txt"; failed=1
        else
            echo "$case: no X connection"
        fi
    done
else
    echo "strace not installed: the no-connection checks are skipped"
fi

# 2. The display goes away while the plug-in runs without a window.
run_jalv 8 velorin-displayloss "$work/loss.log" DISPLAY="$display"
jalv_job=$!
sleep 3
kill "$xvfb"
sleep 2
if ! pgrep -f "jalv -x -n velorin-displayloss" >/dev/null; then
    echo "FAIL: the host ended when the X server went away:"; failed=1
fi
wait "$jalv_job"
if grep -q 'exit status 0$' "$work/loss.log"; then
    echo "display lost: the host ran on and ended normally"
else
    [ "$failed" -eq 1 ] || echo "FAIL: the host did not end normally after the display went away:"
    cat "$work/loss.log"; failed=1
fi

exit "$failed"
