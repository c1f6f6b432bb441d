#!/usr/bin/env bash
# Installs what is missing, builds a release, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)"
export VEXA_ROOT=${VEXA_ROOT:-$PWD/build/root}
exec build/release/bin/vreg export "$@"
