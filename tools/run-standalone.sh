#!/usr/bin/env bash
# Installs what is needed, builds the standalone program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target ZelvoKranePlugin_Standalone
exec "build/ZelvoKranePlugin_artefacts/Release/Standalone/Zelvo Krane"
