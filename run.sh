#!/usr/bin/env bash
# Installs what is missing, builds a release, and runs the main job: LinkRelay on a
# machine root where the virtual COM port package is installed (two pairs).
#   ./run.sh                 the main window with a display, else the headless relay
#   ./run.sh ARGS...         linkrelay ARGS... (see ./run.sh --help)
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_BENCH=OFF >/dev/null
cmake --build build/release -j"$(nproc)"

bin=$PWD/build/release/bin
export VEXA_ROOT=${VEXA_ROOT:-$PWD/build/root}

# First run: install the package the way the product's setup program does, then pair the
# new ports and restart the bus, as LinkRelay's first start offers to.
if ! "$bin/vreg" query 'SYSTEM\CurrentControlSet\Services\vcpbus' >/dev/null 2>&1; then
  (cd "$bin" && ./bussetup 2)
  VEXA_ANSWERS=yes,yes "$bin/linkrelay" check >/dev/null 2>&1 || true
fi
"$bin/vcpbus" status >/dev/null 2>&1 || "$bin/vcpbus" start >/dev/null

if [ $# -eq 0 ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running the relay headless (Ctrl-C ends it). Machine root: $VEXA_ROOT"
  set -- run
fi
exec "$bin/linkrelay" "$@"
