#!/usr/bin/env bash
# Builds the release programs and runs a soak (loopback only):
#   bench/soak/run.sh relay --seconds 600     two live relays of the main job, random traffic
#   bench/soak/run.sh relay --seconds 600 --panel-restart-s 60 --stall-s 2
#                                             the same while the panel is killed and started again
#   bench/soak/run.sh ladder --rounds 50      load and dump against the controller stand-in
# Without options each is a smoke run of a few seconds; --help lists the options.
set -euo pipefail
cd "$(dirname "$0")/../.."
case "${1:-}" in
  relay | ladder) soak=$1; shift ;;
  *) echo "usage: bench/soak/run.sh relay|ladder [OPTIONS...]   (OPTIONS: see --help)" >&2; exit 2 ;;
esac
scripts/deps.sh
log=build/soak-build.log
mkdir -p build
echo "soak: building the release programs (log: $log)"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if ! { cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_BENCH=OFF "${launcher[@]}" &&
       cmake --build build/release -j"$(nproc)" --target soak_programs; } >"$log" 2>&1; then
  tail -n 40 "$log"
  exit 1
fi
exec /usr/bin/python3 "bench/soak/${soak}_soak.py" --bin build/release/bin "$@"
