#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UBSan, runs every test.
#   ./test.sh --fuzz [TARGET...]  builds the libFuzzer targets (clang) and runs each briefly
#                          instead (scripts/fuzz.sh)
#   ./test.sh --packages   builds the Debian packages and tries them on a clean Debian 12
#                          root in a container instead (packaging/tests/packages_test.sh)
set -euo pipefail
cd "$(dirname "$0")"
if [ "${1:-}" = --packages ]; then
  scripts/deps.sh --packages
  exec packaging/tests/packages_test.sh
fi
scripts/deps.sh
if [ "${1:-}" = --fuzz ]; then
  shift
  exec scripts/fuzz.sh "$@"
fi
build=build/asan
werror=OFF
[ "${CI:-}" = true ] && werror=ON
launcher=()
# A warm compiler cache makes a second run on the same machine cheap.
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEXA_SANITIZE=ON -DVEXA_WERROR="$werror" -DVEXA_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
