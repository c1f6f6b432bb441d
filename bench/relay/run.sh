#!/usr/bin/env bash
# Builds the release programs and runs the relay benchmark: a few minutes,
# traffic on loopback only, a table of figures at the end.
#   bench/relay/run.sh                  every path: Ethernet, USB, the port pairs
#   bench/relay/run.sh --no-usb ...     relay_bench options (--help lists them)
#   bench/relay/run.sh --counters       the counters' cost: linkrelay with and without them
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/deps.sh
log=build/relay-bench-build.log
mkdir -p build
targets=(relay_bench)
# The build without counters only for the run that weighs them.
[[ " $* " == *" --counters "* ]] && targets+=(linkrelay-uncounted)
echo "relay bench: building the release programs (log: $log)"
if ! { cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_BENCH=OFF &&
       cmake --build build/release -j"$(nproc)" --target "${targets[@]}"; } >"$log" 2>&1; then
  tail -n 40 "$log"
  exit 1
fi
exec build/release/bin/relay_bench "$@"
