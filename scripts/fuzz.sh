#!/usr/bin/env bash
# Builds the libFuzzer targets (the clang `fuzz` preset, its own build folder) and runs each
# for VEXA_FUZZ_SECONDS (default 20) from its corpus; fails on the first crash, leak or
# failed check. Names given as arguments pick targets; default: every fuzz/corpus/<target>.
# New inputs go to build/fuzz/corpus-run/<target>, crashes to build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/fuzz
seconds=${VEXA_FUZZ_SECONDS:-20}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake --preset fuzz "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/artifacts"
printf '%-34s %8s %8s %10s\n' target cov ft runs
for t in "${targets[@]}"; do
  work="$build/corpus-run/$t"
  mkdir -p "$work"
  log="$build/artifacts/$t.log"
  # The first folder takes new inputs; the checked-in corpus is only read.
  if ! "$build/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$t-" "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "FAILED: $t (log $log)" >&2
    exit 1
  fi
  last=$(grep -E '#[0-9]+.*cov: ' "$log" | tail -n 1)
  cov=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$last")
  runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log")
  printf '%-34s %8s %8s %10s\n' "$t" "${cov:-?}" "${ft:-?}" "${runs:-?}"
done
