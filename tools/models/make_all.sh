#!/bin/sh
# Regenerates everything: DI audio, reference targets, all twenty trainings, the
# exported models in resources/models, the render fixture, the checks and the plots.
# About 75-90 minutes on 4 cores of an 8-core EPYC (see README.md).
#   ZELVO_MODELS_DATA  generated audio (default /tmp/zelvo-models-data, ~800 MB)
#   ZELVO_MODELS_WORK  trainer weights and logs (default /tmp/zelvo-models-runs); a
#                      stopped run resumes from what is there
#   ZELVO_MODELS_SLOTS parallel single-threaded trainings (default 4)
set -e
# numpy work here is many small products; threaded BLAS only oversubscribes the cores.
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
here=$(cd "$(dirname "$0")" && pwd)
py=${PYTHON:-/usr/bin/python3}
data=${ZELVO_MODELS_DATA:-/tmp/zelvo-models-data}
work=${ZELVO_MODELS_WORK:-/tmp/zelvo-models-runs}
slots=${ZELVO_MODELS_SLOTS:-4}
export ZELVO_TRAINER=${ZELVO_MODELS_BUILD:-/tmp/zelvo-models-build}/wavenet-trainer

sh "$here/build_trainer.sh"
[ -f "$data/train_in.f32" ] || "$py" "$here/make_data.py" "$data" --seed 2026
[ -f "$data/val_boost.f32" ] || "$py" "$here/make_targets.py" "$data" --jobs "$slots"
"$py" "$here/train_all.py" --data "$data" --work "$work" --slots "$slots"
"$py" "$here/make_fixture.py" --data "$data" --work "$work" --name g10.0
"$py" "$here/check_models.py" --require-all --data "$data"
"$py" "$here/plot_models.py" --data "$data"
