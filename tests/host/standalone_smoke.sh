#!/usr/bin/env bash
# Starts the standalone program under Xvfb with a throw-away HOME, checks that it is
# still running after a few seconds, then asks it to stop.
set -u
program="$1"
name=$(basename "$program" | cut -c1-15)  # the process name as the kernel keeps it
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

HOME="$home" XDG_CONFIG_HOME="$home/.config" TMPDIR="$home" \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$program" > "$home/out.log" 2>&1 &
runner=$!
sleep 6

pid=$(pgrep -x -P "$runner" -- "$name")
if [ -z "$pid" ]; then
    echo "the standalone program is not running:"
    cat "$home/out.log"
    exit 1
fi

kill -TERM "$pid"
for _ in $(seq 1 50); do
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.2
done
if kill -0 "$pid" 2> /dev/null; then
    echo "the standalone program did not stop on SIGTERM"
    kill -KILL "$pid"
    exit 1
fi
wait "$runner" 2> /dev/null
echo "standalone program ran and stopped"
