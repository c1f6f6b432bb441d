#!/usr/bin/env bash
# Checks the main job as a new user meets it: ./run.sh with no display, then bytes written
# with socat (as run.sh suggests) to the port it prints come back from the panel's echo
# node; SIGTERM then disconnects, saves and ends within seconds.
#   scripts/check-main-job.sh                 this tree's run.sh (builds a release)
#   scripts/check-main-job.sh --fresh-clone   a clone of this repository's HEAD, built from nothing
#   ... --prebuilt DIR                        take the programs from DIR instead of building
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
fresh=0
prebuilt=
while [ $# -gt 0 ]; do
  case $1 in
    --fresh-clone) fresh=1 ;;
    --prebuilt) prebuilt=$(cd "$2" && pwd); shift ;;
    *) echo "usage: $0 [--fresh-clone] [--prebuilt DIR]" >&2; exit 2 ;;
  esac
  shift
done

if ! unshare -rn true 2>/dev/null && [ "$(id -u)" != 0 ]; then
  echo "check-main-job: run.sh needs a user namespace (unshare) or root; skipped" >&2
  exit 77
fi
work=$(mktemp -d /tmp/vexa-main-job-XXXXXX)
root=$work/root
job=
cleanup() {
  [ -n "$job" ] && kill -TERM "$job" 2>/dev/null && sleep 1
  [ -x "$bin/vcpbus" ] && VEXA_ROOT=$root "$bin/vcpbus" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
fail() {
  echo "check-main-job: $*" >&2
  echo "--- run.sh said:" >&2
  cat "$work/out" >&2 || true
  exit 1
}

tree=$here
if [ $fresh = 1 ]; then
  git clone -q "$here" "$work/clone"
  tree=$work/clone
fi
bin=${prebuilt:-$tree/build/release/bin}
trap cleanup EXIT

start=$(date +%s)
env -u DISPLAY -u WAYLAND_DISPLAY -u LINKRELAY_SETTINGS VEXA_ROOT="$root" ${prebuilt:+VEXA_PREBUILT="$prebuilt"} \
  "$tree/run.sh" >"$work/out" 2>&1 &
job=$!

# The build comes first (up to half an hour from nothing on a small machine), then the relay.
port=
for _ in $(seq 18000); do
  kill -0 "$job" 2>/dev/null || fail "run.sh ended early"
  port=$(grep -o -m1 '[^ ]*/dev/COM[0-9]*' "$work/out" || true)
  [ -n "$port" ] && grep -q "^online	0	" "$work/out" && break
  sleep 0.1
done
[ -n "$port" ] || fail "no port printed"
grep -q "^online	0	" "$work/out" || fail "row 0 did not go online"
echo "run.sh up after $(($(date +%s) - start)) s; port $port"

# Bytes written to the printed port come back, as socat shows them.
printf 'A\000\377\n' >"$work/sent"
# After its input ends, socat keeps reading the port for 2 s (-t 2), long enough for the echo.
timeout 10 socat -t 2 - FILE:"$port",raw,echo=0 <"$work/sent" >"$work/back" || true
cmp -s "$work/sent" "$work/back" || fail "sent $(od -An -tx1 "$work/sent"), got back $(od -An -tx1 "$work/back")"
echo "the bytes came back"

# SIGTERM: every relay goes offline ('D' to the panel), the settings are saved, it ends.
before=$(date +%s%N)
kill -TERM "$job"
wait "$job" || fail "run.sh ended with $?"
job=
took=$((($(date +%s%N) - before) / 1000000))
[ "$took" -lt 5000 ] || fail "SIGTERM took $took ms"
grep -q "^offline	0	" "$work/out" || fail "no offline line"
grep -q "^offline	1	" "$work/out" || fail "no offline line for row 1"
grep -q "NodeName=Node1" "$root/linkrelay.dat" || fail "settings not saved"
echo "SIGTERM ended it in $took ms with the settings saved"
