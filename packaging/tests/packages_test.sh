#!/usr/bin/env bash
# The Debian packages, built and tried as a user of a fresh Debian 12 would
# (`./test.sh --packages` runs this):
#  1. a release build installed to /usr, cpack, the packages inspected
#     (dpkg-deb -c and -f, lintian where it is installed);
#  2. a clean Debian 12 root (mmdebstrap, kept as build/package-root/base.tar):
#     dpkg -i fails on the missing libraries, apt-get install -f brings them;
#  3. the root booted with systemd in a container with no network but loopback:
#     vcpbus.service, panelsim@127.0.0.2.service and linkrelay-run.service
#     relay a terminal program's bytes (socat on the user-side COM port) to the
#     panel's echo and back; a relay whose engine hangs is killed by the
#     watchdog and started again; plcsim@ answers; man and completion work;
#  4. dpkg --purge leaves the root as it was before the install.
# Needs root (containers); reaches no network but Debian's package registry.
set -euo pipefail
source_dir=$(realpath "$(dirname "$0")/../..")
build=$source_dir/build/packages
cache=$source_dir/build/package-root
packages=(vexa-linkrelay vexa-ladder vexa-cardstager)

passed=0 failed=0
ok() { passed=$((passed + 1)); }
fail() {
    failed=$((failed + 1))
    echo "FAIL: $*"
}
step() { echo "== $*"; }

# 1. Build and inspect.
step "release build and packages ($build)"
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    # Paths relative to the checkout: another clone of the same sources hits the cache.
    export CCACHE_BASEDIR=$source_dir
fi
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_BENCH=OFF \
    -DVEXA_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
# The same program with the test hooks, never packaged: it stands in for the
# installed one while the watchdog is tried.
hooked=""
if [ -f "$source_dir/Tools/LinkRelay/engine/CMakeLists.txt" ]; then
    cmake --build "$build" -j"$(nproc)" --target linkrelay-hooks >/dev/null
    hooked=$build/bin/linkrelay-hooks
