#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests, the benchmarks and the content
# tools need; `bash tools/setup-debian.sh fuzz` adds clang and libFuzzer for
# tools/run-fuzzers.sh. Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
    # build
    build-essential cmake pkg-config git
    juce-modules-source libeigen3-dev nlohmann-json3-dev libfftw3-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev libexpat1-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth x11-utils procps openbox
    libsoxr-dev libsamplerate0-dev
    # content tools (models, cabinets, artwork) and the test reference scripts
    python3 python3-numpy python3-scipy python3-matplotlib python3-pil python3-cairo python3-soundfile
    fonts-dejavu-core fonts-urw-base35
)
if [ "${1:-}" = "fuzz" ]; then
    packages+=(clang libclang-rt-dev)
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
