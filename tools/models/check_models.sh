#!/bin/sh
# Quick re-check of the committed models (about a minute): file shape and weight
# counts of all twenty, and the fixture model rendered by our numpy reader and by
# the kit's nam-render against the trainer's output (1e-4 of full scale).
#   NAM_RENDER  path to an already built nam-render; otherwise it is built in
#               $ZELVO_MODELS_KIT_BUILD (default /tmp/build-models) when the kit exists.
set -e
# numpy work here is many small products; threaded BLAS only oversubscribes the cores.
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
py=${PYTHON:-/usr/bin/python3}
render=${NAM_RENDER:-}
if [ -z "$render" ] && [ -f "$root/nam/CMakeLists.txt" ]; then
    kit=${ZELVO_MODELS_KIT_BUILD:-/tmp/build-models}
    if cmake -S "$root" -B "$kit" -DZELVO_KITS_ONLY=ON >/dev/null && make -C "$kit" -j2 nam-render >/dev/null 2>&1; then
        render=$(find "$kit" -type f -name nam-render -perm -u+x | head -n 1)
    fi
    [ -n "$render" ] || echo "nam-render not available; checking with the numpy reader only"
fi
if [ -n "$render" ]; then
    exec "$py" "$here/check_models.py" --require-all --nam-render "$render" "$@"
fi
exec "$py" "$here/check_models.py" --require-all "$@"
