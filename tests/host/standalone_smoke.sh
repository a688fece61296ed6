#!/usr/bin/env bash
# Starts the standalone program under Xvfb with a throw-away HOME, waits until its window
# is on the display, checks that it stays up, then asks it to stop and waits until it has.
# Every wait is for the event itself, with a deadline far beyond what it takes on an idle
# machine: the suite runs beside builds.
set -u
program="$1"
deadline="${ZELVO_SMOKE_DEADLINE_SECONDS:-60}"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

HOME="$home" XDG_CONFIG_HOME="$home/.config" TMPDIR="$home" \
    xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    program="$1"
    deadline="$2"
    log="$3"
    "$program" > "$log" 2>&1 &
    pid=$!

    # Until the window with the program title is on the display (or the program died).
    shown=""
    end=$((SECONDS + deadline))
    while [ $SECONDS -lt $end ]; do
        if ! kill -0 "$pid" 2> /dev/null; then
            echo "the standalone program stopped before its window appeared:"
            cat "$log"
            exit 1
        fi
        if xwininfo -root -tree 2> /dev/null | grep -q "\"Zelvo Krane\""; then
            shown=yes
            break
        fi
        sleep 0.2
    done
    if [ -z "$shown" ]; then
        echo "the standalone program showed no window within $deadline s:"
        cat "$log"
        kill -KILL "$pid" 2> /dev/null
        exit 1
    fi

    # It must not fall over once up: nothing announces that, so it is given a moment
    # with its window shown.
    sleep 2
    if ! kill -0 "$pid" 2> /dev/null; then
        echo "the standalone program stopped after showing its window:"
        cat "$log"
        exit 1
    fi

    kill -TERM "$pid"
    end=$((SECONDS + deadline))
    while kill -0 "$pid" 2> /dev/null && [ $SECONDS -lt $end ]; do
        sleep 0.2
    done
    if kill -0 "$pid" 2> /dev/null; then
        echo "the standalone program did not stop within $deadline s of SIGTERM"
        kill -KILL "$pid"
        exit 1
    fi
    wait "$pid"
    status=$?
    # A program that stops on SIGTERM reports 143 unless it handles it and exits itself.
    if [ "$status" -ne 0 ] && [ "$status" -ne 143 ]; then
        echo "the standalone program stopped with status $status:"
        cat "$log"
        exit 1
    fi
    echo "standalone program showed its window, ran and stopped"
' smoke "$program" "$deadline" "$home/out.log"
