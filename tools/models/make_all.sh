#!/bin/sh
# Regenerates everything: DI audio, reference targets, all the trainings (three stages), the
# weight selection, the exported models, the render fixture, the checks and the plots.
# About 130 minutes on 4 cores of a shared 8-core EPYC (see README.md).
#   ZELVO_MODELS_DATA  generated audio (default /tmp/zelvo-models-data, ~800 MB)
#   ZELVO_MODELS_WORK  trainer weights and logs (default /tmp/zelvo-models-runs); a
#                      stopped run resumes from what is there
#   ZELVO_MODELS_OUT   where models/, fixtures/ and plots/ go (default: the repository's
#                      resources/models, tools/models/fixtures and tools/models/plots)
#   ZELVO_MODELS_SLOTS parallel single-threaded trainings (default 4)
#   ZELVO_MODELS_SCALE step-count factor (default 1; 0.01 for a quick smoke run)
set -e
# numpy work here is many small products; threaded BLAS only oversubscribes the cores.
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
py=${PYTHON:-/usr/bin/python3}
data=${ZELVO_MODELS_DATA:-/tmp/zelvo-models-data}
work=${ZELVO_MODELS_WORK:-/tmp/zelvo-models-runs}
slots=${ZELVO_MODELS_SLOTS:-4}
scale=${ZELVO_MODELS_SCALE:-1}
if [ -n "$ZELVO_MODELS_OUT" ]; then
    models=$ZELVO_MODELS_OUT/models fixtures=$ZELVO_MODELS_OUT/fixtures plots=$ZELVO_MODELS_OUT/plots
else
    models=$root/resources/models fixtures=$here/fixtures plots=$here/plots
fi
export ZELVO_TRAINER=${ZELVO_MODELS_BUILD:-/tmp/zelvo-models-build}/wavenet-trainer

sh "$here/build_trainer.sh"
[ -f "$data/lowtones_in.f32" ] || "$py" "$here/make_data.py" "$data" --seed 2026
[ -f "$data/lowtones_boost.f32" ] || "$py" "$here/make_targets.py" "$data" --jobs "$slots"
"$py" "$here/train_all.py" --data "$data" --work "$work" --models "$models" --slots "$slots" --scale "$scale"
"$py" "$here/make_fixture.py" --data "$data" --work "$work" --name g10.0 --out "$fixtures"
render=
if [ -f "$root/nam/CMakeLists.txt" ]; then
    kit=${ZELVO_MODELS_KIT_BUILD:-/tmp/build-models}
    cmake -S "$root" -B "$kit" -DZELVO_KITS_ONLY=ON >/dev/null && make -C "$kit" -j2 nam-render >/dev/null
    render=$(find "$kit" -type f -name nam-render -perm -u+x | head -n 1)
fi
# A smoke run's models are too rough to rise evenly with gain: there that is only reported.
case $scale in 1|1.0) series= ;; *) series=--series-warnings ;; esac
"$py" "$here/check_models.py" --require-all --models "$models" --fixtures "$fixtures" --data "$data" \
    ${render:+--nam-render "$render"} $series
"$py" "$here/plot_models.py" --data "$data" --models "$models" --out "$plots" ${render:+--nam-render "$render"} $series
