#!/usr/bin/env bash
# Installs what is missing, builds a release of the programs it runs (the main_job target), and
# runs the main job: LinkRelay relaying the two virtual COM port pairs of a machine root to a
# panel stand-in on loopback.
#   ./run.sh                 no display: relay headless until Ctrl-C; with one: the main window
#   ./run.sh run [ARGS...]   linkrelay run ARGS... beside the panel stand-in
#   ./run.sh ARGS...         linkrelay ARGS... on the same machine root (./run.sh --help)
# VEXA_ROOT picks the machine root (default build/root). VEXA_PREBUILT=DIR takes the
# programs from DIR instead of building (the tests use their own build).
set -euo pipefail
cd "$(dirname "$0")"
here=$PWD

# Configures and builds one target quietly: one progress line, the log only when something fails.
build() {
  local dir=$1 target=$2
  shift 2
  local log=$dir/build.log
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  mkdir -p "$dir"
  if ! cmake -S . -B "$dir" -G Ninja "$@" "${launcher[@]}" >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
  local tty=0
  [ -t 1 ] && tty=1
  [ $tty = 1 ] || echo "building $dir (log: $log) ..."
  local line n=0 m=0
  if ! cmake --build "$dir" --target "$target" -j"$(nproc)" 2>&1 | tee -a "$log" | while IFS= read -r line; do
      if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] && [ $tty = 1 ]; then
        printf '\rbuilding %s: %s/%s ' "$dir" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
      fi
    done; then
    [ $tty = 1 ] && echo
    echo "run.sh: the build failed (the whole log: $log):" >&2
    grep -E -m 20 'error|FAILED' "$log" >&2 || tail -n 40 "$log" >&2
    exit 1
  fi
  [ $tty = 1 ] && printf '\rbuilt %s%*s\n' "$dir" 20 ''
  [ $tty = 1 ] || echo "built $dir"
}

if [ -n "${VEXA_PREBUILT:-}" ]; then
  bin=$(cd "$VEXA_PREBUILT" && pwd)
else
  scripts/deps.sh
  # Only the programs of the main job: the tests come with ./test.sh, the benchmarks with bench/.
  build build/release main_job -DCMAKE_BUILD_TYPE=Release -DVEXA_BENCH=OFF
  bin=$here/build/release/bin
fi

export VEXA_ROOT=${VEXA_ROOT:-$here/build/root}
export LINKRELAY_SETTINGS=${LINKRELAY_SETTINGS:-$VEXA_ROOT/linkrelay.dat}
mkdir -p "$VEXA_ROOT"

# First run: install the package the way the product's setup program does (which starts the
# bus), then pair the new ports and restart the bus, as LinkRelay's first start offers to.
if ! "$bin/vreg" query 'SYSTEM\CurrentControlSet\Services\vcpbus' >/dev/null 2>&1; then
  (cd "$bin" && ./bussetup 2)
  VEXA_ANSWERS=yes,yes "$bin/linkrelay" check >/dev/null 2>&1 || true
fi
"$bin/vcpbus" status >/dev/null 2>&1 || "$bin/vcpbus" start >/dev/null

# The ready-made setting: the first two pairs to the echo nodes of the stand-in at 127.0.0.2
# (added by address; the file names a port by its index in the pair table).
if [ ! -e "$LINKRELAY_SETTINGS" ]; then
  setting() {
    printf '[Config@%d]\nCOM=%d\nConnect=2\nIPAddress=2130706434\nDriverID=1\nNodeID=%d\n' "$1" "$1" "$2"
    printf 'DriverName=PLC1\nNodeName=Node%d\n' "$2"
  }
  { printf '[Config]\nInit=1\nCount=2\n[Option]\nPortNo=8000\nSerchType=0\n'; setting 0 1; setting 1 2; } \
    >"$LINKRELAY_SETTINGS"
fi

if [ $# -eq 0 ]; then
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: relaying headless. Machine root: $VEXA_ROOT"
    set -- run --connect-all
  fi
elif [ "$1" != run ]; then
  exec "$bin/linkrelay" "$@"
fi

# The panel stand-in answers on TCP port 21: a private network namespace lets it bind that
# port without privileges and keeps its traffic off the host's loopback. The programs keep
# the user's own id there (files, the desktop's session bus for the tray icon).
for netns in "unshare --net --map-current-user --keep-caps" "unshare -rn"; do
  if $netns true 2>/dev/null; then
    VEXA_STAGE_NETNS=1 exec $netns "$here/scripts/relay-stage.sh" "$bin" "$@"
  fi
done
if [ "$(id -u)" = 0 ]; then
  exec "$here/scripts/relay-stage.sh" "$bin" "$@"
fi
echo "run.sh: the panel stand-in needs TCP port 21 on 127.0.0.2: allow unprivileged user" >&2
echo "namespaces (sysctl kernel.unprivileged_userns_clone=1) or run as root." >&2
exit 1
