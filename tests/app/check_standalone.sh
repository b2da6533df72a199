#!/usr/bin/env bash
# The standalone application starts on a virtual display and is still running
# a few seconds later.
set -uo pipefail
xvfb_run=$1 app=$2
home=$(mktemp -d)
HOME=$home "$xvfb_run" -a timeout 6 "$app" >"$home/log" 2>&1
status=$?
rm -rf "$home"
# timeout's 124 means the app was still running when it was stopped.
if [ "$status" -eq 124 ]; then echo "still running after 6 s"; exit 0; fi
echo "exited early with status $status"; exit 1
