#!/usr/bin/env bash
# Starts the standalone program under Xvfb with a throw-away HOME and waits until it is
# really up: its window shown (mapped and viewable; JUCE creates the titled window
# seconds before the engine exists, so a window that is merely listed proves nothing)
# and the factory presets installed, which the engine does while it is constructed.
# Then checks that the program stays up with its window shown, asks it to stop and
# waits until it has. Every wait is for the event itself, with a deadline far beyond
# what it takes on an idle machine: the suite runs beside builds.
#   standalone_smoke.sh program factory-preset-names-source [damaged-settings]
# With damaged-settings (a file of bytes, or "folder"), the settings file is planted
# first (those bytes, or a folder in its place), and the program must also have kept
# it aside ("Zelvo Krane.settings.unreadable-*", the same bytes) and logged where.
# ZELVO_SMOKE_DEADLINE_SECONDS (default 60) bounds starting and, again, stopping.
set -u
title="Zelvo Krane"

if [ "${1:-}" != "--under-display" ]; then
    program="$1"
    names_source="$2"
    damaged="${3:-}"
    deadline="${ZELVO_SMOKE_DEADLINE_SECONDS:-60}"
    home=$(mktemp -d)
    trap 'rm -rf "$home"' EXIT
    if [ -n "$damaged" ]; then
        mkdir -p "$home/.config"
        if [ "$damaged" = folder ]; then
            mkdir "$home/.config/$title.settings"
        else
            cp "$damaged" "$home/.config/$title.settings"
        fi
    fi
    HOME="$home" XDG_CONFIG_HOME="$home/.config" TMPDIR="$home" \
        xvfb-run -a -s "-screen 0 1280x1024x24" \
        bash "$0" --under-display "$program" "$names_source" "$deadline" "$home" "$damaged"
    exit $?
fi

program="$2"
names_source="$3"
deadline="$4"
home="$5"
damaged="${6:-}"
log="$home/out.log"
# JUCE takes the documents folder from ~/.config/user-dirs.dirs (not from the
# environment) and falls back to ~/Documents, which is where a fresh HOME leaves it.
presets_folder="$home/Documents/Halvern DSP/Zelvo Presets"

# Prints "<installed> <expected> <what is wrong>": a factory preset counts as installed
# when its file parses as XML and records its factory number ("17. Coil"), which is how
# the engine tells a factory version from a preset saved under the name. The names are
# read from the program's own list.
count_factory_presets() {
    python3 - "$presets_folder" "$names_source" << 'EOF'
import os, re, sys
import xml.etree.ElementTree as ElementTree

folder, source = sys.argv[1], sys.argv[2]
with open(source, encoding="utf-8") as f:
    listing = re.search(r"factoryPresetNames\s*\{(.*?)\}", f.read(), re.S)
names = re.findall(r'"([^"]*)"', listing.group(1)) if listing else []
if not names:
    print("0 0 no factory preset names found in " + source)
    sys.exit(0)

installed, wrong = 0, []
for number, name in enumerate(names, 1):
    path = os.path.join(folder, name + ".preset")
    if not os.path.exists(path):
        wrong.append(name + ": missing")
        continue
    try:
        presetName = ElementTree.parse(path).getroot().get("presetName")
    except (OSError, ElementTree.ParseError) as error:
        wrong.append(name + ": does not parse (" + str(error) + ")")
        continue
    if not (presetName or "").startswith("%d. " % number):
        wrong.append("%s: not factory preset %d (presetName %r)" % (name, number, presetName))
        continue
    installed += 1
if len(wrong) > 3:
    wrong[3:] = ["%d more" % (len(wrong) - 3)]
print(installed, len(names), "; ".join(wrong))
EOF
}

# True when a window titled exactly as the program is viewable (mapped, as are all its
# ancestors). Every window of that title is looked at: JUCE's window exists unmapped
# long before it is shown, and a window manager would add a frame of the same title.
window_shown() {
    local id
    for id in $(xwininfo -root -tree 2> /dev/null | sed -n "s/^ *\(0x[0-9a-f]*\) \"$title\": .*/\1/p"); do
        xwininfo -id "$id" 2> /dev/null | grep -q "Map State: IsViewable" && return 0
    done
    return 1
}

window_listed() {
    xwininfo -root -tree 2> /dev/null | grep -q "^ *0x[0-9a-f]* \"$title\": "
}