fi
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/packages/*.deb)
[ ${#debs[@]} -eq ${#packages[@]} ] && ok || fail "expected ${#packages[@]} packages, got: ${debs[*]}"

deb_of() { ls "$build"/packages/"$1"_*.deb; }
contains() { # contains PACKAGE PATH...: each path is in the package
    local listing
    listing=$(dpkg-deb -c "$(deb_of "$1")" | awk '{print $6}')
    shift
    for p in "$@"; do
        grep -qx "\./$p" <<<"$listing" && ok || fail "$p is not in the package"
    done
}
contains vexa-linkrelay usr/bin/linkrelay usr/bin/vcpbus usr/bin/vreg usr/bin/portkit-setup usr/bin/panelsim \
    usr/lib/vexa/bussetup usr/lib/vexa/libportkit.so usr/lib/vexa/libusblink.so usr/share/vexa/vcpdrv.inf \
    usr/lib/systemd/system/vcpbus.service usr/lib/systemd/system/linkrelay-run.service \
    usr/lib/systemd/system/panelsim@.service usr/share/man/man1/linkrelay.1.gz \
    usr/share/bash-completion/completions/linkrelay usr/share/applications/vexa-linkrelay.desktop \
    usr/share/doc/vexa-linkrelay/copyright
contains vexa-ladder usr/bin/panelhost usr/bin/plcsim usr/bin/ladderfile usr/lib/vexa/ladder_mp.so \
    usr/lib/systemd/system/plcsim@.service usr/share/man/man1/plcsim.1.gz
contains vexa-cardstager usr/bin/cardstager usr/lib/vexa/libboxmodel.so usr/lib/vexa/Ioctl.so \
    usr/share/applications/vexa-cardstager.desktop
for pkg in "${packages[@]}"; do
    depends=$(dpkg-deb -f "$(deb_of "$pkg")" Depends)
    [[ $depends == *libc6* && $depends == *libstdc++6* ]] && ok || fail "$pkg: Depends lacks the C++ runtime: $depends"
    [[ $pkg == vexa-ladder || $depends == *libqt6widgets6* ]] && ok || fail "$pkg: Depends lacks Qt: $depends"
done
if command -v lintian >/dev/null; then
    # Tags that a package built outside a Debian source tree cannot avoid.
    if lintian --fail-on error --suppress-tags-from-file "$source_dir/packaging/debian/lintian-suppressed" \
        "${debs[@]}" >"$build/lintian.log" 2>&1; then
        ok
    else
        fail "lintian: $(grep '^E:' "$build/lintian.log" | head -20)"
    fi
    grep -E '^[EW]:' "$build/lintian.log" || true
else
    echo "(lintian is not installed: not run)"
fi

# 2. A clean Debian 12 root, the packages installed as a user would.
mkdir -p "$cache/archives"
if [ ! -f "$cache/base.tar" ]; then
    step "making a Debian 12 root (once)"
    sources=()
    [ -f /etc/apt/sources.list.d/debian.sources ] && sources=(/etc/apt/sources.list.d/debian.sources)
    mmdebstrap --quiet --format=tar --variant=apt --include=systemd,systemd-sysv,dbus,socat,man-db,bash-completion \
        bookworm "$cache/base.tar.part" "${sources[@]}"
    mv "$cache/base.tar.part" "$cache/base.tar"
fi
root=$(mktemp -d "$cache/root.XXXXXX")
container=""
cleanup() {
    [ -n "$container" ] && kill "$container" 2>/dev/null && wait "$container" 2>/dev/null
    rm -rf "$root"
}
trap cleanup EXIT
tar -C "$root" -xf "$cache/base.tar"
# Not in /tmp, which the container mounts afresh.
mkdir -p "$root/var/cache/vexa-debs"
cp "${debs[@]}" "$root/var/cache/vexa-debs/"
[ -z "$hooked" ] || cp "$hooked" "$root/var/cache/vexa-linkrelay-hooks"

offline() { # offline COMMAND...: run in the root with the host's network, systemd not booted
    systemd-nspawn --quiet --register=no --keep-unit --pipe -D "$root" \
        --bind="$cache/archives:/var/cache/apt/archives" "$@" 2>&1 |
        grep -v 'Attempted to remove disk file system' || true
}
step "dpkg -i, then apt-get install -f"
offline sh -c 'apt-get update -q >/dev/null 2>&1; echo "apt-get update: $?";
               dpkg -i /var/cache/vexa-debs/*.deb >/dev/null 2>&1; echo "dpkg -i: $?";
               DEBIAN_FRONTEND=noninteractive apt-get install -f -y -q >/dev/null 2>&1; echo "apt-get install -f: $?";
               dpkg-query -W -f "\${Package} \${Status}\n" '"${packages[*]}" >"$cache/first.txt"
grep -q "^apt-get install -f: 0" "$cache/first.txt" && ok || fail "apt-get install -f: $(cat "$cache/first.txt")"
for pkg in "${packages[@]}"; do
    grep -q "^$pkg install ok installed" "$cache/first.txt" && ok || fail "$pkg was not installed"
done

# What purge must give back: the root with the dependencies but none of ours.
offline dpkg --purge "${packages[@]}" >/dev/null
snapshot() {
    (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run -o -path ./tmp \
        -o -path ./var/tmp -o -path ./var/log -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg \
        -o -path ./var/lib/systemd -o -path ./etc/machine-id -o -path ./var/lib/dbus/machine-id \
        -o -path ./etc/ld.so.cache \) -prune -o -print | sort)
}
snapshot >"$cache/before.txt"

# 3. Booted, with loopback alone.
step "booting the root with systemd (no network but loopback)"
systemd-nspawn --quiet --register=no --keep-unit --private-network --console=passive -D "$root" -b \
    </dev/null >"$cache/boot.log" 2>&1 &
container=$!
leader=""
for _ in $(seq 300); do
    for pid in $(ps -o pid= --ppid "$container"); do
        [ "$(ps -o comm= -p "$pid")" = systemd ] && leader=$pid
    done
    [ -n "$leader" ] && break
    sleep 0.1
done
inside() { nsenter -t "$leader" -m -u -i -n -p -r -w -- "$@"; }
state=""
for _ in $(seq 60); do
    state=$(inside timeout 60 systemctl is-system-running --wait 2>&1 || true)
    [[ $state == running || $state == degraded ]] && break
    sleep 1
done
summary() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
if [[ $state == running || $state == degraded ]]; then ok; else
    fail "the container did not come up: $state"
    summary
    exit
fi

step "services"
inside sh -c 'dpkg -i /var/cache/vexa-debs/*.deb' >"$cache/install.log" 2>&1 && ok || fail "dpkg -i with the dependencies present"
as_vexa() { inside runuser -u vexa -- env VEXA_ROOT=/var/lib/vexa LINKRELAY_SETTINGS=/var/lib/vexa/linkrelay.dat \
    VEXA_UI=console "$@"; }
# The port package as the README installs it, the ports paired by the relay
# tool's check, then the bus handed to systemd.
as_vexa sh -c 'cd /usr/share/vexa && bussetup 2'
as_vexa env VEXA_ANSWERS=yes,yes linkrelay check >/dev/null 2>&1 || true
as_vexa vcpbus stop >/dev/null 2>&1 || true
inside systemctl start vcpbus.service && ok || fail "vcpbus.service did not start"
sleep 1
as_vexa vcpbus status >"$cache/status.txt" 2>&1 && ok || fail "vcpbus.service runs no bus: $(cat "$cache/status.txt")"
# One relay setting: the first pair, to node 1 of driver 1 of the panel at 127.0.0.2
# (the options are left to the save at the stop).
as_vexa sh -c 'cat >/var/lib/vexa/linkrelay.dat' <<'EOF'
[Config]
Init=1
Count=1
[Config@0]
COM=0
Connect=2
IPAddress=2130706434
DriverID=1
NodeID=1
DriverName=PLC1
NodeName=Node1
EOF
com=$(as_vexa linkrelay list 2>/dev/null | awk -F '\t' 'NR == 1 {print $2}')
[[ $com == COM* ]] && ok || fail "linkrelay list shows no setting: '$com'"
inside systemctl start panelsim@127.0.0.2.service && ok || fail "panelsim@127.0.0.2.service did not start"
# Type=notify: the start returns once the relay said READY=1, after every row had its result.
inside systemctl start linkrelay-run.service && ok || fail "linkrelay-run.service did not start"
if [ -f "$source_dir/Tools/LinkRelay/engine/CMakeLists.txt" ]; then
    active=$(inside systemctl is-active linkrelay-run.service)
    shown=$(inside systemctl status --no-pager linkrelay-run.service 2>/dev/null | grep -m 1 'Status:' || true)
    [[ $active == active && $shown == *'"1 of 1 online"'* ]] && ok ||
        fail "linkrelay-run.service is '$active' with '$shown', not active with 1 of 1 online"
    row=$(as_vexa linkrelay status 2>&1 | head -n 1)
    [[ $row == online$'\t'0$'\t'$com$'\t'* ]] && ok || fail "linkrelay status as vexa: '$row'"
fi
if [ ! -f "$source_dir/Tools/LinkRelay/engine/CMakeLists.txt" ]; then
    echo "(no relay engines in this tree yet: the relay itself is not tried)"
else
    online=""
    for _ in $(seq 50); do
        online=$(inside journalctl -q -u linkrelay-run.service -o cat | grep -m 1 '^online' || true)
        [ -n "$online" ] && break
        sleep 0.2
    done
    if [ -n "$online" ]; then
        ok
        # The terminal program: bytes out of the user-side port come back from the panel's echo.
        echo_back=$(inside sh -c "printf 'ping vexa\r\n' | timeout 10 socat -t 3 - /var/lib/vexa/dev/$com,raw,echo=0" |
            tr -d '\r\n')
        [ "$echo_back" = "ping vexa" ] && ok || fail "socat on $com got '$echo_back' back"
    else
        fail "linkrelay-run.service brought no relay online: $(inside journalctl -q -u linkrelay-run.service -o cat | tail -5)"
    fi
fi
if [ -n "$hooked" ]; then
    step "watchdog"
    # The hooked program in the installed one's place, its engines stalling 2 s
    # after they start, under a 2 s watchdog; the drop-in stays for the program
    # started again, which must keep the short watchdog fed.
    unit=linkrelay-run.service
    dropin=/run/systemd/system/$unit.d
    show() { inside systemctl show -P "$1" $unit; }
    inside mkdir -p $dropin
    inside sh -c "printf '[Service]\nWatchdogSec=2s\nLimitCORE=0\nEnvironment=LINKRELAY_TEST_HANG_AFTER_MS=2000\n' >$dropin/hang.conf"
    inside mount --bind /var/cache/vexa-linkrelay-hooks /usr/bin/linkrelay && ok || fail "cannot bind the hooked linkrelay"
    inside systemctl daemon-reload
    inside systemctl restart $unit && ok || fail "the hooked relay did not start"
    hung=$(show MainPID)
    # Killed once the watchdog runs out; the binary goes back before the restart (5 s later).
    for _ in $(seq 100); do
        [ "$(show MainPID)" != "$hung" ] && break
        sleep 0.1
    done
    inside umount /usr/bin/linkrelay && ok || fail "cannot put the installed linkrelay back"
    timeout=$(inside journalctl -q -u $unit -o cat | grep -m 1 'Watchdog timeout' || true)
    [ -n "$timeout" ] && ok || fail "no watchdog timeout in the journal: $(inside journalctl -q -u $unit -o cat | tail -5)"
    for _ in $(seq 100); do
        [ "$(show NRestarts)" = 1 ] && [ "$(show ActiveState)" = active ] && break
        sleep 0.1
    done
    again=$(show MainPID)
    [[ $(show NRestarts) == 1 && $again != 0 && $again != "$hung" ]] && ok ||
        fail "not started again: NRestarts $(show NRestarts), MainPID $hung then $again, $(show ActiveState)"
    sleep 3  # longer than the watchdog: the shipped program feeds it
    row=$(as_vexa linkrelay status 2>&1 | head -n 1)
    [[ $(show MainPID) == "$again" && $row == online$'\t'0$'\t'$com$'\t'* ]] && ok ||
        fail "after the restart: MainPID $(show MainPID) (was $again), status '$row'"
    inside rm -r $dropin
    inside systemctl daemon-reload
fi
inside systemctl start plcsim@127.0.0.1:10001.service && ok || fail "plcsim@ did not start"
listening=""
for _ in $(seq 50); do
    listening=$(inside journalctl -q -u plcsim@127.0.0.1:10001.service -o cat | grep -m 1 'listening on' || true)
    [ -n "$listening" ] && break
    sleep 0.2
done
[ -n "$listening" ] && ok || fail "plcsim@127.0.0.1:10001 is not listening"
page=$(inside env MANWIDTH=80 man linkrelay 2>/dev/null | head -n 1)
[[ $page == LINKRELAY* ]] && ok || fail "man linkrelay: '$page'"
completed=$(inside bash -c 'source /usr/share/bash-completion/bash_completion; _completion_loader linkrelay;
    COMP_WORDS=(linkrelay ru); COMP_CWORD=1; _vexa_complete; echo "${COMPREPLY[*]}"' 2>/dev/null)
[ "$completed" = run ] && ok || fail "linkrelay ru<TAB> gave '$completed'"
# A stop is the exit procedure, which saves the settings in the program's own form.
inside systemctl stop linkrelay-run.service
[ "$(inside systemctl is-active linkrelay-run.service)" = inactive ] && ok || fail "linkrelay-run.service did not stop cleanly"
inside grep -qx 'SerchType=0' /var/lib/vexa/linkrelay.dat && ok || fail "the settings were not saved at the stop"
failed_units=$(inside systemctl --failed --no-legend --plain | awk '{print $1}' | grep -E 'vcpbus|linkrelay|panelsim|plcsim' || true)
[ -z "$failed_units" ] && ok || fail "failed units: $failed_units"

# 4. Purge, with the services running, then the root as it was.
step "purge"
inside dpkg --purge "${packages[@]}" >"$cache/purge.log" 2>&1 && ok || fail "dpkg --purge: $(cat "$cache/purge.log")"
inside id vexa >/dev/null 2>&1 && fail "the user vexa is still there" || ok
# The slices of the templates' instances are systemd's own, not the package's.
leftover=$(inside systemctl list-units --all --no-legend --plain | grep -v '\.slice ' |
    grep -E 'vcpbus|linkrelay|panelsim|plcsim' || true)
[ -z "$leftover" ] && ok || fail "units left: $leftover"
inside systemctl poweroff >/dev/null 2>&1 || true
wait "$container" 2>/dev/null || true
container=""
snapshot >"$cache/after.txt"
if diff "$cache/before.txt" "$cache/after.txt" >"$cache/leftovers.txt"; then
    ok
else
    fail "purge left the root changed: $(head -20 "$cache/leftovers.txt")"
fi

summary
