#!/usr/bin/env bash
# Photographs the standalone program's window as a player first sees it: a fresh HOME
# (first run), a virtual display without a sound card, no audio running.
# Needs the Debian packages xvfb, xauth, x11-apps, imagemagick and xdotool.
#   bash tools/art/standalone-screenshot.sh [program] [out.png]
set -euo pipefail
cd "$(dirname "$0")/../.."
program="${1:-build/ZelvoKranePlugin_artefacts/Release/Standalone/Zelvo Krane}"
out="${2:-tools/art/standalone-xvfb.png}"

if [ -z "${ZELVO_INSIDE_XVFB:-}" ]; then
    ZELVO_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$program" "$out"
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_CONFIG_HOME="$home/.config" TMPDIR="$home" "$program" > "$home/out.log" 2>&1 &
pid=$!
sleep 8 # models and cabinets load before the window shows
window=$(xdotool search --onlyvisible --name "Zelvo Krane" | head -1)
/usr/bin/import -window "$window" "$out"
kill -TERM "$pid"
wait "$pid" || true
echo "wrote $out"