fail() {
    echo "FAIL: $1"
    echo "--- the program's output ---"
    cat "$log"
    echo "--- end of the program's output ---"
    exit 1
}

"$program" > "$log" 2>&1 &
pid=$!

started=$SECONDS
end=$((SECONDS + deadline))
shown_after=""
listed=""
installed=0
expected=0
wrong=""
alive=yes
while :; do
    kill -0 "$pid" 2> /dev/null || alive=""
    [ -z "$listed" ] && window_listed && listed=yes
    if [ -z "$shown_after" ] && window_shown; then
        shown_after=$((SECONDS - started))
    fi
    read -r installed expected wrong < <(count_factory_presets)
    if [ -z "$alive" ] || { [ -n "$shown_after" ] && [ "${expected:-0}" -gt 0 ] && [ "${installed:-0}" -eq "$expected" ]; } \
        || [ $SECONDS -ge $end ]; then
        break
    fi
    sleep 0.2
done

installed=${installed:-0}
expected=${expected:-0}
never=""
if [ -z "$shown_after" ]; then
    if [ -n "$listed" ]; then
        never="the window was never shown (it was created, but never mapped)"
    else
        never="the window was never shown (no window titled \"$title\" was seen)"
    fi
fi
if [ "$expected" -eq 0 ] || [ "$installed" -ne "$expected" ]; then
    never="${never:+$never; }the factory presets were never installed ($installed of $expected${wrong:+: $wrong})"
fi

if [ -z "$alive" ]; then
    wait "$pid"
    status=$?
    [ -n "$never" ] && fail "the program died after $((SECONDS - started)) s with status $status; by then $never"
    fail "the program died after its window was shown and the factory presets were installed (status $status)"
fi
if [ -n "$never" ]; then
    kill -KILL "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
    fail "within $deadline s $never"
fi

# The damaged settings file was moved aside before anything wrote over it, unchanged,
# and the log says where.
if [ -n "$damaged" ]; then
    kept=("$home/.config/$title.settings.unreadable-"*)
    if [ ! -e "${kept[0]}" ] || [ ${#kept[@]} -ne 1 ]; then
        kill -KILL "$pid" 2> /dev/null
        fail "the damaged settings file was not kept aside (found: ${kept[*]})"
    fi
    if { [ "$damaged" = folder ] && [ ! -d "${kept[0]}" ]; } || { [ "$damaged" != folder ] && ! cmp -s "$damaged" "${kept[0]}"; }; then
        kill -KILL "$pid" 2> /dev/null
        fail "what was kept aside as ${kept[0]} is not the damaged settings file"
    fi
    if ! grep -qF "kept as ${kept[0]}" "$log"; then
        kill -KILL "$pid" 2> /dev/null
        fail "the log does not say where the damaged settings file was kept"
    fi
fi

# Installing the presets came before the window was shown or after: either way the
# program must still run with its window shown once both have been seen, and keep doing
# so for a while. Nothing announces that it has settled, so it is watched for at least
# 2 s (whole seconds of $SECONDS): this can only fail when the program falls over or
# hides its window, never because the machine is slow.
watched_until=$((SECONDS + 3))
while :; do
    if ! kill -0 "$pid" 2> /dev/null; then
        wait "$pid"
        fail "the program died after its window was shown and the factory presets were installed (status $?)"
    fi
    if ! window_shown; then
        kill -KILL "$pid" 2> /dev/null
        wait "$pid" 2> /dev/null
        fail "the window was no longer shown after it had been shown and the factory presets installed"
    fi
    [ $SECONDS -ge $watched_until ] && break
    sleep 0.2
done

kill -TERM "$pid"
end=$((SECONDS + deadline))
while kill -0 "$pid" 2> /dev/null && [ $SECONDS -lt $end ]; do
    sleep 0.2
done
if kill -0 "$pid" 2> /dev/null; then
    kill -KILL "$pid"
    wait "$pid" 2> /dev/null
    fail "the program did not stop within $deadline s of SIGTERM"
fi
wait "$pid"
status=$?
# A program that stops on SIGTERM reports 143 unless it handles it and exits itself.
if [ "$status" -ne 0 ] && [ "$status" -ne 143 ]; then
    fail "the program stopped with status $status"
fi
echo "the program showed its window after ${shown_after} s, installed the $expected factory presets,${damaged:+ kept the damaged settings aside,} was still up and stopped"
