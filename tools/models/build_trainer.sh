#!/bin/sh
# Builds the model trainer (a dev tool, tuned for this machine) into $ZELVO_MODELS_BUILD.
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${ZELVO_MODELS_BUILD:-/tmp/zelvo-models-build}
make -s -C "$here/trainer" BUILD="$build"
"$build/wavenet-trainer" --mode check --channels 3
"$build/wavenet-trainer" --mode check --channels 8
