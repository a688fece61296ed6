#!/usr/bin/env bash
# Runs a command under a virtual display (Xvfb) with a window manager (openbox), as in a
# desktop session: plug-in windows are mapped, decorated and managed. The command is told
# that the display is required (ZELVO_REQUIRE_DISPLAY), so it cannot skip its windows.
#   run_with_display.sh program [arguments...]
#   run_with_display.sh --bare program [arguments...]   (no window manager: a bare display,
#                                                        as in a headless render or check job)
set -u
if [ "${1:-}" = "--bare" ]; then
    shift
    exec xvfb-run -a -s "-screen 0 1280x1024x24" env ZELVO_REQUIRE_DISPLAY=1 "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    ready=$(mktemp -u)
    openbox --startup "touch $ready" > /dev/null 2>&1 &
    wm=$!
    # Until the window manager says it is up; a busy machine can take many seconds.
    end=$((SECONDS + ${ZELVO_DISPLAY_DEADLINE_SECONDS:-60}))
    while [ ! -e "$ready" ] && [ $SECONDS -lt $end ] && kill -0 "$wm" 2> /dev/null; do
        sleep 0.1
    done
    if [ ! -e "$ready" ]; then
        echo "the window manager did not start within ${ZELVO_DISPLAY_DEADLINE_SECONDS:-60} s"
        kill "$wm" 2> /dev/null
        exit 1
    fi
    rm -f "$ready"
    ZELVO_REQUIRE_DISPLAY=1 "$@"
    status=$?
    kill "$wm" 2> /dev/null
    wait "$wm" 2> /dev/null
    exit $status
' run_with_display "$@"
