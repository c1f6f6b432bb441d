#!/usr/bin/env bash
# The panel side of the main job, in the network namespace it starts in (run.sh gives it a
# private one): loopback up, the panel stand-in on 127.0.0.2, then linkrelay, which
# replaces this script (signals reach it directly; the stand-in ends with it).
#   relay-stage.sh BIN_DIR [LINKRELAY ARGS...]
set -euo pipefail
bin=$1
shift
: "${VEXA_ROOT:?}"
panel=127.0.0.2

# A new namespace starts with loopback down (where it is up already this changes nothing).
PATH=$PATH:/usr/sbin:/sbin ip link set lo up 2>/dev/null || true

mkdir -p "$VEXA_ROOT/run"
log=$VEXA_ROOT/run/panelsim.log
# Its own session keeps Ctrl-C away from it (linkrelay still needs it to answer 'D');
# the parent-death signal ends it when linkrelay, which takes over this process, ends.
setpriv --pdeathsig TERM setsid "$bin/panelsim" --address "$panel" >"$log" 2>&1 &
panel_pid=$!
for _ in $(seq 200); do
  grep -q '^panelsim ' "$log" && break
  if ! kill -0 "$panel_pid" 2>/dev/null; then
    echo "run.sh: the panel stand-in did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.05
done
grep -q '^panelsim ' "$log" || { echo "run.sh: the panel stand-in is not listening after 10 s" >&2; exit 1; }

# Which user-side ports the settings relay to the stand-in's echo nodes.
ports=()
while IFS=$'\t' read -r row com text driver node; do
  [ "$text" = "127.000.000.002" ] && ports+=("$row $com $driver $node")
done < <("$bin/linkrelay" list 2>/dev/null || true)

where=""
[ "${VEXA_STAGE_NETNS:-}" = 1 ] && where=" (in a private network namespace)"
echo "Panel stand-in: $panel$where, driver PLC1 with the echo nodes Node1 and Node2."
if [ ${#ports[@]} -eq 0 ]; then
  echo "No setting relays to it; delete $LINKRELAY_SETTINGS to get the ready-made ones back."
else
  for p in "${ports[@]}"; do
    read -r row com driver node <<<"$p"
    echo "Row $row: open $VEXA_ROOT/dev/$com to talk to $node (driver $driver) once the row is online."
  done
  read -r _ com _ <<<"${ports[0]}"
  echo "For example:  socat - FILE:$VEXA_ROOT/dev/$com,raw,echo=0"
  echo "         or:  picocom -q $VEXA_ROOT/dev/$com     (Ctrl-A Ctrl-X quits)"
  echo "These ports take 8N1 (a pty holds no parity; see vcpbus --help)."
fi
if [ $# -eq 0 ]; then
  echo "Tick a row in the window to connect it; closing the window while a row is online keeps"
  echo "relaying from the tray."
else
  echo "Ctrl-C disconnects every relay, saves the settings and ends."
fi
exec "$bin/linkrelay" "$@"
